"""Python binding of the Tavix driver library (libtavix / Tavix.dll), on ctypes.

    import tavix
    with tavix.Device(7, 9600) as dev:      # or Device("/dev/ttyUSB0", 9600)
        device_id, info_word = dev.info()
        code = dev.ad(0)
        print(tavix.adv(0, code), "mV")

Every method runs one exchange with the device and returns plain ints (or a
float for the millivolt conversion). Arguments are checked against their
ranges first: ValueError (OverflowError past 32 bits) names the argument and
its range. A port that cannot be opened raises OpenError saying why; a link
failure (the library's -1: no reply in time, or a reply that did not verify)
raises LinkError; a refusal by the device (-2) raises RefusedError; all
derive from TavixError.

Importing the package loads the library (TAVIX_LIBRARY; else the first of:
beside the package, the system's library path, the source tree's
build/default) and checks that it is the version the package was made for
(ImportError naming both otherwise).
"""

from ._version import VERSION as __version__
from ._library import LIB as _LIB
from ._errors import LinkError, OpenError, RefusedError, TavixError
from ._device import Device, Info, adv, port_path
from ._search import find
from ._ports import Found, Port, ports, scan


def library():
    """The loaded library (a ctypes CDLL or WinDLL)."""
    return _LIB


def library_version():
    """The loaded library's version, as Tavix_Version reports it."""
    return _LIB.Tavix_Version().decode("ascii", "replace")


__all__ = [
    "Device",
    "Found",
    "Info",
    "LinkError",
    "OpenError",
    "Port",
    "RefusedError",
    "TavixError",
    "adv",
    "find",
    "library",
    "library_version",
    "port_path",
    "ports",
    "scan",
]
