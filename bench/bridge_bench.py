"""The bridge's figures: tavix bridge with a simulated device and a local
Mosquitto broker (scripts/bench.sh runs it after the library's benchmark).

    /usr/bin/python3 bench/bridge_bench.py BUILD_DIR [--seconds S]

1. readings per second that reach a subscriber, against the samples per
   second that the device service takes meanwhile (the readings' "seq"),
   target at least 0.9;
2. latency from a command's publish to its result, median and worst over
   1000 commands, while the device is sampled;
3. readings lost across a broker restart (killed, down for 3 s, started
   again), target 0 while the queue holds them.
"""

import argparse
import contextlib
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "bridge", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from mqtt_harness import Broker, Client, have_mosquitto  # noqa: E402
from simproc import SimProcess  # noqa: E402


class Setup:
    def __init__(self, build, tmp):
        self.cli = os.path.join(build, "tools", "cli", "tavix")
        self.sim_exe = os.path.join(build, "tools", "sim", "tavix-sim")
        self.tmp = tmp
        self.ports = os.path.join(tmp, "ports")
        os.makedirs(self.ports, exist_ok=True)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        self.procs = []

    def sim(self, port, *options):
        with holding_interrupts():
            s = SimProcess(self.sim_exe, self.ports, port, "--pad", *options)
            self.procs.append(s)
        return s

    def bridge(self, broker, *args):
        with holding_interrupts():
            p = subprocess.Popen([self.cli, "bridge", "--broker", broker.url]
                                 + [str(a) for a in args], env=self.env,
                                 stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            if isinstance(p, SimProcess):
                p.stop()
            elif p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Interrupted(BaseException):
    """SIGINT or SIGTERM: unwinds through every finally, which stops the
    children, where the signal's default would leave them running."""


_holding = 0
_pending = []


def interrupt(signum, frame):
    # A second signal must not cut the cleanup short.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    if _holding:
        _pending.append(signal.Signals(signum).name)
        return
    raise Interrupted(signal.Signals(signum).name)


@contextlib.contextmanager
def holding_interrupts():
    """A child started in here is known to its cleanup before an interrupt
    unwinds: raised between the start and the bookkeeping, it would leave
    the child running."""
    global _holding
    _holding += 1
    try:
        yield
    finally:
        _holding -= 1
        if not _holding and _pending:
            raise Interrupted(_pending[0])


def wait_online(client, name):
    client.wait_for(lambda m: m.topic == "tavix/%s/status" % name
                    and m.payload == "online", timeout=30)


def readings_rate(setup, seconds):
    """mosquitto_sub (C) is the subscriber: a Python client would be the
    slowest link."""
    os.makedirs(os.path.join(setup.tmp, "b1"))
    sub = None
    with holding_interrupts():
        broker = Broker(os.path.join(setup.tmp, "b1"))
    try:
        status = Client(broker, "status", topics=["tavix/rate/status"])
        with holding_interrupts():
            sub = subprocess.Popen(
                ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port),
                 "-V", "5", "-q", "1", "-t", "tavix/rate/ai/0", "-F", "%p"],
                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        time.sleep(0.5)  # subscribed
        setup.sim(1)
        setup.bridge(broker, "--port", 1, "--name", "rate", "--ai", "0:0",
                     "--interval", 0)
        wait_online(status, "rate")
        status.close()
        # Past the start, then the window.
        start = time.monotonic() + 1.0
        end = start + seconds
        window = []
        for line in sub.stdout:
            now = time.monotonic()
            if now >= end:
                break
            if now >= start:
                window.append(line)
        elapsed = time.monotonic() - start
        first, last = json.loads(window[0]), json.loads(window[-1])
        received = len(window) / elapsed
        # What the service took over the same stretch, by the readings' own
        # sequence numbers and sample times.
        taken = (last["seq"] - first["seq"]) / (last["time"] - first["time"])
        return received, taken
    finally:
        if sub:
            sub.terminate()
            sub.wait()
        broker.stop()


