"""The integer constants of the library's headers (tavix.h, tavix_limits.h),
read from the headers themselves so that each figure is written once.

An installed package carries copies of the headers beside this file; in the
source tree they are in include/."""

import os
import re

_HEADERS = ("tavix.h", "tavix_limits.h")
_DEFINE = re.compile(r"^#define\s+(TAVIX_\w+)\s+\(?(-?\d+)\)?\s*(?:/\*.*)?$", re.M)


def _header_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.join(here, os.pardir, os.pardir, "include")):
        if all(os.path.exists(os.path.join(folder, h)) for h in _HEADERS):
            return folder
    raise ImportError("the Tavix headers %s are neither beside %s nor in the "
                      "source tree's include/" % (", ".join(_HEADERS), here))


def _read():
    folder = _header_dir()
    values = {}
    for name in _HEADERS:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for key, value in _DEFINE.findall(f.read()):
                values[key] = int(value)
    return values


CONSTANTS = _read()
