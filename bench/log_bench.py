"""The logger's figures: tavix log on simulated devices at their full rate
(scripts/bench.sh runs it after the bridge's).

    /usr/bin/python3 bench/log_bench.py BUILD_DIR [--seconds S] [--rss-seconds S]
        [--only rss|sixteen]

For CSV and for HDF5:
1. rows written per second against the service's sweeps per second (the
   rows' seq counts every sweep the service took), target at least 0.98;
   and against the library alone on the same device (tavix_sweep_rate);
2. CPU time per row (user + system of the logger process);
3. RSS after 2 s and at the end of a run of --rss-seconds (flat);
4. the interval's jitter at --interval 0.01, median and p99 (the logger's
   own summary);
5. the rows lost on kill -9: the time from the last row in the file to the
   kill (target at most 1 s).
And 16 simulated devices in one tavix log process, each device's rows per
second against one device alone (target at least 0.95); beside it the 16
logged by a tavix log each and the library alone on all 16 at once, with
the CPU the loggers and simulators kept busy, which tell the machine's
limit from the logger's.
"""

import argparse
import csv
import datetime
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))

from simproc import SimProcess  # noqa: E402

FORMATS = (("csv", ".csv"), ("hdf5", ".h5"))
CHANNELS = ["-c", "0:1", "-c", "1:1", "--di"]


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


class Setup:
    def __init__(self, build, tmp):
        self.cli = os.path.join(build, "tools", "cli", "tavix")
        self.sim_exe = os.path.join(build, "tools", "sim", "tavix-sim")
        self.sweep_rate = os.path.join(build, "bench", "tavix_sweep_rate")
        self.tmp = tmp
        self.ports = os.path.join(tmp, "ports")
        os.makedirs(self.ports, exist_ok=True)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        self.sims = {}
        self.runs = 0

    def sim(self, port):
        if port not in self.sims:
            self.sims[port] = SimProcess(self.sim_exe, self.ports, port,
                                         "--pad", "--ain", "all=noise")
        return self.sims[port]

    def output(self, extension):
        self.runs += 1
        return os.path.join(self.tmp, "run%d%s" % (self.runs, extension))

    def log(self, ports, fmt, out, *args):
        command = [self.cli, "log", "--format", fmt, "-o", out] + CHANNELS
        for p in ports:
            command += ["--port", str(p)]
        return subprocess.Popen(command + [str(a) for a in args],
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)

    def close(self):
        for s in self.sims.values():
            s.stop()


def read_rows(path):
    """(seq list, utc list) of a log file."""
    if path.endswith(".csv"):
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        return ([int(r["seq [count]"]) for r in rows],
                [r["utc_time [ISO 8601]"] for r in rows])
    import h5py
    with h5py.File(path, "r", swmr=True) as f:
        rows = f[next(iter(f.keys()))]["rows"]
        return (list(rows["seq"]),
                # int64 nanoseconds since the Unix epoch, as ISO text
                [datetime.datetime.fromtimestamp(
                    int(t) / 1e9, tz=datetime.timezone.utc).strftime(
                        "%Y-%m-%dT%H:%M:%S.%fZ") for t in rows["utc_time"]])


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def timed_run(setup, ports, fmt, extension, seconds, *args):
    """Runs tavix log for `seconds` (SIGINT at the end); returns the
    process's CPU seconds, RSS after 2 s and at the end, its summary, and
    the output path."""
    out = setup.output(extension)
    p = setup.log(ports, fmt, out, *args)
    time.sleep(2)
    rss_start = rss_kib(p.pid)
    time.sleep(max(0, seconds - 2))
    rss_end = rss_kib(p.pid)
    p.send_signal(signal.SIGINT)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    summary = p.stdout.read()
    cpu = usage.ru_utime + usage.ru_stime
    return cpu, rss_start, rss_end, summary, out


