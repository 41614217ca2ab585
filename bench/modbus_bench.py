"""The Modbus server's figures: tavix modbus with a simulated device,
loaded by libmodbus clients (bench/modbus_load.cpp); scripts/bench.sh runs
it after the bridge's.

    /usr/bin/python3 bench/modbus_bench.py BUILD_DIR [--seconds S]

1. requests per second that 4 clients get answered, each reading input
   registers 0-7 (channels 0-7, sampled: answered from the latest sample),
   with the median and 99th percentile latency;
2. the device's sampling rate while those clients run, against the rate
   without them (the status registers' sweep counter), target at least
   0.95; flat out, and with each client polling 250 times a second (a
   SCADA system polls a few times a second);
3. the latency of a coil write (one read-back and one Tavix_DO, queued
   behind at most the exchange under way), median and worst of 1000.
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
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from simproc import SimProcess  # noqa: E402


def sweeps(port):
    """The status registers' sweep counter (3004-3005), read with one
    request of function 4."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(struct.pack(">HHHBBHH", 1, 0, 6, 1, 4, 3004, 2))
        reply = b""
        while len(reply) < 13:
            chunk = s.recv(64)
            if not chunk:
                raise RuntimeError("the server closed the connection")
            reply += chunk
    high, low = struct.unpack(">HH", reply[9:13])
    return high << 16 | low


def rate(port, seconds):
    first, t0 = sweeps(port), time.monotonic()
    time.sleep(seconds)
    last, t1 = sweeps(port), time.monotonic()
    return (last - first) / (t1 - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=2)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    cli = os.path.join(a.build, "tools", "cli", "tavix")
    sim_exe = os.path.join(a.build, "tools", "sim", "tavix-sim")
    load = os.path.join(a.build, "bench", "tavix_modbus_load")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TAVIX_PORT_DIR=tmp)
        sim = SimProcess(sim_exe, tmp, 3, "--pad", "--ain", "all=sine")
        server = None
        try:
            args = [cli, "modbus", "--port", "3", "--baud", "115200",
                    "--listen", "127.0.0.1:0", "--interval", "0"]
            for c in range(8):
                args += ["--channel", str(c)]
            server = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
            port = int(server.stdout.readline().strip().split(":")[1])
            time.sleep(1)

            def loaded_rate(*pace):
                loader = subprocess.Popen(
                    [load, str(port), "read", "4", str(a.seconds + 1.5), "8"]
                    + list(pace), stdout=subprocess.PIPE, text=True)
                time.sleep(0.5)
                r = rate(port, a.seconds)
                return r, json.loads(loader.communicate()[0])
            # Rounds of alone, flat out, paced: the machine's own load
            # drifts, so each ratio is taken within a round.
            rounds = []
            for _ in range(a.rounds):
                alone = rate(port, a.seconds)
                flat, reads = loaded_rate()
                paced, paced_reads = loaded_rate("250")
                rounds.append((alone, flat, paced, reads, paced_reads))
            coil = json.loads(subprocess.run(
                [load, str(port), "coil", "1", "1000", "0"],
                capture_output=True, text=True, check=True).stdout)
        finally:
            if server is not None and server.poll() is None:
                server.send_signal(signal.SIGTERM)
                server.wait(20)
            sim.stop()
    def median(values):
        return statistics.median(values)
    alone = median([r[0] for r in rounds])
    ratio = median([r[1] / r[0] for r in rounds])
    paced_ratio = median([r[2] / r[0] for r in rounds])
    reads = rounds[len(rounds) // 2][3]
    paced_reads = rounds[len(rounds) // 2][4]
    verdict = lambda x: "PASS" if x >= 0.95 else "FAIL"
    print("Modbus (tavix modbus, simulated device at 115200 baud, "
          "libmodbus clients; medians of %d rounds)" % len(rounds))
    print("  requests/s, 4 clients reading 8 input registers   %9.0f"
          % median([r[3]["requests"] / r[3]["seconds"] for r in rounds]))
    print("  failed requests                                    %9d"
          % sum(r[3]["failed"] + r[4]["failed"] for r in rounds))
    print("  read latency median / p99 (us)              %7.0f / %7.0f"
          % (median([r[3]["median_us"] for r in rounds]),
             median([r[3]["p99_us"] for r in rounds])))
    print("  sweeps/s without clients                           %9.1f" % alone)
    print("  sweeps/s ratio, clients flat out                   %9.3f   "
          "target >= 0.95 %s" % (ratio, verdict(ratio)))
    print("  sweeps/s ratio, clients at 250 requests/s each     %9.3f   "
          "target >= 0.95 %s" % (paced_ratio, verdict(paced_ratio)))
    print("  paced read latency median / p99 (us)        %7.0f / %7.0f"
          % (median([r[4]["median_us"] for r in rounds]),
             median([r[4]["p99_us"] for r in rounds])))
    print("  coil write latency median / worst (ms), 1000  %7.2f / %7.2f"
          % (coil["median_us"] / 1000, coil["worst_us"] / 1000))


if __name__ == "__main__":
    main()
