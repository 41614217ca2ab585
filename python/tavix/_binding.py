"""ctypes declarations of the sixteen library functions and the Device class."""

import collections
import ctypes
import ctypes.util
import os
import struct
import sys

_ERR_LINK = -1
_ERR_REFUSED = -2
_NO_PORT = -1


class TavixError(Exception):
    """A device function failed."""


class LinkError(TavixError):
    """The link failed (-1): nothing answered in time, or the reply was
    incomplete or did not verify."""


class OpenError(LinkError):
    """The port could not be opened: missing, in use, or it refused the line
    settings."""


class RefusedError(TavixError):
    """The device refused the command (-2)."""


Info = collections.namedtuple("Info", ["device_id", "info_word"])

_WINDOWS = os.name == "nt"
# The 32-bit DLL uses __stdcall; everywhere else the C convention.
_LOADER = ctypes.WinDLL if _WINDOWS and struct.calcsize("P") == 4 else ctypes.CDLL

_i32 = ctypes.c_int32
_SIGNATURES = {
    "Tavix_ComIni": (_i32, [_i32, _i32]),
    "Tavix_CloseCom": (_i32, [_i32]),
    "Tavix_FCom": (_i32, [_i32, _i32]),
    "Tavix_Info": (_i32, [_i32, ctypes.POINTER(_i32), ctypes.POINTER(_i32)]),
    "Tavix_AD": (_i32, [_i32, _i32, _i32, _i32, _i32]),
    "Tavix_ADV": (ctypes.c_double, [_i32, _i32]),
    "Tavix_CAL": (_i32, [_i32]),
    "Tavix_DA": (_i32, [_i32, _i32, _i32, _i32]),
    "Tavix_DA_Data": (_i32, [_i32, _i32, _i32, _i32]),
    "Tavix_DA_Update": (_i32, [_i32]),
    "Tavix_RDA": (_i32, [_i32, _i32]),
    "Tavix_DI": (_i32, [_i32]),
    "Tavix_DO": (_i32, [_i32, _i32]),
    "Tavix_RDO": (_i32, [_i32]),
    "Tavix_EEP_RD": (_i32, [_i32, _i32]),
    "Tavix_EEP_WR": (_i32, [_i32, _i32, _i32]),
}