def command_latency(setup, count):
    os.makedirs(os.path.join(setup.tmp, "b2"))
    with holding_interrupts():
        broker = Broker(os.path.join(setup.tmp, "b2"))
    try:
        sub = Client(broker, "lat", topics=["tavix/lat/result",
                                            "tavix/lat/status"])
        setup.sim(2)
        setup.bridge(broker, "--port", 2, "--name", "lat", "--ai", "0",
                     "--di", "--interval", 0.01)
        wait_online(sub, "lat")
        latencies = []
        for i in range(count):
            tag = b"c%d" % i
            t0 = time.monotonic()
            sub.publish("tavix/lat/set/do", str(i % 256), correlation=tag)
            m = sub.wait_for(lambda m, tag=tag: m.correlation == tag,
                             timeout=10)
            if not json.loads(m.payload)["ok"]:
                raise RuntimeError("command failed: " + m.payload)
            latencies.append(m.time - t0)
        sub.close()
        return latencies
    finally:
        broker.stop()


def restart_loss(setup, outage):
    folder = os.path.join(setup.tmp, "b3")
    os.makedirs(folder)
    with holding_interrupts():
        broker = Broker(folder, persistent=True)
    try:
        sub = Client(broker, "keeper", topics=["tavix/#"], session=True)
        setup.sim(3)
        setup.bridge(broker, "--port", 3, "--name", "loss", "--ai", "0",
                     "--interval", 0.005)
        wait_online(sub, "loss")
        time.sleep(1.5)  # the broker saves the subscriber's session
        sub.expect_reconnect()
        broker.kill()
        down = time.time()
        time.sleep(outage)
        with holding_interrupts():
            broker.start()
        sub.wait_subscribed()
        sub.wait_for(lambda m: m.topic == "tavix/loss/ai/0"
                     and json.loads(m.payload)["time"] > down + outage + 1,
                     timeout=60)
        readings = [json.loads(m.payload) for m in sub.on("tavix/loss/ai/0")]
        seqs = sorted({r["seq"] for r in readings})
        lost = (seqs[-1] - seqs[0] + 1) - len(seqs)
        queued = sum(1 for r in readings if down < r["time"] < down + outage)
        sub.close()
        return lost, queued
    finally:
        broker.stop()


def main():
    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--commands", type=int, default=1000)
    args = ap.parse_args()
    if not have_mosquitto():
        print("bridge figures: mosquitto is not installed, left out")
        return 0
    def phase(run, *a):
        # Each figure with its own device, bridge and broker, the others'
        # stopped.
        with tempfile.TemporaryDirectory() as tmp:
            setup = Setup(args.build, tmp)
            try:
                return run(setup, *a)
            finally:
                setup.close()
    received, taken = phase(readings_rate, args.seconds)
    latencies = phase(command_latency, args.commands)
    lost, queued = phase(restart_loss, 3.0)
    ratio = received / taken
    ms = sorted(x * 1000 for x in latencies)
    rows = [
        ("readings/s at the subscriber", "%.0f" % received, ""),
        ("samples/s the service took", "%.0f" % taken, ""),
        ("ratio", "%.3f" % ratio, "PASS" if ratio >= 0.9 else "FAIL"),
        ("command latency median (ms), %d commands" % len(ms),
         "%.2f" % statistics.median(ms), ""),
        ("command latency worst (ms)", "%.2f" % ms[-1], ""),
        ("readings queued during a 3 s broker outage", "%d" % queued, ""),
        ("readings lost across the restart", "%d" % lost,
         "PASS" if lost == 0 else "FAIL"),
    ]
    print("\nBridge (tavix bridge, local Mosquitto, simulated device)")
    for name, value, mark in rows:
        print("  %-46s %10s  %s" % (name, value, mark))
    return 0 if ratio >= 0.9 and lost == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Interrupted as e:
        print("bridge figures: interrupted (%s), every child stopped" % e,
              file=sys.stderr)
        sys.exit(130)
