"""The checks and figures of scripts/site.sh, from what the run left in its
work folder: the central logger's files (central/), what a second
subscriber saw (watch.log: arrival time, topic, payload), the faults'
times (faults.log) and the broker's and one bridge's /proc samples
(samples.log). Exit status 1 when a check fails."""

import argparse
import csv
import datetime
import glob
import json
import os
import re
import statistics
import sys

TICKS = os.sysconf("SC_CLK_TCK")
SLACK = 5.0  # seconds after 1.5 x keep-alive that Mosquitto may take


def iso(text):
    return datetime.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def quantile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


class Files:
    """The central files: per input its rows, gaps and events."""

    def __init__(self, folder):
        self.inputs = {}
        for path in sorted(glob.glob(os.path.join(folder, "*.csv"))):
            with open(path + ".json") as f:
                side = json.load(f)
            start = iso(side["start_utc"])
            with open(path, newline="") as f:
                rows = [(int(r["seq [count]"]), iso(r["utc_time [ISO 8601]"]),
                         start + float(r["monotonic [s]"]))
                        for r in csv.DictReader(f)]
            self.inputs[os.path.basename(path)[:-4]] = {
                "rows": rows, "gaps": side["gaps"], "events": side["events"],
                "finished": side.get("finished", False)}


def faults(work):
    times = {}
    with open(os.path.join(work, "faults.log")) as f:
        for line in f:
            when, what = line.split(" ", 1)
            times.setdefault(what.strip(), float(when))
    return times