def _candidates():
    """Where to look for the library, in order."""
    explicit = os.environ.get("TAVIX_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    if _WINDOWS:
        names = ["Tavix.dll"]
    elif sys.platform == "darwin":
        names = ["libtavix.1.dylib", "libtavix.dylib"]
    else:
        names = ["libtavix.so.1", "libtavix.so"]
    found = [os.path.join(here, n) for n in names]
    found = [p for p in found if os.path.exists(p)]
    system = ctypes.util.find_library("Tavix" if _WINDOWS else "tavix")
    found.append(system if system else names[0])
    return found


def _load():
    errors = []
    for path in _candidates():
        try:
            lib = _LOADER(path)
        except OSError as e:
            errors.append("%s: %s" % (path, e))
            continue
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    raise OSError(
        "cannot load the Tavix library (set TAVIX_LIBRARY to its path): "
        + "; ".join(errors)
    )


_lib = None


def library():
    """The loaded library (a ctypes CDLL or WinDLL), loaded on first use."""
    global _lib
    if _lib is None:
        _lib = _load()
    return _lib


def _check(result, what):
    if result == _ERR_LINK:
        raise LinkError("%s: no valid reply from the device" % what)
    if result == _ERR_REFUSED:
        raise RefusedError("%s: the device refused the command" % what)
    return int(result)


def adv(range_, code):
    """Converts input code `code` into millivolts for input range `range_`
    (0: 0..5 V, 1: 0..10 V, 2: -5..+5 V, 3: -10..+10 V; others as 0)."""
    return float(library().Tavix_ADV(range_, code))


class _QuietStdout:
    """Points descriptor 1 at the null device, catching what the C library
    writes to its stdout buffer (POSIX only)."""

    def __enter__(self):
        sys.stdout.flush()
        self._libc = ctypes.CDLL(None)
        self._libc.fflush(None)
        self._saved = os.dup(1)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
        return self

    def __exit__(self, *exc):
        # The search does not flush; its numbers must land before the switch.
        self._libc.fflush(None)
        os.dup2(self._saved, 1)
        os.close(self._saved)
        return False


def find(device_id, baud=9600, quiet=False):
    """Searches ports 1 to 63 for the device that reports `device_id` and
    returns its port number, or None when no port has it.

    The library writes every port number it tries to the C library's standard
    output ("%8d", no newline); on POSIX find() flushes it after the search,
    and with quiet=True that output is discarded instead. A silent port costs about 1.6 s, so a full search of
    silent ports takes about 100 s.
    """
    lib = library()
    if quiet and not _WINDOWS:
        with _QuietStdout():
            port = lib.Tavix_FCom(device_id, baud)
    else:
        sys.stdout.flush()
        port = lib.Tavix_FCom(device_id, baud)
        if not _WINDOWS:
            # The numbers show now and in order with Python's own output.
            ctypes.CDLL(None).fflush(None)
    return None if port < 0 else int(port)


class Device:
    """An open port with a Tavix device on it.

    Device(port, baud) opens port number `port` ("COM<port>"; on POSIX the
    link $TAVIX_PORT_DIR/COM<port> when that variable is set, else
    /dev/ttyS<port-1>) and raises OpenError when that fails. Use it as a
    context manager or call close(). Methods take the library functions'
    arguments in the same order.
    """

    def __init__(self, port, baud=9600):
        self._lib = library()
        self.port = port
        self.baud = baud
        self._handle = int(self._lib.Tavix_ComIni(port, baud))
        if self._handle == _NO_PORT:
            raise OpenError(
                "cannot open port %d at %d baud: missing, in use, or it "
                "refused the line settings" % (port, baud)
            )

    def close(self):
        """Closes the port; later calls raise ValueError. Closing twice is
        harmless."""
        if self._handle != _NO_PORT:
            self._lib.Tavix_CloseCom(self._handle)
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
        return "<tavix.Device port %d, %d baud, %s>" % (self.port, self.baud, state)

    def _open_handle(self):
        if self._handle == _NO_PORT:
            raise ValueError("the port is closed")
        return self._handle

    def info(self):
        """The device's identification and info word, as Info(device_id,
        info_word)."""
        device_id = _i32(0)
        info_word = _i32(0)
        _check(
            self._lib.Tavix_Info(
                self._open_handle(), ctypes.byref(device_id), ctypes.byref(info_word)
            ),
            "info",
        )
        return Info(int(device_id.value), int(info_word.value))

    def ad(self, channel, setting=0, flag=0, count=1):
        """Converts analog input `channel`; returns the input code (0 to
        65535). An odd `flag` adds bit 7 to `setting`; `count` is clamped to
        0..100 by the library."""
        return _check(
            self._lib.Tavix_AD(self._open_handle(), channel, setting, flag, count),
            "ad",
        )

    def millivolts(self, channel, range_, setting=0, flag=0, count=1):
        """ad() followed by adv(): the input's value in millivolts for input
        range `range_`."""
        return adv(range_, self.ad(channel, setting, flag, count))

    @staticmethod
    def adv(range_, code):
        """The module's adv(): needs no port."""
        return adv(range_, code)

    def cal(self):
        """Sends the calibration command."""
        _check(self._lib.Tavix_CAL(self._open_handle()), "cal")

    def da(self, channel, setting, value):
        """Writes the low 16 bits of `value` to analog output `channel`."""
        _check(self._lib.Tavix_DA(self._open_handle(), channel, setting, value), "da")

    def da_data(self, channel, setting, value):
        """Loads `value` for analog output `channel`; da_update() applies it."""
        _check(
            self._lib.Tavix_DA_Data(self._open_handle(), channel, setting, value),
            "da_data",
        )

    def da_update(self):
        """Has the device apply the loaded analog output values."""
        _check(self._lib.Tavix_DA_Update(self._open_handle()), "da_update")

    def rda(self, channel):
        """Reads analog output `channel` back (0 to 65535)."""
        return _check(self._lib.Tavix_RDA(self._open_handle(), channel), "rda")

    def di(self):
        """Reads the digital inputs (16 bits)."""
        return _check(self._lib.Tavix_DI(self._open_handle()), "di")

    def do_(self, outputs):
        """Writes the low 8 bits of `outputs` to the digital outputs (named
        do_ since `do` is a Python keyword)."""
        _check(self._lib.Tavix_DO(self._open_handle(), outputs), "do")

    def rdo(self):
        """Reads the digital outputs back (16 bits)."""
        return _check(self._lib.Tavix_RDO(self._open_handle()), "rdo")

    def eep_rd(self, address):
        """Reads the EEPROM word at `address` (0 to 65535)."""
        return _check(self._lib.Tavix_EEP_RD(self._open_handle(), address), "eep_rd")

    def eep_wr(self, address, value):
        """Writes the low 16 bits of `value` to the EEPROM word at `address`."""
        _check(
            self._lib.Tavix_EEP_WR(self._open_handle(), address, value), "eep_wr"
        )
