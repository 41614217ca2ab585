"""The SCPI server's figures: tavix scpi on a simulated device, loaded by
clients on raw sockets (bench/scpi_load.cpp), against the library alone
on a second simulated device with the same options (bench/sweep_rate.cpp);
scripts/bench.sh runs it after the Modbus server's.

    /usr/bin/python3 bench/scpi_bench.py BUILD_DIR [--seconds S] [--rounds N]

Each query is the line "MEAS:VOLT:DC? (@0);:SENS:DIG:DATA?": one Tavix_AD
and one Tavix_DI, the same two exchanges as one sweep of tavix_sweep_rate
over one channel. In each round: the library's sweeps a second, then the
server's queries a second with one client and with four; the figures are
the medians of the rounds' ratios, so that a change in the machine's load
falls on both sides of a ratio.
"""

import argparse
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from simproc import SimProcess  # noqa: E402

LINE = "MEAS:VOLT:DC? (@0);:SENS:DIG:DATA?"
SIM_OPTIONS = ("--pad", "--ain", "all=sine")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=2)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    cli = os.path.join(a.build, "tools", "cli", "tavix")
    sim_exe = os.path.join(a.build, "tools", "sim", "tavix-sim")
    load = os.path.join(a.build, "bench", "tavix_scpi_load")
    sweep = os.path.join(a.build, "bench", "tavix_sweep_rate")
    rounds = []
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, TAVIX_PORT_DIR=tmp)
        served = SimProcess(sim_exe, tmp, 3, *SIM_OPTIONS)
        alone = SimProcess(sim_exe, tmp, 4, *SIM_OPTIONS)
        server = None
        try:
            server = subprocess.Popen(
                [cli, "scpi", "--port", "3", "--baud", "115200",
                 "--listen", "127.0.0.1:0"], env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL, text=True)
            port = int(server.stdout.readline().strip().split(":")[1])

            def queries(clients):
                r = subprocess.run([load, str(port), str(clients),
                                    str(a.seconds), LINE], capture_output=True,
                                   text=True, check=True)
                return json.loads(r.stdout)

            queries(1)  # the first exchanges open nothing late
            for _ in range(a.rounds):
                library = json.loads(subprocess.run(
                    [sweep, "4", str(a.seconds), "1"], env=env,
                    capture_output=True, text=True, check=True).stdout)
                rounds.append((library["sweeps_per_s"], queries(1),
                               queries(4)))
        finally:
            if server is not None and server.poll() is None:
                server.send_signal(signal.SIGTERM)
                server.wait(20)
            served.stop()
            alone.stop()

    def median(values):
        return statistics.median(values)

    def rate(q):
        return q["queries"] / q["seconds"]
    library = median([r[0] for r in rounds])
    one = median([rate(r[1]) / r[0] for r in rounds])
    four = median([rate(r[2]) / r[0] for r in rounds])
    verdict = lambda x: "PASS" if x >= 0.9 else "FAIL"
    print("SCPI (tavix scpi, simulated device, clients on raw sockets; "
          "medians of %d rounds)" % len(rounds))
    print("  library alone, Tavix_AD + Tavix_DI a second         %9.0f"
          % library)
    for name, k, ratio in (("1 client ", 1, one), ("4 clients", 2, four)):
        print("  queries/s, %s                                %9.0f"
              % (name, median([rate(r[k]) for r in rounds])))
        print("  queries/s ratio to the library, %s          %9.3f   "
              "target >= 0.9 %s" % (name, ratio, verdict(ratio)))
        print("  latency median / p99 (us), %s           %7.0f / %7.0f"
              % (name, median([r[k]["median_us"] for r in rounds]),
                 median([r[k]["p99_us"] for r in rounds])))
    print("  failed queries                                       %9d"
          % sum(r[1]["failed"] + r[2]["failed"] for r in rounds))


if __name__ == "__main__":
    main()
