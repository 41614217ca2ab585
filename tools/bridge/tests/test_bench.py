"""The bridge's benchmark, interrupted, leaves no child of its own running.

Environment: TAVIX_CLI (the tool, in the build folder the benchmark takes).
"""

import os
import signal
import subprocess
import sys
import time
import unittest

CLI = os.environ.get("TAVIX_CLI", "tavix")
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(CLI))))
BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                     "..", "bench", "bridge_bench.py")


def session_members(sid):
    """(pid, name) of every process in the session `sid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[3]) == sid and fields[0] != "Z":
            found.append((int(entry), name))
    return found


class InterruptTest(unittest.TestCase):
    def test_an_interrupted_benchmark_stops_its_children(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                # Its own session: what it starts is found by the session.
                bench = subprocess.Popen(
                    [sys.executable, BENCH, BUILD, "--seconds", "30"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, text=True, start_new_session=True)
                self.addCleanup(self.kill_session, bench.pid)
                deadline = time.monotonic() + 60
                while not any(name == "tavix" for _, name in
                              session_members(bench.pid)):
                    if bench.poll() is not None:
                        self.fail("the benchmark ended: " + bench.stderr.read())
                    self.assertLess(time.monotonic(), deadline,
                                    "the benchmark started no bridge")
                    time.sleep(0.05)
                bench.send_signal(sig)
                bench.wait(90)
                bench.stderr.close()
                self.assertNotEqual(bench.returncode, 0)
                self.assertEqual(session_members(bench.pid), [])

    @staticmethod
    def kill_session(sid):
        # Whatever a failed run left behind, by the ids found.
        for pid, _ in session_members(sid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


if __name__ == "__main__":
    unittest.main()
