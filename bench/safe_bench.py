"""From a loss of control to the output at its safe value, on the
simulator: tavix modbus's --comm-timeout (the client silent), SIGTERM, and
tavix bridge's --safe-after (the broker killed) and a command's lease run
out. The time is taken when the simulated device receives the safe
state's last write (analog output 3 to its safe raw value 1250), read from
its frame log as it is written; the target is the configured time + one
sweep + 100 ms.

    /usr/bin/python3 bench/safe_bench.py BUILD_DIR [--runs N]
"""

import argparse
import json
import os
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "bridge", "tests"))

from safe_outputs import write_channels  # noqa: E402
from simproc import SimProcess  # noqa: E402

PORT = 3
SWEEP = 0.05  # --interval: one sweep
LOSS = 0.5    # --comm-timeout, --safe-after, the lease
# The safe state's last write: Tavix_DA(3, 0, 1250), as the frame log has it.
SAFE_WRITE = "rx 55 AA 10 03 00 E2 04"


class FrameWatch:
    """Follows the simulator's frame log; when() gives the first arrival of
    the safe write after a time."""

    def __init__(self, path):
        self.path = path
        self.seen = []  # monotonic times the safe write was read
        self._stop = False
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self):
        while not os.path.exists(self.path):
            time.sleep(0.001)
        with open(self.path) as f:
            partial = ""
            while not self._stop:
                chunk = f.readline()
                if not chunk:
                    time.sleep(0.0005)
                    continue
                partial += chunk
                if not partial.endswith("\n"):
                    continue
                if SAFE_WRITE in partial:
                    self.seen.append(time.monotonic())
                partial = ""

    def after(self, t0, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for t in self.seen:
                if t >= t0:
                    return t
            time.sleep(0.001)
        raise RuntimeError("no safe write after the loss")

    def stop(self):
        self._stop = True
        self._thread.join(5)


def modbus_request(sock, tid, function, address, value):
    sock.sendall(struct.pack(">HHHBBHH", tid, 0, 6, 1, function, address,
                             value))
    reply = b""
    while len(reply) < 12:
        chunk = sock.recv(64)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        reply += chunk


def start_modbus(cli, env, channels, *args):
    proc = subprocess.Popen(
        [cli, "modbus", "--listen", "127.0.0.1:0", "--port", str(PORT),
         "--interval", str(SWEEP), "--channels", channels]
        + [str(a) for a in args], env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(proc.stdout.readline().strip().split(":")[1])
    return proc, port


def drive_modbus(port):
    """Writes analog output 3 away from its safe value; the time after."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        modbus_request(s, 1, 5, 0, 0xFF00)   # coil 0 on
        modbus_request(s, 2, 6, 3, 40000)    # analog output 3
    return time.monotonic()


def comm_timeout(cli, env, channels, watch, runs):
    proc, port = start_modbus(cli, env, channels, "--comm-timeout", LOSS,
                              "--on-exit", "keep")
    try:
        times = []
        for _ in range(runs):
            time.sleep(0.3)
            t0 = drive_modbus(port)
            times.append(watch.after(t0) - t0)
            time.sleep(0.1)
        return times
    finally:
        proc.terminate()
        proc.wait(30)
        proc.stdout.close()


def sigterm(cli, env, channels, watch, runs):
    times = []
    for _ in range(runs):
        proc, port = start_modbus(cli, env, channels)
        time.sleep(0.5)
        drive_modbus(port)
        time.sleep(0.2)
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        times.append(watch.after(t0) - t0)
        proc.wait(30)
        proc.stdout.close()
    return times


def bridge(cli, env, channels, watch, runs, tmp):
    import mqtt_harness
    if not mqtt_harness.have_mosquitto():
        return None, None
    broker = mqtt_harness.Broker(os.path.join(tmp, "broker"))
    watcher = mqtt_harness.Client(broker, "bench")
    proc = subprocess.Popen(
        [cli, "bridge", "--broker", broker.url, "--port", str(PORT),
         "--name", "lab", "--interval", str(SWEEP), "--di", "--channels",
         channels, "--safe-after", str(LOSS), "--on-exit", "keep"],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=None if os.environ.get("SAFE_BENCH_LOG") else
        subprocess.DEVNULL, text=True)
    n = [0]

    def command(topic, body):
        n[0] += 1
        body = dict(body, id="b%d" % n[0])
        watcher.publish("tavix/lab/" + topic, json.dumps(body))
        watcher.wait_for(lambda m: m.topic == "tavix/lab/result"
                         and json.loads(m.payload).get("id") == body["id"])
        return time.monotonic()

    try:
        watcher.wait_for(lambda m: m.topic == "tavix/lab/status"
                         and m.payload == "online")
        killed, leased = [], []
        for _ in range(runs):
            t0 = command("set/da/3", {"value": 40000, "lease": LOSS})
            leased.append(watch.after(t0) - t0)
        for _ in range(runs):
            command("set/da/3", {"value": 40000})
            time.sleep(0.2)
            watcher.expect_reconnect()
            t0 = time.monotonic()
            broker.kill()
            killed.append(watch.after(t0) - t0)
            online = len([m for m in watcher.on("tavix/lab/status")
                          if m.payload == "online"])
            time.sleep(1.0)  # the bridge's first attempts fail, not half
            broker.start()
            watcher.wait_subscribed()
            watcher.wait_for(lambda m, k=online: m.topic == "tavix/lab/status"
                             and m.payload == "online" and len(
                                 [x for x in watcher.messages[:]
                                  if x.topic == m.topic
                                  and x.payload == "online"]) > k,
                             timeout=120)
            # The bridge takes a connection lost at once after it is made
            # for another bridge under its name: the next loss comes later.
            time.sleep(5)
        return killed, leased
    finally:
        proc.terminate()
        proc.wait(30)
        watcher.close()
        broker.stop()


def report(name, times, loss=LOSS):
    target = loss + SWEEP + 0.1
    ms = [t * 1000 for t in times]
    print("%-28s runs %3d  median %7.1f ms  worst %7.1f ms  target <= %5.0f "
          "ms  %s" % (name, len(ms), statistics.median(ms), max(ms),
                      target * 1000,
                      "ok" if max(ms) <= target * 1000 else "OVER"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=20)
    a = parser.parse_args()
    cli = os.path.join(a.build, "tools", "cli", "tavix")
    sim = os.path.join(a.build, "tools", "sim", "tavix-sim")
    with tempfile.TemporaryDirectory() as tmp:
        ports = os.path.join(tmp, "ports")
        os.mkdir(ports)
        os.mkdir(os.path.join(tmp, "broker"))
        env = dict(os.environ, TAVIX_PORT_DIR=ports)
        channels = write_channels(tmp)
        log = os.path.join(tmp, "frames.log")
        device = SimProcess(sim, ports, PORT, "--pad", "--log", log)
        watch = FrameWatch(log)
        try:
            if not os.environ.get("SAFE_BENCH_BRIDGE_ONLY"):
                report("Modbus client silent",
                       comm_timeout(cli, env, channels, watch, a.runs))
                report("SIGTERM (tavix modbus)",
                       sigterm(cli, env, channels, watch, a.runs), loss=0)
            killed, leased = bridge(cli, env, channels, watch,
                                    max(a.runs // 4, 3), tmp)
            if killed is not None:
                report("broker killed (bridge)", killed)
                report("lease run out (bridge)", leased)
        finally:
            watch.stop()
            device.stop()


if __name__ == "__main__":
    main()
