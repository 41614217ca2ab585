"""Device: an open port, one method per device function."""

import collections
import ctypes
import os
import threading

from . import _library
from ._args import check
from ._errors import LinkError, OpenError, RefusedError, describe
from ._headers import CONSTANTS

Info = collections.namedtuple("Info", ["device_id", "info_word"])

_ERR_LINK = CONSTANTS["TAVIX_ERR_LINK"]
_ERR_REFUSED = CONSTANTS["TAVIX_ERR_REFUSED"]
_NO_PORT = CONSTANTS["TAVIX_NO_PORT"]
_lib = _library.LIB


def _check(result, what):
    """`result`, or the exception its -1 or -2 stands for; `what` names the
    operation and what it was asked of (describe())."""
    if result == _ERR_LINK:
        raise LinkError("no valid reply from the device to %s" % what)
    if result == _ERR_REFUSED:
        raise RefusedError("the device refused %s" % what)
    return int(result)


def port_path(port):
    """The device path that port number `port` opens on this machine."""
    port = check("port", port, "PORT")
    path = _library.text(_lib.Tavix_PortPath, port)
    return None if path is None else os.fsdecode(path)


def open_error(port, baud, path=None):
    """The OpenError for a failed open of port number `port` (or, with
    `port` None, of the device `path`) at `baud`, with the library's
    reason."""
    if port is not None:
        path = port_path(port)
    reason = None
    if path is not None:
        reason = _library.text(_lib.Tavix_DescribeOpenFailure,
                               os.fsencode(path), baud)
    reason = (reason.decode("utf-8", "replace") if reason is not None
              else "cannot open it")
    where = "port %d: " % port if port is not None else ""
    return OpenError(where + reason, port=port, path=path, reason=reason)


def is_path(port_or_path):
    """True for a device path (str, bytes or os.PathLike), False for a port
    number."""
    return isinstance(port_or_path, (str, bytes, os.PathLike))


def adv(range_, code):
    """Converts input code `code` (0 to 65535) into millivolts for input
    range `range_` (0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V)."""
    return float(_lib.Tavix_ADV(check("range", range_, "RANGE"),
                                check("code", code, "CODE")))