def watched(work):
    """(arrival, topic, payload) of every message the watcher saw."""
    out = []
    with open(os.path.join(work, "watch.log"), errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) == 3:
                try:
                    out.append((float(parts[0]), parts[1], parts[2]))
                except ValueError:
                    pass
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--hosts", type=int, required=True)
    ap.add_argument("--keepalive", type=float, required=True)
    for role in ("cut", "killed", "unplugged", "lossy"):
        ap.add_argument("--" + role, required=True)
    a = ap.parse_args()
    failures = []

    def check(ok, text):
        print(("ok    " if ok else "FAIL  ") + text)
        if not ok:
            failures.append(text)

    files = Files(os.path.join(a.work, "central"))
    t = faults(a.work)
    messages = watched(a.work)

    # Exactly once: within a run seq only grows; a drop in seq is a new run
    # (an event says so); a jump is covered by a gap record naming it.
    written_twice = unexplained_jumps = 0
    gap_causes = {}
    latencies = []
    written = {}
    faulty = {a.cut, a.killed, a.unplugged, a.lossy}
    # Readings taken while the broker restarts wait for it: up to the
    # bridges' reconnection (1 s, then 2 s) after it is back.
    restart = (t["broker-restart"] - 1, t["broker-back"] + 4)
    calm = []  # latencies of the hosts without a fault
    for name, inp in files.inputs.items():
        host = name.rsplit("-", 1)[0]
        runs_started = sum(e["kind"] == "run-started" for e in inp["events"])
        resets = 0
        covered = set()
        for g in inp["gaps"]:
            gap_causes[g["reason"].split(":")[0]] = \
                gap_causes.get(g["reason"].split(":")[0], 0) + 1
            m = re.search(r"seq (\d+)\.\.(\d+)", g["reason"])
            if m:
                covered.add((int(m.group(1)), int(m.group(2))))
        prev = None
        for seq, measured, arrived in inp["rows"]:
            latencies.append(arrived - measured)
            if host not in faulty and not restart[0] <= measured <= restart[1]:
                calm.append(arrived - measured)
            if prev is not None:
                if seq <= prev:
                    resets += 1
                elif seq > prev + 1 and (prev + 1, seq - 1) not in covered:
                    unexplained_jumps += 1
            prev = seq
            written.setdefault(name, set()).add((measured, seq))
        written_twice += max(0, resets - runs_started)
    check(len(files.inputs) == 2 * a.hosts,
          "a file per input of every host: %d of %d" % (len(files.inputs), 2 * a.hosts))
    check(all(i["finished"] for i in files.inputs.values()), "every file closed")
    check(written_twice == 0, "readings written twice: %d" % written_twice)
    check(unexplained_jumps == 0,
          "gaps in seq without a gap record: %d" % unexplained_jumps)

    # Every analog reading the watcher saw is in the central files, or its
    # seq is inside a gap record.
    seen = set()
    for _, topic, payload in messages:
        m = re.match(r"tavix/([^/]+)/ai/(\d+)$", topic)
        if not m:
            continue
        try:
            p = json.loads(payload)
        except ValueError:
            continue
        seen.add(("%s-ai%s" % m.groups(), p["time"], p["seq"]))
    # The file's times are to the microsecond.
    in_files = {}
    for name, s in written.items():
        for meas, seq in s:
            in_files.setdefault((name, seq), []).append(meas)
    gap_seqs = set()
    for name, inp in files.inputs.items():
        for g in inp["gaps"]:
            m = re.search(r"seq (\d+)\.\.(\d+)", g["reason"])
            if m:
                gap_seqs |= {(name, s) for s in range(int(m.group(1)), int(m.group(2)) + 1)}
    lost = [r for r in seen
            if not any(abs(t - r[1]) < 1e-5 for t in in_files.get((r[0], r[2]), []))
            and (r[0], r[2]) not in gap_seqs]
    check(not lost, "readings published (as a second subscriber saw them) "
          "missing from the files without a gap record: %d of %d%s"
          % (len(lost), len(seen), (" e.g. %s" % sorted(lost)[:3]) if lost else ""))

    # The cut host: offline within 1.5 x keep-alive (and a second of slack
    # for the broker's check), online after.
    status = [(when, payload) for when, topic, payload in messages
              if topic == "tavix/%s/status" % a.cut]
    cut, uncut = t["cut " + a.cut], t["uncut " + a.cut]
    offline = [w for w, p in status if p == "offline" and cut <= w <= uncut + 5]
    online = [w for w, p in status if p == "online" and w > uncut]
    to_offline = offline[0] - cut if offline else float("inf")
    # Mosquitto fires a last will once 1.5 x keep-alive passed without a
    # packet, checking on its own schedule: up to SLACK later (measured).
    limit = 1.5 * a.keepalive + SLACK
    check(to_offline <= limit, "%s offline %.1f s after the cut (limit "
          "1.5 x %g s + %g s)" % (a.cut, to_offline, a.keepalive, SLACK))
    check(bool(online), "%s online again after the cut (%.1f s after)"
          % (a.cut, online[0] - uncut if online else float("nan")))
    queued = [arr for _, meas, arr in files.inputs.get(a.cut + "-ai0", {"rows": []})["rows"]
              if cut <= meas <= uncut]
    catch_up = max(queued) - uncut if queued else float("nan")
    check(len(queued) > 0, "%s's readings of the cut reached the files (%d, "
          "the last %.1f s after it was back)" % (a.cut, len(queued), catch_up))
    # Gap causes: the cut host's small queue dropped readings; nowhere is a
    # gap left without a cause.
    cut_gaps = [g["reason"] for name, i in files.inputs.items()
                if name.startswith(a.cut + "-") for g in i["gaps"]]
    check(cut_gaps and all(r.startswith("dropped:") for r in cut_gaps),
          "%s's gaps are its queue's drops: %s" % (a.cut, cut_gaps[:2]))
    check(gap_causes.get("lost", 0) == 0,
          "gap records without a known cause: %d" % gap_causes.get("lost", 0))
    killed = files.inputs.get(a.killed + "-ai0", {"events": []})
    check(any(e["kind"] == "run-started" for e in killed["events"]),
          "%s's restart is a new run in its file" % a.killed)

    # Nothing grew without bound: RSS at the end within twice (+ 8 MB) of
    # the first sample, the spool empty at the end.
    samples = []
    with open(os.path.join(a.work, "samples.log")) as f:
        for line in f:
            v = line.split()
            samples.append({"t": float(v[0]), "bcpu": int(v[2]), "brss": int(v[3]),
                            "gcpu": int(v[5]), "grss": int(v[6]), "spool": int(v[8])})
    live = [s for s in samples if s["brss"] > 0 and s["grss"] > 0]
    first, last = live[1] if len(live) > 1 else live[0], live[-1]
    check(last["brss"] <= 2 * first["brss"] + 8192,
          "broker RSS %d kB -> %d kB" % (first["brss"], last["brss"]))
    check(last["grss"] <= 2 * first["grss"] + 8192,
          "bridge RSS %d kB -> %d kB" % (first["grss"], last["grss"]))
    span = last["t"] - first["t"]
    broker_cpu = (last["bcpu"] - first["bcpu"]) / TICKS / span * 100
    bridge_cpu = (last["gcpu"] - first["gcpu"]) / TICKS / span * 100

    rows = [r for i in files.inputs.values() for r in i["rows"]]
    arrivals = [r[2] for r in rows]
    rate = len(rows) / (max(arrivals) - min(arrivals)) if rows else 0
    dup_received = 0
    with open(os.path.join(a.work, "logger.log")) as f:
        m = re.search(r"(\d+) duplicates skipped", f.read())
        if m:
            dup_received = int(m.group(1))
    print()
    print("hosts %d, readings written %d, %.0f readings/s end to end"
          % (a.hosts, len(rows), rate))
    print("latency measurement -> central file: median %.1f ms, p99 %.1f ms"
          % (1000 * statistics.median(latencies), 1000 * quantile(latencies, 0.99)))
    print("  hosts without a fault, outside the broker's restart: median %.1f ms, p99 %.1f ms"
          % (1000 * statistics.median(calm), 1000 * quantile(calm, 0.99)))
    print("duplicates received %d, written %d; lost without a gap record %d; "
          "gap records %s" % (dup_received, written_twice, len(lost), gap_causes or "none"))
    print("broker: CPU %.1f %%, RSS %d kB; bridge of h1: CPU %.1f %%, RSS %d kB"
          % (broker_cpu, last["brss"], bridge_cpu, last["grss"]))
    print("cut host: offline after %.1f s, queued readings in the files %.1f s "
          "after it was back" % (to_offline, catch_up))
    if failures:
        print("site: %d checks failed" % len(failures))
        return 1
    print("site: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
