"""Python binding of the Tavix driver library (libtavix / Tavix.dll), on ctypes.

    import tavix
    with tavix.Device(7, 9600) as dev:
        device_id, info_word = dev.info()
        code = dev.ad(0)
        print(tavix.adv(0, code), "mV")

Every method runs one exchange with the device and returns plain ints (or a
float for the millivolt conversion). A link failure (the library's -1: no
reply in time, or a reply that did not verify) raises LinkError; a refusal
by the device (-2) raises RefusedError; both derive from TavixError.
"""

from ._binding import (
    Device,
    Info,
    LinkError,
    OpenError,
    RefusedError,
    TavixError,
    adv,
    find,
    library,
)

__all__ = [
    "Device",
    "Info",
    "LinkError",
    "OpenError",
    "RefusedError",
    "TavixError",
    "adv",
    "find",
    "library",
]
