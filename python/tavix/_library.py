"""Finding and loading the Tavix library, declaring its functions, and
checking that it is the version this package was made for."""

import ctypes
import ctypes.util
import os
import struct
import sys

from ._version import VERSION

_WINDOWS = os.name == "nt"
# The 32-bit DLL uses __stdcall; everywhere else the C convention.
_LOADER = ctypes.WinDLL if _WINDOWS and struct.calcsize("P") == 4 else ctypes.CDLL

_i32 = ctypes.c_int32
_p_i32 = ctypes.POINTER(_i32)
_SIGNATURES = {
    "Tavix_ComIni": (_i32, [_i32, _i32]),
    "Tavix_CloseCom": (_i32, [_i32]),
    "Tavix_FCom": (_i32, [_i32, _i32]),
    "Tavix_Info": (_i32, [_i32, _p_i32, _p_i32]),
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
    # Additions after the sixteen.
    "Tavix_Version": (ctypes.c_char_p, []),
    "Tavix_PortPath": (_i32, [_i32, ctypes.c_char_p, _i32]),
    "Tavix_ComIniPath": (_i32, [ctypes.c_char_p, _i32]),
    "Tavix_ListPorts": (_i32, [ctypes.c_char_p, _i32]),
    "Tavix_DescribeOpenFailure": (_i32, [ctypes.c_char_p, _i32,
                                         ctypes.c_char_p, _i32]),
    "Tavix_ScanTargets": (_i32, [ctypes.c_char_p, ctypes.c_char_p, _i32]),
}

if _WINDOWS:
    _NAMES = ["Tavix.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libtavix.1.dylib", "libtavix.dylib"]
else:
    _NAMES = ["libtavix.so.1", "libtavix.so"]

_HERE = os.path.dirname(os.path.abspath(__file__))
# The build of the source tree this package sits in, if it does.
_SOURCE_BUILD = os.path.join(_HERE, os.pardir, os.pardir, "build", "default")


def _candidates():
    """Where to look for the library, in order: TAVIX_LIBRARY alone when it is
    set; else beside the package (an installed wheel), the system's library
    path (LD_LIBRARY_PATH, the ldconfig cache), the source tree's build."""
    explicit = os.environ.get("TAVIX_LIBRARY")
    if explicit:
        return [explicit]
    beside = [os.path.join(_HERE, n) for n in _NAMES]
    built = [os.path.normpath(os.path.join(_SOURCE_BUILD, n)) for n in _NAMES]
    system = ctypes.util.find_library("Tavix" if _WINDOWS else "tavix")
    return ([p for p in beside if os.path.exists(p)] + [system or _NAMES[0]]
            + [p for p in built if os.path.exists(p)])


def _version_of(lib):
    """The library's Tavix_Version, or None when it has none."""
    try:
        fn = lib.Tavix_Version
    except AttributeError:
        return None
    fn.restype = ctypes.c_char_p
    fn.argtypes = []
    return fn().decode("ascii", "replace")


def _load():
    """The first library found that is the version of this package."""
    problems = []
    for path in _candidates():
        try:
            lib = _LOADER(path)
        except OSError as e:
            problems.append("%s: %s" % (path, e))
            continue
        found = _version_of(lib)
        if found != VERSION:
            problems.append(
                "%s is version %s, but this tavix package was made for "
                "library version %s" % (path, found, VERSION) if found else
                "%s has no Tavix_Version: it is no Tavix library of version "
                "%s" % (path, VERSION))
            continue
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        return lib
    raise ImportError(
        "cannot load the Tavix library %s (set TAVIX_LIBRARY to its path; "
        "after `cmake --install` into a system prefix such as /usr/local, run "
        "`sudo ldconfig` once): %s" % (VERSION, "; ".join(problems)))


LIB = _load()


def text(fn, *args):
    """The text (bytes) an export hands back by the library's text
    convention (length with the NUL; written only when it fits): None for
    -1."""
    size = 256
    while True:
        buffer = ctypes.create_string_buffer(size)
        needed = fn(*args, buffer, size)
        if needed < 0:
            return None
        if needed <= size:
            return buffer.value
        size = needed
