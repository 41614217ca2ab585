"""The panel's memory under readers far behind: one simulated device of 64
analog inputs sampled as fast as it answers, then 16 streams (the panel's
bound) that all start at sequence number 0 and read until they are live.

    /usr/bin/python3 bench/panel_catchup_bench.py BUILD_DIR [--seconds S]

Prints the panel's resident memory before, at its highest while the
streams read, and two seconds after they closed, as a table and a JSON
line; exits 0 either way (figures, not tests).
"""

import argparse
import json
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "panel", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

CHANNELS = 64
STREAMS = 16


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--seconds", type=float, default=20,
                   help="how long the device is sampled before the readers")
    args = p.parse_args()
    os.environ["TAVIX_CLI"] = os.path.join(args.build, "tools", "cli", "tavix")
    os.environ["TAVIX_SIM"] = os.path.join(args.build, "tools", "sim",
                                           "tavix-sim")
    import test_api  # noqa: E402 (reads TAVIX_CLI when imported)
    from simproc import SimProcess  # noqa: E402

    with tempfile.TemporaryDirectory() as tmp:
        sim = SimProcess(test_api.SIM, tmp, 3, "--pad", "--ain-channels",
                         str(CHANNELS), "--ain", "all=sine")
        panel = test_api.Panel(tmp, "--port", "3", "--channel",
                               ",".join(str(c) for c in range(CHANNELS)))
        try:
            time.sleep(args.seconds)
            behind = panel.get("/api/devices/0/history?window_ms=1000"
                               "&buckets=1")[1]["next"]
            before = rss_mib(panel.proc.pid)
            events = [0] * STREAMS

            def read(i):
                # Until the stream is live: events of a page come at once,
                # then one per frame.
                _, got = panel.stream(query="?from=0", blocks=max(
                    1, behind // max(1, 32768 // (CHANNELS + 2)) + 1))
                events[i] = len(got)

            threads = [threading.Thread(target=read, args=(i,))
                       for i in range(STREAMS)]
            for t in threads:
                t.start()
            peak = before
            while any(t.is_alive() for t in threads):
                peak = max(peak, rss_mib(panel.proc.pid))
                time.sleep(0.02)
            time.sleep(2)
            after = rss_mib(panel.proc.pid)
        finally:
            panel.stop()
            sim.stop()
    print("%-40s %10s" % ("panel catch-up", "MiB"))
    for name, v in (("resident before", before),
                    ("resident at most while %d streams read" % STREAMS, peak),
                    ("resident 2 s after they closed", after)):
        print("%-40s %10.1f" % (name, v))
    print(json.dumps({"bench": "panel_catchup", "channels": CHANNELS,
                      "streams": STREAMS, "samples_behind": behind,
                      "events_per_stream": min(events),
                      "rss_mib": {"before": round(before, 1),
                                  "peak": round(peak, 1),
                                  "after": round(after, 1)},
                      "load": os.getloadavg()[0]}))


if __name__ == "__main__":
    main()
