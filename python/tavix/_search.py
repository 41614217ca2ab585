"""find(): the device search, port by port through the binding itself."""

import ctypes
import sys

from . import _library
from ._args import check
from ._headers import CONSTANTS

_FIRST = CONSTANTS["TAVIX_SEARCH_FIRST_PORT"]
_LAST = CONSTANTS["TAVIX_SEARCH_LAST_PORT"]
_NO_PORT = CONSTANTS["TAVIX_NO_PORT"]
_lib = _library.LIB


def identify(handle):
    """The (device_id, info_word) that the device on the open `handle`
    reports, or None when it gives no valid reply. Closes the handle."""
    device_id = ctypes.c_int32(0)
    info_word = ctypes.c_int32(0)
    try:
        outcome = _lib.Tavix_Info(handle, ctypes.byref(device_id),
                                  ctypes.byref(info_word))
    finally:
        _lib.Tavix_CloseCom(handle)
    return (device_id.value, info_word.value) if outcome == 0 else None


def find(device_id, baud=9600, quiet=False):
    """Searches ports 1 to 63 in order for the device that reports
    `device_id` (0 to 65535) and returns its port number, or None when no
    port has it.

    Unless quiet, each port number tried is written to sys.stdout as the
    library's own search writes it ("%8d"), and the line is ended when the
    search ends. Nothing else is touched: the process's standard output stays
    as it is, for other threads too. A port that opens and stays silent costs
    about 1.6 s; Ctrl-C (KeyboardInterrupt) takes effect when the port being
    tried answers or times out, and the port is closed again.
    """
    device_id = check("device_id", device_id, "DEVICE_ID")
    baud = check("baud", baud, "BAUD")
    wrote = False
    try:
        for port in range(_FIRST, _LAST + 1):
            if not quiet:
                sys.stdout.write("%8d" % port)
                sys.stdout.flush()
                wrote = True
            handle = _lib.Tavix_ComIni(port, baud)
            if handle == _NO_PORT:
                continue
            reply = identify(handle)
            if reply is not None and reply[0] == device_id:
                return port
        return None
    finally:
        if wrote:
            sys.stdout.write("\n")
            sys.stdout.flush()