def library_alone(setup, port, seconds):
    r = subprocess.run([setup.sweep_rate, str(port), str(seconds), "2"],
                       env=setup.env, capture_output=True, text=True)
    return json.loads(r.stdout)["sweeps_per_s"]


def rss(setup, fmt, extension, seconds):
    setup.sim(3)
    _, rss_start, rss_end, _, _ = timed_run(setup, [3], fmt, extension,
                                            seconds, "--interval", 0)
    print("%s: RSS %d KiB after 2 s, %d KiB after %d s"
          % (fmt, rss_start, rss_end, seconds))


def full_rate(setup, fmt, extension, seconds):
    """One device as fast as it answers: its rows per second."""
    setup.sim(3)
    _, _, _, _, out = timed_run(setup, [3], fmt, extension, seconds,
                                "--interval", 0)
    _, times = read_rows(out)
    return (len(times) - 1) / (utc(times[-1]) - utc(times[0])).total_seconds()


def one_device(setup, fmt, extension, seconds, rss_seconds):
    setup.sim(3)
    alone = library_alone(setup, 3, 5)
    cpu, _, _, summary, out = timed_run(setup, [3], fmt, extension, seconds,
                                        "--interval", 0)
    seqs, times = read_rows(out)
    span = (utc(times[-1]) - utc(times[0])).total_seconds()
    rows_per_s = (len(seqs) - 1) / span
    sweeps = seqs[-1] - seqs[0] + 1
    print("%s: %d rows of %d sweeps (%.4f, target >= 0.98), %.0f rows/s; "
          "library alone %.0f sweeps/s (%.3f)"
          % (fmt, len(seqs), sweeps, len(seqs) / sweeps, rows_per_s, alone,
             rows_per_s / alone))
    print("%s: CPU %.1f us per row (%.1f %% of one core)"
          % (fmt, 1e6 * cpu / len(seqs), 100 * cpu / seconds))

    rss(setup, fmt, extension, rss_seconds)

    _, _, _, summary, _ = timed_run(setup, [3], fmt, extension, seconds,
                                    "--interval", 0.01)
    jitter = re.search(r"median ([\d.]+) s, p99 ([\d.]+) s, worst ([\d.]+) s",
                       summary)
    print("%s: jitter at --interval 0.01: median %.0f us, p99 %.0f us, "
          "worst %.0f us" % (fmt, 1e6 * float(jitter.group(1)),
                             1e6 * float(jitter.group(2)),
                             1e6 * float(jitter.group(3))))

    losses = []
    for _ in range(5):
        out = setup.output(extension)
        p = setup.log([3], fmt, out, "--interval", 0)
        time.sleep(3)
        p.kill()
        killed = datetime.datetime.now(datetime.timezone.utc)
        p.wait()
        _, times = read_rows(out)
        losses.append((killed - utc(times[-1])).total_seconds())
    print("%s: kill -9 loses the last %.2f s of rows at most (median %.2f s "
          "of 5; target <= 1 s)" % (fmt, max(losses),
                                     statistics.median(losses)))
    return rows_per_s


