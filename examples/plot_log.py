#!/usr/bin/python3
"""Plots a log written by `tavix log`: every value column against UTC time,
one panel per unit, the gaps of its metadata shaded.

    examples/plot_log.py run-COM3.csv [more files of the same device...] -o night.png
    examples/plot_log.py run-COM3.h5 -o night.png

CSV files are read with Python's csv module (their metadata from FILE.json),
HDF5 files with h5py. Needs Debian's python3-matplotlib (and python3-h5py
for HDF5).
"""

import argparse
import csv
import datetime
import json
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.dates as mdates  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402

FIXED = {"utc_time", "monotonic", "interval", "seq"}


def parse_utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


def from_ns(ns):
    """An HDF5 log's time: int64 nanoseconds since the Unix epoch."""
    return datetime.datetime.fromtimestamp(int(ns) / 1e9,
                                           tz=datetime.timezone.utc)


def read_csv(path):
    """(times, {column: (unit, values)}, gaps) of one CSV log."""
    with open(path, newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        names = [h.rsplit(" [", 1)[0] for h in header]
        units = [h.rsplit(" [", 1)[1].rstrip("]") for h in header]
        rows = list(reader)
    times = [parse_utc(r[0]) for r in rows]
    columns = {}
    for i, (name, unit) in enumerate(zip(names, units)):
        if name in FIXED or unit == "text":
            continue
        columns[name] = (unit, [float(r[i]) if r[i] else math.nan
                                for r in rows])
    gaps = []
    meta = path + ".json"
    if os.path.exists(meta):
        with open(meta) as f:
            gaps = json.load(f).get("gaps", [])
    return times, columns, gaps


def read_hdf5(path):
    import h5py
    with h5py.File(path, "r", swmr=True) as f:
        group = f[next(iter(f.keys()))]
        rows = group["rows"][:]
        units = dict(zip(rows.dtype.names, group["rows"].attrs["units"]))
        times = [from_ns(t) for t in rows["utc_time"]]
        columns = {name: (units[name], list(rows[name]))
                   for name in rows.dtype.names
                   if name not in FIXED and units[name] != "text"}
        iso = "%Y-%m-%dT%H:%M:%S.%fZ"
        gaps = [{"start_utc": from_ns(g["start_utc"]).strftime(iso),
                 "end_utc": from_ns(g["end_utc"]).strftime(iso),
                 "reason": g["reason"].decode()} for g in group["gaps"][:]]
    return times, columns, gaps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", help="log files of one device")
    parser.add_argument("-o", "--output", required=True, help="PNG to write")
    parser.add_argument("--title", default=None)
    args = parser.parse_args()

    times, columns, gaps = [], {}, []
    for path in args.files:
        read = read_hdf5 if path.endswith((".h5", ".hdf5")) else read_csv
        t, c, g = read(path)
        times += t
        gaps += g
        for name, (unit, values) in c.items():
            columns.setdefault(name, (unit, []))[1].extend(values)

    units = sorted({unit for unit, _ in columns.values()})
    fig, axes = plt.subplots(len(units), 1, sharex=True, squeeze=False,
                             figsize=(9, 2.4 * len(units) + 0.6))
    for ax, unit in zip(axes[:, 0], units):
        for name, (u, values) in columns.items():
            if u == unit:
                ax.plot(times, values, label=name, linewidth=0.9)
        for g in gaps:
            ax.axvspan(parse_utc(g["start_utc"]), parse_utc(g["end_utc"]),
                       color="0.85", label="gap" if g is gaps[0] else None)
        ax.set_ylabel(unit)
        ax.legend(loc="upper right", fontsize="small")
        ax.grid(True, linewidth=0.3)
    axes[-1, 0].xaxis.set_major_formatter(mdates.DateFormatter("%H:%M:%S"))
    axes[-1, 0].set_xlabel("UTC")
    fig.suptitle(args.title or os.path.basename(args.files[0]))
    fig.tight_layout()
    fig.savefig(args.output, dpi=100)


if __name__ == "__main__":
    main()