class Device:
    """An open port with a Tavix device on it.

    Device(port, baud) opens port number `port` (1 to 255; the device path
    port_path(port) names), Device(path, baud) the device `path` itself
    (/dev/ttyUSB0, /dev/serial/by-id/..., on Windows COM12), and raises
    OpenError, saying why, when that fails. Use it as a context manager or call close(). Methods take the
    library functions' arguments in the same order; each is checked against
    its range first (ValueError, OverflowError past 32 bits, TypeError for a
    non-integer), so that no value is cut.

    A Device may be shared between threads: its calls run one at a time (a
    lock per Device), and close() from another thread waits for the call in
    progress to end. Separate Devices work side by side.
    """

    def __init__(self, port, baud=9600):
        self._lock = threading.Lock()
        self._handle = _NO_PORT
        if is_path(port):
            # `port` is None for a device opened by its path.
            self.port = None
            self.path = os.fsdecode(port)
            self.baud = check("baud", baud, "BAUD")
            if not self.path or "\0" in self.path:
                raise ValueError("path must name a device, not %r"
                                 % self.path)
            handle = int(_lib.Tavix_ComIniPath(os.fsencode(self.path),
                                               self.baud))
        else:
            self.port = check("port", port, "PORT")
            self.path = port_path(self.port)
            self.baud = check("baud", baud, "BAUD")
            handle = int(_lib.Tavix_ComIni(self.port, self.baud))
        if handle == _NO_PORT:
            raise open_error(self.port, self.baud, self.path)
        self._handle = handle

    def close(self):
        """Closes the port, after the call in progress on another thread;
        later calls raise ValueError. Closing twice is harmless."""
        with self._lock:
            if self._handle != _NO_PORT:
                _lib.Tavix_CloseCom(self._handle)
                self._handle = _NO_PORT

    @property
    def closed(self):
        return self._handle == _NO_PORT

    @property
    def handle(self):
        """The library's port handle."""
        return self._open_handle()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: the library may be gone
            pass

    def __repr__(self):
        state = "closed" if self.closed else "open"
        where = ("port %d" % self.port if self.port is not None
                 else self.path)
        return "<tavix.Device %s, %d baud, %s>" % (where, self.baud, state)

    def _open_handle(self):
        if self._handle == _NO_PORT:
            raise ValueError("the port is closed")
        return self._handle

    def _call(self, what, fn, *args):
        """fn(handle, *args) under the Device's lock, its result checked."""
        with self._lock:
            return _check(fn(self._open_handle(), *args), what)

    def info(self):
        """The device's identification and info word, as Info(device_id,
        info_word)."""
        device_id = ctypes.c_int32(0)
        info_word = ctypes.c_int32(0)
        self._call(describe("info"), _lib.Tavix_Info, ctypes.byref(device_id),
                   ctypes.byref(info_word))
        return Info(int(device_id.value), int(info_word.value))

    def ad(self, channel, setting=0, flag=0, count=1):
        """Converts analog input `channel` (0 to 255); returns the input code
        (0 to 65535). `setting` is 0 to 255; flag=1 adds bit 7 to it; `count`
        is 0 to 100."""
        channel = check("channel", channel, "CHANNEL")
        return self._call(describe("ad", channel=channel), _lib.Tavix_AD,
                          channel,
                          check("setting", setting, "SETTING"),
                          check("flag", flag, "FLAG"),
                          check("count", count, "COUNT"))

    def millivolts(self, channel, range_, setting=0, flag=0, count=1):
        """ad() followed by adv(): the input's value in millivolts for input
        range `range_`."""
        check("range", range_, "RANGE")
        return adv(range_, self.ad(channel, setting, flag, count))

    @staticmethod
    def adv(range_, code):
        """The module's adv(): needs no port."""
        return adv(range_, code)

    def cal(self):
        """Sends the calibration command."""
        self._call(describe("cal"), _lib.Tavix_CAL)

    def da(self, channel, setting, value):
        """Writes `value` (0 to 65535) to analog output `channel`."""
        channel = check("channel", channel, "CHANNEL")
        self._call(describe("da", channel=channel), _lib.Tavix_DA, channel,
                   check("setting", setting, "SETTING"),
                   check("value", value, "VALUE"))

    def da_data(self, channel, setting, value):
        """Loads `value` for analog output `channel`; da_update() applies it."""
        channel = check("channel", channel, "CHANNEL")
        self._call(describe("da-load", channel=channel), _lib.Tavix_DA_Data,
                   channel,
                   check("setting", setting, "SETTING"),
                   check("value", value, "VALUE"))

    def da_update(self):
        """Has the device apply the loaded analog output values."""
        self._call(describe("da-update"), _lib.Tavix_DA_Update)

    def rda(self, channel):
        """Reads analog output `channel` back (0 to 65535)."""
        channel = check("channel", channel, "CHANNEL")
        return self._call(describe("rda", channel=channel), _lib.Tavix_RDA,
                          channel)

    def di(self):
        """Reads the digital inputs (16 bits)."""
        return self._call(describe("di"), _lib.Tavix_DI)

    def do_(self, outputs):
        """Sets the 8 digital outputs to `outputs` (0 to 255; named do_ since
        `do` is a Python keyword)."""
        self._call(describe("do"), _lib.Tavix_DO,
                   check("outputs", outputs, "OUTPUTS"))

    def rdo(self):
        """Reads the digital outputs back (16 bits)."""
        return self._call(describe("rdo"), _lib.Tavix_RDO)

    def eep_rd(self, address):
        """Reads the EEPROM word at `address` (0 to 65535)."""
        address = check("address", address, "ADDRESS")
        return self._call(describe("eeprom-read", address=address),
                          _lib.Tavix_EEP_RD, address)

    def eep_wr(self, address, value):
        """Writes `value` (0 to 65535) to the EEPROM word at `address`."""
        address = check("address", address, "ADDRESS")
        self._call(describe("eeprom-write", address=address), _lib.Tavix_EEP_WR,
                   address,
                   check("value", value, "VALUE"))
