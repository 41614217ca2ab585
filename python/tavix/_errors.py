"""The binding's exceptions, and the words their messages name an operation
with: the tool's, so that a refusal reads the same in both."""

# Each operation, by the name the tool, the panel and the bridge give it, in
# the words of a message: "the device refused the analog input conversion
# of channel 20".
OPERATIONS = {
    "info": "the identification",
    "ad": "the analog input conversion",
    "cal": "the calibration",
    "da": "the analog output write",
    "da-load": "the analog output load",
    "da-update": "the analog output update",
    "rda": "the analog output read-back",
    "di": "the digital input read",
    "do": "the digital output write",
    "rdo": "the digital output read-back",
    "eeprom-read": "the EEPROM read",
    "eeprom-write": "the EEPROM write",
}


def describe(operation, channel=None, address=None):
    """The operation and what it was asked of, as messages name them: "the
    analog input conversion of channel 20", "the EEPROM read at address
    16"."""
    text = OPERATIONS[operation]
    if channel is not None:
        text += " of channel %d" % channel
    if address is not None:
        text += " at address %d" % address
    return text


class TavixError(Exception):
    """A device function failed."""


class LinkError(TavixError):
    """The link failed (-1): nothing answered in time, or the reply was
    incomplete or did not verify."""


class OpenError(LinkError):
    """The port could not be opened. The message says why (missing, in use by
    which process, no permission, not a serial port, or it refused the line
    settings) and names the device path; `port`, `path` and `reason` hold
    the parts."""

    def __init__(self, message, port=None, path=None, reason=None):
        super().__init__(message)
        self.port = port
        self.path = path
        self.reason = reason


class RefusedError(TavixError):
    """The device refused the command (-2)."""
