"""Tests of `tavix log` against tavix-sim, read back with Python's csv
module and h5py.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the
folder of simproc.py on PYTHONPATH.
"""

import csv
import datetime
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import h5py
import numpy

import same_numbers
from simproc import SimProcess
from sysfs_fixture import SysfsFixture

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")
EXIT_ERROR, EXIT_USAGE, EXIT_OPEN = 1, 2, 3

FIXED = ["utc_time [ISO 8601]", "monotonic [s]", "interval [s]",
         "seq [count]"]
AI0_CODE = 40000  # the simulator's channel 0 in these tests


def utc(time):
    """A CSV file's ISO text, or an HDF5 file's nanoseconds since 1970."""
    if not isinstance(time, str):
        return datetime.datetime.fromtimestamp(int(time) / 1e9,
                                               tz=datetime.timezone.utc)
    return datetime.datetime.strptime(time, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


def read_csv(path):
    """The rows of a log's CSV file as dictionaries, and its header."""
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        return list(reader), reader.fieldnames


class LogTestCase(unittest.TestCase):
    """A port folder, a simulated device as COM3 and a folder for logs."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.ports = os.path.join(tmp.name, "ports")
        self.out = os.path.join(tmp.name, "logs")
        os.mkdir(self.ports)
        os.mkdir(self.out)
        self.machine = SysfsFixture(os.path.join(tmp.name, "machine"))
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports,
                        **self.machine.env())

    def sim(self, port=3, *options, di=0xA5):
        s = SimProcess(SIM, self.ports, port, "--pad",
                       "--ain", "0=%d" % AI0_CODE, "--di", hex(di), *options)
        self.addCleanup(s.stop)
        return s

    def path(self, name):
        return os.path.join(self.out, name)

    def log(self, *args, timeout=60):
        return subprocess.run(
            [CLI, "log"] + [str(a) for a in args], env=self.env,
            stdin=subprocess.DEVNULL, capture_output=True, text=True,
            timeout=timeout)

    def start_log(self, *args, stderr=subprocess.PIPE):
        p = subprocess.Popen(
            [CLI, "log"] + [str(a) for a in args], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
            text=True)
        self.addCleanup(self.end, p)
        return p

    @staticmethod
    def end(p):
        if p.poll() is None:
            p.kill()
        p.communicate()

    def wait_for(self, what, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if what():
                return
            time.sleep(0.05)
        self.fail("not within %s s" % timeout)

    def millivolts(self, range_, code):
        r = subprocess.run([CLI, "adv", "--range", str(range_), str(code),
                            "--json"], capture_output=True, text=True)
        return json.loads(r.stdout)["millivolts"]


class ChannelFileTest(LogTestCase):
    """One channel file read by watch and by log: the same numbers."""

    def test_watch_and_log_give_the_same_values_in_the_files_units(self):
        # The device and file of same_numbers.py (its channel 0 is
        # AI0_CODE too), which the bridge's test compares with watch the
        # same way, and a noisy input that averages.
        self.sim(3, *same_numbers.SIM_OPTIONS,
                 *same_numbers.AVERAGED_SIM_OPTIONS)
        channels = self.path("channels.json")
        same_numbers.write_channels(channels, same_numbers.CHANNELS_AVERAGED)
        out = self.path("run.csv")
        r = self.log("--port", 3, "--channels", channels, "--interval", 0.02,
                     "--count", 3, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows, header = read_csv(out)
        self.assertEqual(header[len(FIXED):], [
            "level [%]", "level_error [text]", "temp [degC]",
            "temp_error [text]", "noisy [mV]", "noisy_error [text]",
            "noisy_min [mV]", "noisy_max [mV]"])
        shown = same_numbers.watch_values(CLI, self.env, 3, channels)
        self.assertEqual(shown["level"],
                         "%.2f" % (0.0125 * self.millivolts(1, AI0_CODE) - 25))
        for row in rows:
            self.assertEqual(row["level [%]"], shown["level"])
            self.assertEqual(row["temp [degC]"], shown["temp"])
            # The mean of eight noisy conversions lies inside their spread.
            low, mean, high = (float(row["noisy%s [mV]" % s])
                               for s in ("_min", "", "_max"))
            self.assertLess(low, mean)
            self.assertLess(mean, high)
        with open(out + ".json") as f:
            meta = json.load(f)
        self.assertEqual([c["name"] for c in meta["channels"]],
                         ["level", "temp", "noisy"])
        self.assertEqual(meta["channels"][2]["average"], 8)

    def test_named_digital_inputs_have_a_column_each_after_the_word(self):
        self.sim(3)  # digital inputs 0xA5: bits 0 and 2 set, 1 not
        channels = self.path("channels.json")
        with open(channels, "w") as f:
            json.dump({"inputs": [{"name": "level", "channel": 0,
                                   "range": 0}],
                       "digital_inputs": [{"name": "door", "bit": 0},
                                          {"name": "spare", "bit": 1},
                                          {"name": "pump_on", "bit": 2}]}, f)
        out = self.path("run.csv")
        r = self.log("--port", 3, "--channels", channels, "--di",
                     "--interval", 0.02, "--count", 2, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows, header = read_csv(out)
        self.assertEqual(header[len(FIXED) + 2:], [
            "di [bits]", "di_error [text]", "door [0/1]", "spare [0/1]",
            "pump_on [0/1]"])
        self.assertEqual({(r["door [0/1]"], r["spare [0/1]"],
                           r["pump_on [0/1]"]) for r in rows},
                         {("1", "0", "1")})
        with open(out + ".json") as f:
            meta = json.load(f)
        self.assertEqual(meta["digital_inputs"],
                         [{"name": "door", "bit": 0},
                          {"name": "spare", "bit": 1},
                          {"name": "pump_on", "bit": 2}])

    def test_a_bad_file_is_refused_before_anything_opens(self):
        channels = self.path("channels.json")
        out = self.path("run.csv")
        for text, message in [
                ('{"inputs": [{"name": "a", "channel": 0, "range": 0},'
                 ' {"name": "a", "channel": 1, "range": 0}]}',
                 "inputs[1].name: 'a' is used twice"),
                # Nothing to log: no column of raw codes labelled mV.
                ('{"inputs": [], "outputs": [{"name": "v", "channel": 0}]}',
                 "inputs: is empty: the log needs at least one input"),
                ('{"inputs": [{"name": "a", "channel": 0, "range": 0,'
                 ' "scale": {"gain": 1e400}}]}',
                 "inputs[0].scale.gain: is too large a number"),
                ('{"inputs": [{"name": "a", "channel": 0, "range": 0,'
                 ' "name": "b"}]}',
                 "inputs[0].name: is given twice")]:
            with self.subTest(text=text):
                with open(channels, "w") as f:
                    f.write(text)
                r = self.log("--port", 3, "--channels", channels, "-o", out)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(channels + ": " + message, r.stderr)
                self.assertFalse(os.path.exists(out))


class ColumnsTest(LogTestCase):
    def test_every_column_in_its_unit_and_failures_empty_with_their_error(self):
        # Channel 20 does not exist on a 16-channel device: refused.
        self.sim()
        out = self.path("run.csv")
        r = self.log("--port", 3, "-c", "0:1", "-c", "0x1", "-c", "20",
                     "--di", "--interval", 0.02, "--count", 10, "-o", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows, header = read_csv(out)
        self.assertEqual(header, FIXED + [
            "ai0 [mV]", "ai0_error [text]", "ai1 [code]", "ai1_error [text]",
            "ai20 [code]", "ai20_error [text]", "di [bits]",
            "di_error [text]"])
        self.assertEqual(len(rows), 10)
        for row in rows:
            self.assertAlmostEqual(float(row["ai0 [mV]"]),
                                   self.millivolts(1, AI0_CODE), places=3)
            self.assertEqual(row["ai1 [code]"], str(0x8000))
            self.assertEqual(row["ai20 [code]"], "")
            self.assertEqual(row["ai20_error [text]"], "refused")
            self.assertEqual(row["di [bits]"], str(0xA5))
            self.assertEqual(row["ai0_error [text]"] + row["di_error [text]"],
                             "")
        meta = json.load(open(out + ".json"))
        self.assertEqual(meta["device"], "COM3")
        self.assertEqual(meta["device_id"], 1)
        self.assertEqual(meta["info_word"], 0x100)
        self.assertTrue(meta["finished"])
        self.assertEqual([c["unit"] for c in meta["columns"]][4:6],
                         ["mV", "text"])
        self.assertRegex(meta["tool_version"], r"^\d+\.\d+\.\d+$")
        self.assertEqual(meta["jitter"]["intervals"], 9)

    def test_hdf5_holds_the_same_columns_units_and_metadata(self):
        self.sim()
        out = self.path("run.h5")
        r = self.log("--port", 3, "-c", "0:1", "-c", "20", "--di",
                     "--interval", 0.02, "--count", 10, "-o", out,
                     "--format", "hdf5")
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(out, "r") as f:
            group = f["COM3"]
            rows = group["rows"]
            self.assertEqual(rows.shape, (10,))
            self.assertEqual(
                dict(zip(rows.dtype.names, rows.attrs["units"])),
                {"utc_time": "ns since 1970-01-01T00:00:00Z",
                 "monotonic": "s", "interval": "s",
                 "seq": "count", "ai0": "mV", "ai0_error": "text",
                 "ai20": "code", "ai20_error": "text", "di": "bits",
                 "di_error": "text"})
            self.assertEqual(list(rows["seq"]), list(range(10)))
            self.assertTrue(numpy.allclose(rows["ai0"],
                                           self.millivolts(1, AI0_CODE)))
            self.assertTrue(numpy.isnan(rows["ai20"]).all())
            self.assertEqual(set(rows["ai20_error"]), {b"refused"})
            # Times a reader computes with: int64 nanoseconds, the same
            # instant as the UTC text of the CSV, a millisecond apart at
            # 0.02 s; a code input has no range, not an invented one.
            self.assertEqual(rows.dtype["utc_time"], numpy.int64)
            # Steps in seconds: increasing, and 0.02 s typically (one sweep
            # may follow a slow one at once on a loaded machine).
            steps = numpy.diff(rows["utc_time"]) / 1e9
            self.assertTrue((steps > 0).all(), steps)
            self.assertAlmostEqual(float(numpy.median(steps)), 0.02,
                                   delta=0.01, msg=steps)
            start = utc(group.attrs["start_utc"])
            first = utc(rows["utc_time"][0])
            self.assertLess(abs((first - start).total_seconds()), 5)
            self.assertEqual(
                [c["range"] for c in json.loads(group.attrs["channels"])],
                [1, None])
            self.assertEqual(group["gaps"].dtype["start_utc"], numpy.int64)
            self.assertTrue(numpy.isnan(rows["interval"][0]))
            self.assertEqual(group.attrs["device_id"], 1)
            self.assertEqual(group.attrs["device"], "COM3")
            utc(group.attrs["start_utc"])
            self.assertEqual(group["jitter"][0]["intervals"], 9)
            self.assertEqual(group["gaps"].shape, (0,))
            chunks = rows.chunks
            self.assertIsNotNone(chunks)
            # Written in place at each flush (docs/log.md).
            self.assertIsNone(rows.compression)


class TimingTest(LogTestCase):
    def test_rows_at_the_interval_with_true_utc_and_monotonic_times(self):
        self.sim()
        out = self.path("run.csv")
        before = datetime.datetime.now(datetime.timezone.utc)
        r = self.log("--port", 3, "--interval", 0.05, "--duration", "2s",
                     "-o", out)
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(r.returncode, 0, r.stderr)
        rows, _ = read_csv(out)
        # 40 sweeps in 2 s (from 0 to 1.95 s); a loaded machine may take
        # some late, never one at or after the end.
        self.assertGreaterEqual(len(rows), 25)
        self.assertLessEqual(len(rows), 40)
        times = [utc(row["utc_time [ISO 8601]"]) for row in rows]
        mono = [float(row["monotonic [s]"]) for row in rows]
        self.assertLessEqual(before, times[0])
        self.assertLessEqual(times[-1], after)
        self.assertLess(mono[0], 1.5)
        self.assertLess(mono[-1], 2.0)
        self.assertEqual(rows[0]["interval [s]"], "")
        self.assertEqual([int(row["seq [count]"]) for row in rows],
                         list(range(len(rows))))
        for i in range(1, len(rows)):
            step = mono[i] - mono[i - 1]
            self.assertAlmostEqual(float(rows[i]["interval [s]"]), step,
                                   places=5)
            self.assertAlmostEqual((times[i] - times[i - 1]).total_seconds(),
                                   step, places=5)
        # The sweeps keep to a grid: 40 ms to 60 ms apart in the median.
        steps = sorted(mono[i] - mono[i - 1] for i in range(1, len(mono)))
        self.assertLess(abs(steps[len(steps) // 2] - 0.05), 0.01)
        self.assertIn("jitter: median", r.stdout)
        self.assertIn(out, r.stdout)

    def test_the_first_rows_reach_the_file_within_two_seconds(self):
        self.sim()
        out = self.path("run.csv")
        p = self.start_log("--port", 3, "--interval", 0.01, "-o", out)
        start = time.monotonic()
        self.wait_for(lambda: os.path.exists(out)
                      and len(open(out).readlines()) > 1, timeout=10)
        self.assertLess(time.monotonic() - start, 2.5)
        p.send_signal(signal.SIGINT)
        stdout, _ = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertIn("COM3: ", stdout)
        self.assertTrue(json.load(open(out + ".json"))["finished"])


class ReaderGoneTest(LogTestCase):
    def test_a_summary_nobody_reads_is_a_failed_write_not_a_signal(self):
        # As `tavix log ... | head -1` once head has gone: the summary's
        # write fails, as the exit status says (1, never a signal); the
        # files are whole.
        self.sim()
        out = self.path("run.csv")
        r, w = os.pipe()
        os.close(r)
        try:
            p = subprocess.run(
                [CLI, "log", "--port", "3", "--interval", "0.05",
                 "--duration", "1s", "-o", out], env=self.env,
                stdin=subprocess.DEVNULL, stdout=w, stderr=w, timeout=60)
        finally:
            os.close(w)
        self.assertEqual(p.returncode, 1)
        rows, _ = read_csv(out)
        self.assertGreater(len(rows), 5)
        with open(out) as f:
            self.assertTrue(f.read().endswith("\n"))


class RotationTest(LogTestCase):
    def check_sequence(self, files):
        seqs = []
        for name in files:
            rows, header = read_csv(self.path(name))
            self.assertEqual(header[:4], FIXED)
            seqs += [int(r["seq [count]"]) for r in rows]
        self.assertEqual(seqs, list(range(len(seqs))))
        return seqs

    def test_by_size_no_row_lost_or_doubled_and_every_file_with_header(self):
        self.sim()
        r = self.log("--port", 3, "--interval", 0.005, "--count", 300,
                     "--rotate", "2KB", "-o", self.path("run.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        files = sorted((f for f in os.listdir(self.out) if f.endswith(".csv")),
                       key=lambda f: (f[:24], len(f), f))
        self.assertGreater(len(files), 3)
        for name in files:
            self.assertRegex(name, r"^run-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ"
                                   r"(_\d+)?\.csv$")
            self.assertLessEqual(os.path.getsize(self.path(name)), 2000)
            self.assertTrue(os.path.exists(self.path(name + ".json")))
        self.assertEqual(len(self.check_sequence(files)), 300)

    def test_append_with_rotation_is_refused(self):
        r = self.log("--port", 3, "--rotate", "1h", "--append", "-o",
                     self.path("run.csv"))
        self.assertEqual(r.returncode, EXIT_USAGE)
        self.assertIn("--append", r.stderr)
        for bad in ("7min", "10kb", "1h30"):
            r = self.log("--port", 3, "--rotate", bad, "-o",
                         self.path("run.csv"))
            self.assertEqual(r.returncode, EXIT_USAGE, bad)
            self.assertIn("--rotate: '%s'" % bad, r.stderr)
        self.assertEqual(os.listdir(self.out), [])


class CrashTest(LogTestCase):
    def run_and_kill(self, out, *options):
        p = self.start_log("--port", 3, "--interval", 0.01, "-o", out,
                           *options)
        self.wait_for(lambda: os.path.exists(out)
                      and os.path.getsize(out) > 4096)
        time.sleep(1.5)
        p.kill()
        killed = time.monotonic()
        p.communicate()
        return killed

    def test_csv_after_kill_holds_whole_lines_up_to_a_second_before(self):
        self.sim()
        out = self.path("run.csv")
        started = time.monotonic()
        killed = self.run_and_kill(out)
        text = open(out).read()
        self.assertTrue(text.endswith("\n"))
        rows, header = read_csv(out)
        self.assertEqual(len(header), 6)
        for row in rows:
            self.assertEqual(len(row), 6)
            self.assertNotIn(None, row.values())
        # Rows up to one second before the kill are there.
        self.assertGreater(float(rows[-1]["monotonic [s]"]),
                           killed - started - 1.0 - 3.0)  # start-up slack
        last = utc(rows[-1]["utc_time [ISO 8601]"])
        lag = datetime.datetime.now(datetime.timezone.utc) - last
        self.assertLess(lag.total_seconds(),
                        time.monotonic() - killed + 1.0)
        # --append continues it under its one header.
        r = self.log("--port", 3, "--interval", 0.01, "--count", 5, "-o",
                     out, "--append")
        self.assertEqual(r.returncode, 0, r.stderr)
        more, _ = read_csv(out)
        self.assertEqual(more[:len(rows)], rows)
        self.assertEqual([int(r["seq [count]"]) for r in more],
                         list(range(len(more))))
        self.assertEqual(open(out).read().count("utc_time"), 1)

    def test_hdf5_read_with_swmr_while_written_and_after_kill(self):
        self.sim()
        out = self.path("run.h5")
        p = self.start_log("--port", 3, "--interval", 0.01, "-o", out,
                           "--format", "hdf5")
        self.wait_for(lambda: os.path.exists(out)
                      and os.path.getsize(out) > 0)
        time.sleep(1.0)
        with h5py.File(out, "r", swmr=True) as f:
            rows = f["COM3/rows"]
            first = rows.shape[0]
            self.assertGreater(first, 0)
            time.sleep(1.5)
            rows.refresh()
            self.assertGreater(rows.shape[0], first)
            self.assertEqual(list(rows["seq"]), list(range(rows.shape[0])))
        p.kill()
        killed = datetime.datetime.now(datetime.timezone.utc)
        p.communicate()
        with h5py.File(out, "r", swmr=True) as f:
            rows = f["COM3/rows"]
            self.assertGreater(rows.shape[0], first)
            last = utc(rows["utc_time"][-1])
            self.assertLess((killed - last).total_seconds(), 1.0)
            self.assertEqual(list(rows["seq"]), list(range(rows.shape[0])))
            kept = rows.shape[0]
        # The refused append gives the recovery; after it every row reads
        # plainly and the append continues the file.
        r = self.log("--port", 3, "--count", 5, "-o", out, "--format",
                     "hdf5", "--append")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        advice = re.search(r"after a crash, (h5clear [^)]*) makes it whole",
                           r.stderr)
        self.assertIsNotNone(advice, r.stderr)
        subprocess.run(advice.group(1).split(), check=True,
                       capture_output=True)
        with h5py.File(out, "r") as f:
            rows = f["COM3/rows"]
            self.assertEqual(list(rows["seq"]), list(range(kept)))
        r = self.log("--port", 3, "--count", 5, "-o", out, "--format",
                     "hdf5", "--append")
        self.assertEqual(r.returncode, 0, r.stderr)
        with h5py.File(out, "r") as f:
            self.assertEqual(list(f["COM3/rows"]["seq"]),
                             list(range(kept + 5)))


class RefusalTest(LogTestCase):
    def test_an_existing_file_is_left_alone_without_append(self):
        for name in ("run.csv", "run.h5"):
            out = self.path(name)
            with open(out, "w") as f:
                f.write("precious\n")
            r = self.log("--port", 3, "-o", out, "--format",
                         "csv" if name.endswith("csv") else "hdf5")
            self.assertEqual(r.returncode, EXIT_ERROR)
            self.assertIn(out + " exists", r.stderr)
            self.assertIn("--append", r.stderr)
            self.assertEqual(open(out).read(), "precious\n")
            # Continuing a file of other columns is refused as well.
            r = self.log("--port", 3, "-o", out, "--append", "--format",
                         "csv" if name.endswith("csv") else "hdf5")
            self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
            self.assertEqual(open(out).read(), "precious\n")

    def test_a_missing_folder_is_named(self):
        out = self.path("nowhere/run.csv")
        r = self.log("--port", 3, "-o", out)
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn("the folder %s does not exist" % self.path("nowhere"),
                      r.stderr)

    def test_command_line_mistakes(self):
        for args in (["-o", "x.csv"],
                     ["--port", 3, "-c", "1:9", "-o", "x.csv"],
                     ["--port", 3, "-c", "1", "-c", "1:2", "-o", "x.csv"],
                     ["--port", 3, "--duration", "soon", "-o", "x.csv"],
                     ["--port", 3, "--duration", 5, "--count", 5, "-o",
                      "x.csv"],
                     ["--port", 3, "--format", "xls", "-o", "x.csv"]):
            r = self.log(*args)
            self.assertEqual(r.returncode, EXIT_USAGE, args)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                     "mounting a small tmpfs needs root")
class DiskFullTest(LogTestCase):
    """A 64 KiB tmpfs in a mount namespace of the logger's own, gone with
    it."""

    def log_on_small_disk(self, name, size, *options):
        disk = self.path("disk")
        os.mkdir(disk)
        out = os.path.join(disk, name)
        script = ('mount -t tmpfs -o size=%s tavix-log-test "$1" && '
                  'shift && "$@"; status=$?; '
                  'cp -a "$DISK"/. "$COPY"/ 2>/dev/null; exit $status') % size
        copy = self.path("copy")
        os.mkdir(copy)
        env = dict(self.env, DISK=disk, COPY=copy)
        suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "hdf5_full_disk.supp")
        env["LSAN_OPTIONS"] = ":".join(
            filter(None, [env.get("LSAN_OPTIONS"),
                          "suppressions=" + suppressions]))
        r = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             script, "sh", disk, CLI, "log", "--port", "3", "--interval",
             "0", "-c", "0", "-c", "1", "-c", "2", "-o", out] + list(options),
            env=env, stdin=subprocess.DEVNULL, capture_output=True,
            text=True, timeout=120)
        return r, os.path.join(copy, name)

    def test_csv_full_disk_says_so_and_keeps_whole_rows(self):
        self.sim()
        r, copy = self.log_on_small_disk("run.csv", "64k")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        self.assertIn("the disk is full", r.stderr)
        text = open(copy).read()
        self.assertTrue(text.endswith("\n"))
        rows, header = read_csv(copy)
        self.assertGreater(len(rows), 100)
        self.assertEqual([int(r["seq [count]"]) for r in rows],
                         list(range(len(rows))))
        for row in rows:
            self.assertNotIn(None, row.values())

    def test_hdf5_full_disk_says_so_and_the_file_still_opens(self):
        # A flush at full rate is a few hundred kB of uncompressed rows: the
        # disk fills after a few flushes.
        self.sim(3, "--ain", "all=noise")
        r, copy = self.log_on_small_disk("run.h5", "1m", "--format", "hdf5")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        self.assertIn("the disk is full", r.stderr)
        with h5py.File(copy, "r", swmr=True) as f:
            rows = f["COM3/rows"]
            self.assertGreater(rows.shape[0], 0)
            self.assertEqual(list(rows["seq"]), list(range(rows.shape[0])))


class DevicesTest(LogTestCase):
    def test_a_device_that_never_answers_fails_the_run_and_says_why(self):
        # No device on port 40: what the user meets with a wrong port.
        out = self.path("run.csv")
        r = self.log("--port", 40, "--duration", 1.5, "-o", out)
        self.assertEqual(r.returncode, EXIT_OPEN, r.stdout + r.stderr)
        self.assertIn("no sample was read", r.stderr)
        self.assertIn("0 rows", r.stdout)
        # The whole run is one gap, from its start.
        meta = json.load(open(out + ".json"))
        self.assertEqual(len(meta["gaps"]), 1, meta)
        self.assertEqual(meta["gaps"][0]["start_monotonic"], 0)
        self.assertGreater(meta["gaps"][0]["end_monotonic"], 1.0)

    def test_a_gap_record_where_the_device_was_gone(self):
        device = self.sim()
        out = self.path("run.csv")
        p = self.start_log("--port", 3, "--interval", 0.02, "-o", out)
        self.wait_for(lambda: os.path.exists(out)
                      and len(open(out).readlines()) > 20)
        # Unplugged (the link and the terminal go), power-cycled, plugged
        # in again, by the simulator's signals.
        device._proc.send_signal(signal.SIGUSR1)
        time.sleep(1.5)
        device._proc.send_signal(signal.SIGHUP)
        device._proc.send_signal(signal.SIGUSR2)
        self.wait_for(lambda: json.load(open(out + ".json"))["gaps"])
        time.sleep(0.5)
        p.send_signal(signal.SIGTERM)
        stdout, _ = p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0)
        meta = json.load(open(out + ".json"))
        gap = meta["gaps"][0]
        self.assertIn("disconnected", gap["reason"])
        self.assertGreater(gap["end_monotonic"] - gap["start_monotonic"], 1.0)
        # The service's events as it reported them; this log commanded no
        # outputs, so none were restored.
        self.assertEqual([e["kind"] for e in meta["events"]],
                         ["disconnected", "reconnected"])
        self.assertEqual(gap["reason"],
                         "disconnected: " + meta["events"][0]["detail"])
        rows, _ = read_csv(out)
        mono = [float(r["monotonic [s]"]) for r in rows]
        inside = [t for t in mono  # CSV times are in microseconds
                  if gap["start_monotonic"] + 1e-6 < t
                  < gap["end_monotonic"] - 1e-6]
        self.assertEqual(inside, [])  # no rows for the gap
        # The gap ends at the first row after it (CSV: in microseconds).
        self.assertLess(min(abs(t - gap["end_monotonic"]) for t in mono),
                        1e-6)
        self.assertIn("1 gaps", stdout)

    def test_one_file_per_device_named_after_its_label(self):
        self.sim(3)
        self.sim(4, di=0x0F)
        r = self.log("--port", 3, "--port", 4, "--di", "--interval", 0.02,
                     "--count", 5, "-o", self.path("run.csv"))
        self.assertEqual(r.returncode, 0, r.stderr)
        for port, bits in ((3, 0xA5), (4, 0x0F)):
            rows, _ = read_csv(self.path("run-COM%d.csv" % port))
            self.assertEqual(len(rows), 5)
            self.assertEqual({r["di [bits]"] for r in rows}, {str(bits)})


class AlarmTest(LogTestCase):
    """The channel file's alarms, each change an event beside the rows."""

    def write_channels(self):
        limit = self.millivolts(0, 30000)
        channels = self.path("alarms.json")
        with open(channels, "w") as f:
            json.dump({
                "inputs": [{"name": "level", "channel": 1, "range": 0,
                            "alarms": [{"name": "level_high", "above": limit,
                                        "severity": "high"}]}],
                "digital_inputs": [{"name": "door", "bit": 0, "alarm": {
                    "name": "door_open", "when": 1}}]}, f)
        return channels

    def test_each_alarm_change_is_an_event_record_in_csv_and_hdf5(self):
        # Over the limit for 300 ms of every 700 ms; bit 0 of 0xA5 is set.
        self.sim(3, "--ain", "1=pulse:700:10000:50000:300")
        channels = self.write_channels()
        for fmt in ("csv", "hdf5"):
            out = self.path("run." + ("h5" if fmt == "hdf5" else fmt))
            r = self.log("--port", 3, "--channels", channels, "--di",
                         "--interval", 0.01, "--duration", 2.5, "-o", out,
                         "--format", fmt)
            self.assertEqual(r.returncode, 0, r.stderr)
            if fmt == "csv":
                with open(out + ".json") as f:
                    events = json.load(f)["events"]
                rows, _ = read_csv(out)
                first = float(rows[0]["monotonic [s]"])
            else:
                with h5py.File(out, "r") as f:
                    events = [{k: (v.decode() if isinstance(v, bytes) else v)
                               for k, v in zip(e.dtype.names, e)}
                              for e in f["COM3"]["events"][()]]
                    first = float(f["COM3"]["rows"]["monotonic"][0])
            alarms = [e for e in events if e["kind"] == "alarm"]
            level = [e["detail"].split(",")[0] for e in alarms
                     if e["detail"].startswith("level_high")]
            # Raised at each pulse, cleared after it: at least three
            # pulses in 2.5 s, never two raises without a clear between.
            raises = level.count("level_high (high): active")
            self.assertGreaterEqual(raises, 3, level)
            for a, b in zip(level, level[1:]):
                self.assertNotEqual(a, b, level)
            door = [e["detail"] for e in alarms
                    if e["detail"].startswith("door_open")]
            self.assertEqual(door[-1], "door_open (medium): active, door 1, "
                             "alarm when 1", door)
            for e in alarms:
                utc(e["utc"])
                self.assertGreater(e["monotonic"], first - 1)

    def test_a_bad_alarm_is_refused_with_the_place_and_why(self):
        channels = self.path("bad.json")
        with open(channels, "w") as f:
            json.dump({"inputs": [{"name": "a", "channel": 0, "range": 0,
                                   "alarms": [{"name": "x", "above": 1,
                                               "below": 0}]}]}, f)
        r = self.log("--port", 3, "--channels", channels, "-o",
                     self.path("run.csv"))
        self.assertEqual(r.returncode, EXIT_USAGE)
        self.assertIn(channels + ": inputs[0].alarms[0]: needs exactly one "
                      "of 'above' and 'below'", r.stderr)


class TerminalTest(LogTestCase):
    def test_status_line_only_on_a_terminal(self):
        self.sim()
        master, slave = pty.openpty()
        p = subprocess.Popen(
            [CLI, "log", "--port", "3", "--interval", "0.02", "--duration",
             "1.5", "-o", self.path("a.csv")], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        p.communicate(timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\r\x1b[KCOM3: ", shown)
        self.assertIn(b" rows, ", shown)
        r = self.log("--port", 3, "--interval", 0.02, "--duration", 1,
                     "-o", self.path("b.csv"))
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "")


if __name__ == "__main__":
    unittest.main()