def cpu_seconds(pid):
    """User + system CPU seconds of a running process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rates_of(paths):
    rates = []
    for path in paths:
        _, times = read_rows(path)
        span = (utc(times[-1]) - utc(times[0])).total_seconds()
        rates.append((len(times) - 1) / span)
    return rates


def sixteen_rates(setup, fmt, extension, seconds, interval, separate=False):
    """Each of 16 devices' rows per second, logged by one tavix log process
    (or, `separate`, by a process each), and the CPU cores the loggers and
    the simulators kept busy meanwhile."""
    ports = list(range(10, 26))
    sims = [setup.sim(p) for p in ports]
    groups = [[p] for p in ports] if separate else [ports]
    outs = [setup.output(extension) for _ in groups]
    sims_before = sum(cpu_seconds(s._proc.pid) for s in sims)
    start = time.monotonic()
    procs = [setup.log(g, fmt, out, "--interval", interval)
             for g, out in zip(groups, outs)]
    time.sleep(seconds)
    for p in procs:
        p.send_signal(signal.SIGINT)
    logger_cpu = 0
    for p in procs:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        p.stdout.read()
        logger_cpu += usage.ru_utime + usage.ru_stime
    wall = time.monotonic() - start
    sims_cpu = sum(cpu_seconds(s._proc.pid) for s in sims) - sims_before
    if separate:
        paths = outs
    else:
        stem, ext = os.path.splitext(outs[0])
        paths = ["%s-COM%d%s" % (stem, p, ext) for p in ports]
    return rates_of(paths), logger_cpu / wall, sims_cpu / wall


def sixteen_libraries(setup, seconds):
    """The library alone on each of the 16 devices at once (no logger):
    what the machine gives 16 devices' exchanges."""
    ports = list(range(10, 26))
    for p in ports:
        setup.sim(p)
    procs = [subprocess.Popen([setup.sweep_rate, str(p), str(seconds), "2"],
                              env=setup.env, stdout=subprocess.PIPE,
                              text=True) for p in ports]
    return [json.loads(p.communicate()[0])["sweeps_per_s"] for p in procs]


def sixteen_devices(setup, fmt, extension, seconds, alone):
    """At full rate (each device's rate then depends on the CPU left for
    the 16 simulators), in one process and in a process each (what the one
    process costs beyond the machine), and at a fixed 200 sweeps a second
    each."""
    load = os.getloadavg()[0]
    rates, logger, sims = sixteen_rates(setup, fmt, extension, seconds, 0)
    print("%s, 16 devices at full rate, one process: rows/s per device min "
          "%.0f, median %.0f, of %.0f alone (worst %.3f, target >= 0.95); "
          "%.0f rows/s in all; CPU cores busy: logger %.1f, simulators %.1f, "
          "of %d (load average %.1f before)"
          % (fmt, min(rates), statistics.median(rates), alone,
             min(rates) / alone, sum(rates), logger, sims, os.cpu_count(),
             load))
    apart, logger, sims = sixteen_rates(setup, fmt, extension, seconds, 0,
                                        separate=True)
    print("%s, 16 devices at full rate, a process each: rows/s per device "
          "min %.0f, median %.0f (worst %.3f of alone); %.0f rows/s in all; "
          "one process / a process each %.3f; CPU cores busy: loggers %.1f, "
          "simulators %.1f"
          % (fmt, min(apart), statistics.median(apart), min(apart) / alone,
             sum(apart), sum(rates) / sum(apart), logger, sims))
    library = sixteen_libraries(setup, seconds)
    print("%s, the library alone on the 16 devices at once: sweeps/s per "
          "device min %.0f, median %.0f; %.0f in all; 16 devices logged in "
          "one process / the library alone %.3f"
          % (fmt, min(library), statistics.median(library), sum(library),
             sum(rates) / sum(library)))
    rates, _, _ = sixteen_rates(setup, fmt, extension, seconds, 0.005)
    print("%s, 16 devices at --interval 0.005: rows/s per device min %.1f, "
          "median %.1f, of 200 (worst %.3f, target >= 0.95)"
          % (fmt, min(rates), statistics.median(rates), min(rates) / 200))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rss-seconds", type=float, default=60)
    parser.add_argument("--only", choices=("rss", "sixteen"),
                        help="rss: only the RSS run; sixteen: only the 16 "
                        "devices (and the one device alone they compare "
                        "with)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        setup = Setup(args.build, tmp)
        try:
            for fmt, extension in FORMATS:
                if args.only == "rss":
                    rss(setup, fmt, extension, args.rss_seconds)
                    continue
                if args.only == "sixteen":
                    alone = full_rate(setup, fmt, extension, args.seconds)
                else:
                    alone = one_device(setup, fmt, extension, args.seconds,
                                       args.rss_seconds)
                sixteen_devices(setup, fmt, extension, args.seconds, alone)
        finally:
            setup.close()


if __name__ == "__main__":
    main()
