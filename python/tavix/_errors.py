"""The binding's exceptions."""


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
