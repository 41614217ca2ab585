"""ports() and scan(): the machine's serial ports, and every device that
answers on them, probed at once."""

import collections
import os
import threading

from . import _library
from ._args import check
from ._headers import CONSTANTS
from ._search import identify

_NO_PORT = CONSTANTS["TAVIX_NO_PORT"]
_lib = _library.LIB

# The 14 fields of a Tavix_ListPorts line, in order.
Port = collections.namedtuple("Port", [
    "path", "com", "by_id", "by_path", "description", "vid", "pid",
    "manufacturer", "product", "serial", "location", "kind", "console",
    "latency_timer_ms"])
Port.__doc__ = """A serial port of the machine (Tavix_ListPorts): `com` is the
port number 1 to 63 that opens it (None when none does), `console` whether
the kernel writes its console to it, `latency_timer_ms` the adapter's latency
timer (None when the driver has none); facts the system does not have are
empty strings."""

Found = collections.namedtuple("Found",
                               ["port", "path", "device_id", "info_word"])
Found.__doc__ = """A device that answered a scan: its port number (None for a
port no number leads to), device path, identification and info word."""


def _number_or_none(field):
    return int(field) if field.isdigit() else None


def ports():
    """Every serial port of the machine, as Port records, without opening
    any (opening a port changes its modem lines, which resets many
    boards)."""
    text = _library.text(_lib.Tavix_ListPorts)
    if text is None:
        raise OSError("the library cannot list the serial ports")
    found = []
    for line in text.decode("utf-8", "replace").splitlines():
        fields = line.split("\t")
        if len(fields) != len(Port._fields):
            continue
        fields[1] = _number_or_none(fields[1])
        fields[12] = fields[12] == "1"
        fields[13] = _number_or_none(fields[13])
        found.append(Port(*fields))
    return found


def _targets(skip):
    """(port number or None, path) of every port to probe, as the library
    plans a scan (Tavix_ScanTargets): the numbers whose device exists, then
    the listed ports no number leads to; never the kernel's console, nor a
    device `skip` names, nor one already in the list under a lower
    number."""
    joined = b"".join(os.fsencode(s) + b"\n" for s in skip)
    text = _library.text(_lib.Tavix_ScanTargets, joined)
    if text is None:
        raise OSError("the library cannot list the serial ports")
    targets = []
    for line in text.splitlines():
        fields = line.split(b"\t", 2)
        if len(fields) == 3 and fields[0] == b"probe":
            number = _number_or_none(fields[1].decode("ascii", "replace"))
            targets.append((number, os.fsdecode(fields[2])))
    return targets


def _probe(number, path, baud):
    if number is not None:
        handle = _lib.Tavix_ComIni(number, baud)
    else:
        handle = _lib.Tavix_ComIniPath(os.fsencode(path), baud)
    if handle == _NO_PORT:
        return None
    reply = identify(handle)
    return None if reply is None else Found(number, path, *reply)


def scan(baud=9600, skip=()):
    """Every device that answers, on every port of the machine (the numbers
    1 to 63 and the listed ports no number leads to), as Found records in
    port order. Every port is probed at once, one thread each, so silent
    ports cost one read timeout (about 1.6 s) together.

    Opening a port changes its modem lines, which resets many boards, not
    only Tavix devices: `skip` names device paths to leave alone. The
    kernel's console is never opened.
    """
    baud = check("baud", baud, "BAUD")
    targets = _targets(skip)
    results = [None] * len(targets)

    def run(i):
        results[i] = _probe(targets[i][0], targets[i][1], baud)

    threads = [threading.Thread(target=run, args=(i,), daemon=True)
               for i in range(len(targets))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return [r for r in results if r is not None]
