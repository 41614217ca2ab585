"""Checks of the arguments against the ranges the library's callers accept
(tavix_limits.h), so that no value is cut to the bits the library sends."""

import operator

from ._headers import CONSTANTS

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


def bounds(kind):
    """(lowest, highest) for a kind of argument of tavix_limits.h: "PORT",
    "CHANNEL", ..."""
    return CONSTANTS["TAVIX_%s_MIN" % kind], CONSTANTS["TAVIX_%s_MAX" % kind]


def check(name, value, kind):
    """Returns `value` as an int when it is within the range of `kind`;
    raises TypeError for a non-integer (a bool included), OverflowError past 32 bits and
    ValueError outside the range, each naming the argument `name`."""
    lo, hi = bounds(kind)
    # True and False pass for 1 and 0 with operator.index: a flag where a
    # number belongs is a mistake, not port 1 or 1 baud.
    if isinstance(value, bool):
        raise TypeError("%s must be an integer from %d to %d, not bool"
                        % (name, lo, hi))
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer from %d to %d, not %s"
                        % (name, lo, hi, type(value).__name__)) from None
    if not _INT32_MIN <= number <= _INT32_MAX:
        raise OverflowError("%s must be from %d to %d; %d does not fit in 32 "
                            "bits" % (name, lo, hi, number))
    if not lo <= number <= hi:
        raise ValueError("%s must be from %d to %d, not %d"
                         % (name, lo, hi, number))
    return number
