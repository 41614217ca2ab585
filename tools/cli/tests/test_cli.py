"""Tests of the tavix command-line tool against tavix-sim.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the folder
of simproc.py on PYTHONPATH.
"""

import csv
import datetime
import importlib.util
import io
import signal
import socket
import json
import os
import pty
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from simproc import SimProcess
from sysfs_fixture import SysfsFixture

# The words messages name operations with, as the Python binding has them
# (read from its file alone: no library is loaded).
_spec = importlib.util.spec_from_file_location(
    "tavix_errors", os.path.join(os.path.dirname(__file__), "..", "..", "..",
                                 "python", "tavix", "_errors.py"))
ERRORS = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ERRORS)

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

EXIT_ERROR = 1
EXIT_USAGE, EXIT_OPEN, EXIT_NO_REPLY, EXIT_REFUSED, EXIT_NOT_FOUND = 2, 3, 4, 5, 6
EXIT_INTERRUPTED = 130


def utc_time(text):
    """A time as tavix log and watch write it: ISO 8601, UTC, microseconds."""
    return datetime.datetime.strptime(
        text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)


ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

DEVICE_ID = 0x1234
INFO_WORD = 0x0456
DIGITAL_INPUTS = 0x00A5


class CliTestCase(unittest.TestCase):
    """A link folder in TAVIX_PORT_DIR and a TMPDIR of its own per test."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = os.path.join(tmp.name, "ports")
        self.tmpdir = os.path.join(tmp.name, "tmp")
        os.mkdir(self.dir)
        os.mkdir(self.tmpdir)
        # A machine of its own without serial ports, so that no port of the
        # real one is listed or scanned.
        self.machine = SysfsFixture(os.path.join(tmp.name, "machine"))
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.dir, TMPDIR=self.tmpdir,
                        **self.machine.env())

    def start_sim(self, port, *options):
        sim = SimProcess(SIM, self.dir, port, "--pad", *options)
        self.addCleanup(sim.stop)
        return sim

    def tavix(self, *args, stderr=subprocess.PIPE):
        return subprocess.run(
            [CLI] + [str(a) for a in args], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
            text=True, timeout=120)

    def tavix_on_terminal(self, *args):
        """Runs the tool with its standard error on a terminal; returns the
        run and what the terminal showed."""
        master, slave = pty.openpty()
        try:
            r = self.tavix(*args, stderr=slave)
            os.close(slave)
            slave = -1
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO: the tool's end is closed
                    break
                if not chunk:
                    break
                shown += chunk
        finally:
            if slave >= 0:
                os.close(slave)
            os.close(master)
        return r, shown.decode()

    def ok(self, *args):
        r = self.tavix(*args)
        self.assertEqual(r.returncode, 0, "%s: %s" % (args, r.stderr))
        return r.stdout

    def json_of(self, *args):
        return json.loads(self.ok(*args, "--json"))


class DeviceCommandsTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.start_sim(
            3, "--id", DEVICE_ID, "--info", INFO_WORD, "--di", DIGITAL_INPUTS,
            "--ain=0=0x8000", "--ain=2=0xFFFF", "--ain=3=0")

    def test_info(self):
        self.assertEqual(self.json_of("info", "-p", 3),
                         {"device_id": DEVICE_ID, "info_word": INFO_WORD})
        text = self.ok("info", "--port", "3")
        self.assertIn("device id  4660 (0x1234)", text)
        self.assertIn("info word  1110 (0x0456)", text)

    def test_ad_codes_and_millivolts(self):
        cases = [  # channel, range, code, millivolts
            (0, 0, 0x8000, 2500.038147554742),
            (2, 3, 0xFFFF, 10000.0),
            (3, 2, 0, -4999.847412109375),
        ]
        for channel, range_, code, mv in cases:
            with self.subTest(channel=channel, range_=range_):
                self.assertEqual(
                    self.json_of("ad", "-p", 3, "-c", channel),
                    {"channel": channel, "code": code})
                got = self.json_of("ad", "-p", 3, "-c", channel, "-r", range_)
                self.assertEqual(got["code"], code)
                self.assertEqual(got["range"], range_)
                self.assertAlmostEqual(got["millivolts"], mv, places=9)
                text = self.ok("ad", "-p", 3, "-c", channel, "-r", range_)
                self.assertIn("code %d (0x%04X)" % (code, code), text)
                self.assertIn("%.3f mV" % mv, text)

    def test_analog_output_round_trip(self):
        self.assertEqual(self.json_of("da", "-p", 3, "-c", 1, 1234),
                         {"channel": 1, "value": 1234})
        self.assertEqual(self.json_of("rda", "-p", 3, "-c", 1),
                         {"channel": 1, "value": 1234})
        self.assertIn("analog output 1: 1234 (0x04D2)",
                      self.ok("rda", "-p", 3, "-c", 1))
        # Loaded values show after the update only.
        self.ok("da-load", "-p", 3, "-c", 1, "0x0FFF")
        self.assertEqual(self.json_of("rda", "-p", 3, "-c", 1)["value"], 1234)
        self.assertEqual(self.json_of("da-update", "-p", 3), {"ok": True})
        self.assertEqual(self.json_of("rda", "-p", 3, "-c", 1)["value"], 0x0FFF)

    def test_digital_io(self):
        self.assertEqual(self.json_of("di", "-p", 3), {"value": DIGITAL_INPUTS})
        self.assertIn("0x00A5 (0000_0000_1010_0101)", self.ok("di", "-p", 3))
        for value in (0x00, 0x5A, 0xFF):
            with self.subTest(value=value):
                self.assertEqual(self.json_of("do", "-p", 3, value),
                                 {"value": value})
                self.assertEqual(self.json_of("rdo", "-p", 3), {"value": value})

    def test_do_sets_and_clears_single_bits(self):
        self.ok("do", "-p", 3, 0x81)
        # From the read-back: bit 0 stays, 7 goes, 1 and 2 come.
        self.assertEqual(
            self.json_of("do", "-p", 3, "--set", 1, "--set", 2, "--clear", 7),
            {"value": 0x07, "previous": 0x81})
        self.assertEqual(self.json_of("rdo", "-p", 3), {"value": 0x07})
        self.assertIn("digital outputs set to 0x0F (0000_1111), were 0x07",
                      self.ok("do", "-p", 3, "--set", "3,0x0"))
        cases = [  # arguments, words in the message
            (["--set", 8], "bit 8 is not a digital output (they are bits 0 "
             "to 7)"),
            (["--clear", "0x10"], "bit 16 is not a digital output"),
            (["--clear", "-1"], "bit -1 is not a digital output (they are "
             "bits 0 to 7)"),
            (["--set", "x"], "'x' is not a number"),
            (["--set", 1, "--clear", 1], "bit 1 is both in --set and in "
             "--clear"),
            (["--set", 1, 5], "excludes"),
            ([], "VALUE, or --set/--clear BIT"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = self.tavix("do", "-p", 3, *args)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(words, r.stderr)
        self.assertEqual(self.json_of("rdo", "-p", 3), {"value": 0x0F})

    def test_eeprom_write_read_and_dump(self):
        words = {0x10: 0xBEEF, 0x11: 0, 0x13: 42}
        for address, value in words.items():
            self.ok("eeprom", "write", "-p", 3, address, value)
        for address, value in words.items():
            with self.subTest(address=address):
                self.assertEqual(
                    self.json_of("eeprom", "read", "-p", 3, address),
                    {"address": address, "value": value})
        # Read and dump show addresses alike: decimal, or hex with --hex.
        self.assertIn("EEPROM word 16: 48879 (0xBEEF)",
                      self.ok("eeprom", "read", "-p", 3, "0x10"))
        self.assertIn("EEPROM word 0x0010: 0xBEEF",
                      self.ok("eeprom", "read", "-p", 3, 16, "--hex"))
        # Write shows them as read does.
        self.assertEqual(self.ok("eeprom", "write", "-p", 3, 0x14, 0xBEEF),
                         "EEPROM word 20 set to 48879 (0xBEEF)\n")
        self.assertEqual(
            self.ok("eeprom", "write", "-p", 3, 0x14, 0, "--hex"),
            "EEPROM word 0x0014 set to 0x0000\n")
        self.assertEqual(
            self.ok("eeprom", "dump", "-p", 3, "-a", 16, "-n", 2, "--hex"),
            "address,value\n0x0010,0xBEEF\n0x0011,0x0000\n")
        rows = list(csv.DictReader(io.StringIO(
            self.ok("eeprom", "dump", "-p", 3, "--start", 0x10, "-n", 4))))
        want = {0x10: 0xBEEF, 0x11: 0, 0x12: 0xFFFF, 0x13: 42}
        self.assertEqual({int(r["address"]): int(r["value"]) for r in rows},
                         want)
        self.assertEqual([int(r["address"]) for r in rows], sorted(want))
        dumped = self.json_of("eeprom", "dump", "-p", 3, "-a", 0x12, "-n", 2)
        self.assertEqual(dumped, [{"address": 0x12, "value": 0xFFFF},
                                  {"address": 0x13, "value": 42}])

    def write_file(self, name, text):
        path = os.path.join(self.tmpdir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_eeprom_load_writes_back_a_dump(self):
        self.ok("eeprom", "write", "-p", 3, 0x21, 42)
        dumped = self.write_file("dump.csv", self.ok(
            "eeprom", "dump", "-p", 3, "-a", 0x20, "-n", 3, "--hex"))
        self.ok("eeprom", "write", "-p", 3, 0x21, 7)
        self.assertEqual(
            self.json_of("eeprom", "load", "-p", 3, dumped),
            {"file": dumped, "written": 3, "differ": []})
        self.assertEqual(self.json_of("eeprom", "read", "-p", 3, 0x21)["value"],
                         42)
        # Refused whole, with the file's line and why, before anything is
        # written (the first row of each would write address 0x30).
        first = "address,value\n0x30,1\n"
        cases = [  # contents, words in the message
            ("adress,value\n0x30,1\n", "bad.csv:1: the header must be "
             "'address,value'"),
            ("", "bad.csv: empty"),
            ("address,value\n", "bad.csv: holds no words"),
            (first + "\n0x31,x\n", "bad.csv:4: value: 'x' is not a number"),
            (first + "0x10000,1\n", "bad.csv:3: address: 65536 is out of "
             "range 0..65535"),
            (first + "5,65536\n", "bad.csv:3: value: 65536 is out of range"),
            (first + "0x31\n", "bad.csv:3: a row is two numbers"),
            (first + "1,2,3\n", "bad.csv:3: a row is two numbers"),
            (first + "48,2\n", "bad.csv:3: address 48 is given twice (line "
             "2 gives it too)"),
            (first + "1," + "0" * 70 + "\n", "bad.csv:3: the line is longer "
             "than 64 characters"),
            (first + "\n" * 4500000, "bad.csv: longer than the 65536 rows "
             "an EEPROM has"),
        ]
        for text, words in cases:
            with self.subTest(words=words):
                path = self.write_file("bad.csv", text)
                r = self.tavix("eeprom", "load", "-p", 3, path)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(os.path.join(self.tmpdir, words), r.stderr)
        self.assertEqual(self.json_of("eeprom", "read", "-p", 3, 0x30)["value"],
                         0xFFFF)
        r = self.tavix("eeprom", "load", "-p", 3,
                       os.path.join(self.tmpdir, "none.csv"))
        self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
        self.assertIn("none.csv: cannot read it", r.stderr)

    def test_eeprom_load_reports_the_words_that_read_back_otherwise(self):
        # The first read-back answers 0x1234 (a valid reply of its own).
        self.start_sim(4, "--fault", "garbage=04341200004A,cmd=0xF0,times=1")
        words = self.write_file("words.csv", "address,value\n16,0xBEEF\n"
                                "17,5\n")
        r = self.tavix("eeprom", "load", "-p", 4, words, "--hex")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        self.assertEqual(r.stdout,
                         "EEPROM word 0x0010: wanted 0xBEEF, read 0x1234\n")
        self.assertIn("1 of 2 words read back from port 4", r.stderr)
        self.start_sim(5, "--fault", "garbage=04341200004A,cmd=0xF0,times=1")
        r = self.tavix("eeprom", "load", "-p", 5, words, "--json")
        self.assertEqual(r.returncode, EXIT_ERROR, r.stderr)
        got = json.loads(r.stdout)
        self.assertEqual((got["written"], got["differ"]),
                         (2, [{"address": 16, "wanted": 0xBEEF,
                               "read": 0x1234}]))

    def test_analog_output_in_millivolts_and_the_files_unit(self):
        channels = self.write_file("channels.json", json.dumps({"outputs": [
            {"name": "valve", "channel": 1, "unit": "%",
             "scale": {"gain": 0.0015259}},
            {"name": "heater", "channel": 2, "setting": 3, "unit": "V",
             "scale": {"gain": 0.0001, "offset": -1}},
            {"name": "raw", "channel": 4}]}))
        cases = [  # arguments, channel, raw value
            (["--output", "valve", "--value", 50, "--unit", "%"], 1, 32768),
            (["-c", 1, "--value", 50], 1, 32768),
            (["--output", "heater", "--value", 2.5], 2, 35000),
            (["--output", "heater", "--mv", 2500], 2, 35000),
            (["--output", "heater", "--value", 500, "--unit", "mV"], 2, 15000),
            (["-c", 2, "--mv", -1000], 2, 0),
            (["--output", "raw", 77], 4, 77),
        ]
        for args, channel, raw in cases:
            with self.subTest(args=args):
                got = self.json_of("da", "-p", 3, "--channels", channels,
                                   *args)
                self.assertEqual((got["channel"], got["value"]),
                                 (channel, raw))
                self.assertEqual(
                    self.json_of("rda", "-p", 3, "-c", channel)["value"], raw)
        self.assertIn("analog output 2 (heater) loaded with 35000 (0x88B8) for "
                      "2500 mV; da-update applies it",
                      self.ok("da-load", "-p", 3, "--channels", channels,
                              "-c", 2, "--mv", 2500))
        refused = [  # arguments, words in the message
            (["--mv", 2500], "no millivolt scale"),
            (["--value", 1], "give --channels FILE"),
            (["--channels", channels, "-c", 1, "--mv", 1],
             "is in %, which mV does not convert into: give --value VALUE "
             "--unit %"),
            (["--channels", channels, "-c", 1, "--value", 101],
             "101 % is out of range for analog output 'valve' of " +
             channels + ": it takes 0 to 99.9999 %"),
            (["--channels", channels, "-c", 2, "--value", 6, "--unit", "V"],
             "6 V is out of range for analog output 'heater' of %s: it takes "
             "-1 to 5.5535 V" % channels),
            (["--channels", channels, "-c", 2, "--mv", -1001],
             "it takes -1000 to 5553.5 mV"),
            (["--channels", channels, "-c", 4, "--value", 1],
             "has no unit: it takes raw values"),
            (["--channels", channels, "-c", 9, "--value", 1],
             "names no analog output on channel 9; its outputs are: valve "
             "(channel 1), heater (channel 2), raw (channel 4)"),
            (["--channels", channels, "--mv", 1, "--value", 1], "excludes"),
            ([], "give the output's value once"),
        ]
        for args, words in refused:
            with self.subTest(args=args):
                r = self.tavix("da", "-p", 3, *args)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(words, r.stderr)

    def test_cal(self):
        self.assertEqual(self.json_of("cal", "-p", 3), {"ok": True})
        self.assertIn("accepted", self.ok("cal", "-p", 3))

    def test_adv_needs_no_device(self):
        for range_, code, mv in ((0, 65535, 5000.0), (3, 32768, 0.30517578125),
                                 (2, 32767, 0.0)):
            with self.subTest(range_=range_, code=code):
                self.assertEqual(self.json_of("adv", "-r", range_, code),
                                 {"range": range_, "code": code,
                                  "millivolts": mv})

    def test_numbers_are_decimal_or_hex(self):
        # "010" is ten, not octal eight.
        self.ok("eeprom", "write", "-p", 3, "010", "0x00FF")
        self.assertEqual(self.json_of("eeprom", "read", "-p", 3, 10)["value"],
                         0xFF)

    def test_out_of_range_arguments_are_usage_errors(self):
        for args in (["do", "-p", 3, 256], ["da", "-p", 3, 65536],
                     ["ad", "-p", 3, "-r", 4], ["eeprom", "read", "-p", 3, -1],
                     ["eeprom", "dump", "-p", 3, "-a", 65535, "-n", 2],
                     ["info"], ["info", "-p", 3, "-d", "/dev/null"],
                     ["info", "-p", 3, "--bogus"], []):
            with self.subTest(args=args):
                r = self.tavix(*args)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertNotEqual(r.stderr, "")

    def test_device_path_instead_of_port(self):
        sim_path = os.readlink(os.path.join(self.dir, "COM3"))
        self.assertEqual(self.json_of("info", "--device", sim_path),
                         {"device_id": DEVICE_ID, "info_word": INFO_WORD})
        # Opened by its path: nothing made in a temporary folder.
        self.assertEqual(os.listdir(self.tmpdir), [])


class ArgumentsTest(CliTestCase):
    """The options reach the device as the command's data bytes, read from
    the simulator's frame log."""

    def test_options_become_data_bytes(self):
        log = os.path.join(self.dir, "..", "frames.log")
        self.start_sim(1, "--log", log)
        cases = [  # arguments, command code, data bytes
            (["ad", "-c", 3, "-s", 5, "--flag", "--ad-count", 7], 0x01,
             [3, 0x85, 7, 0]),
            (["ad", "-c", 200, "-s", 0x81], 0x01, [200, 0x81, 1, 0]),
            (["watch", "-c", 1, "-s", 2, "--ad-count", 100, "-n", 1],
             0x01, [1, 2, 100, 0]),
            (["da", "-c", 2, "-s", 9, "0x1234"], 0x10, [2, 9, 0x34, 0x12]),
            (["da-load", "-c", 4, 0xFFFF], 0x18, [4, 0, 0xFF, 0xFF]),
            (["da-update"], 0x1F, [0, 0, 0, 0]),
            (["cal"], 0x09, None),  # its data bytes carry nothing
            (["di"], 0x20, [0, 0, 0, 0]),
            (["rdo"], 0x24, [0, 0, 0, 0]),
            (["rda", "-c", 6], 0x0F, [6, 0, 0, 0]),
            (["do", 0xA5], 0x21, [0xA5, 0, 0, 0]),
            (["eeprom", "read", 0x1234], 0xF0, [0x34, 0x12, 0, 0]),
            (["eeprom", "write", 0x0102, 0xBEEF], 0xF1, [2, 1, 0xEF, 0xBE]),
            (["info"], 0xF7, [0, 0, 0, 0]),
        ]
        for args, code, data in cases:
            with self.subTest(args=args):
                before = self.frames(log)
                self.tavix(*args, "-p", 1)
                sent = self.frames(log)[len(before):]
                self.assertEqual(len(sent), 1, sent)
                self.assertEqual(sent[0][0], code)
                if data is not None:
                    self.assertEqual(sent[0][1:], data)

    @staticmethod
    def frames(log):
        """The command frames received so far: [code, d0, d1, d2, d3]."""
        frames = []
        with open(log) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 10 and fields[1] == "rx":
                    frames.append([int(b, 16) for b in fields[4:9]])
        return frames


class WatchTest(CliTestCase):
    def setUp(self):
        super().setUp()
        self.start_sim(1, "--ain=4=ramp:400:0:65535")

    def test_csv_rows_on_the_interval(self):
        before = datetime.datetime.now(datetime.timezone.utc)
        out = self.ok("watch", "-p", 1, "-c", 4, "-r", 1, "-n", 4,
                      "-t", 0.1, "--csv")
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual(out.splitlines()[0],
                         "utc_time,monotonic,channel,code,millivolts,error")
        rows = list(csv.DictReader(io.StringIO(out)))
        self.assertEqual(len(rows), 4)
        # tavix log's times: seconds with microseconds, and UTC as the
        # start's plus those seconds.
        for r in rows:
            self.assertRegex(r["monotonic"], r"^\d+\.\d{6}$")
        times = [float(r["monotonic"]) for r in rows]
        self.assertEqual(times, sorted(times))
        # Wide window: 3 intervals of 0.1 s plus the exchanges.
        self.assertGreater(times[-1], 0.25)
        self.assertLess(times[-1], 5.0)
        utcs = [utc_time(r["utc_time"]) for r in rows]
        self.assertTrue(before <= utcs[0] <= utcs[-1] <= after, utcs)
        for u, t in zip(utcs, times):
            self.assertAlmostEqual((u - utcs[0]).total_seconds(),
                                   t - times[0], delta=2e-6)
        for r in rows:
            self.assertEqual(r["channel"], "4")
            code = int(r["code"])
            self.assertAlmostEqual(float(r["millivolts"]),
                                   code * 10000.0 / 65535.0, places=2)
        self.assertGreater(len({r["code"] for r in rows}), 1)  # a ramp moves

    def test_json_lines_and_plain_lines(self):
        lines = self.ok("watch", "-p", 1, "-c", 4, "-n", 3, "-t", 0,
                        "--json").splitlines()
        self.assertEqual(len(lines), 3)
        for line in lines:
            sample = json.loads(line)
            self.assertEqual(sample["channel"], 4)
            utc_time(sample["utc_time"])
            self.assertIsInstance(sample["monotonic"], float)
            self.assertIn("code", sample)
            self.assertNotIn("millivolts", sample)
        plain = self.ok("watch", "-p", 1, "-c", 4, "-r", 0, "-n", 2, "-t", 0)
        self.assertEqual(len(plain.splitlines()), 2)
        self.assertRegex(plain, r"^\d{4}-\d\d-\d\dT[\d:.]{15}Z +\d+\.\d{6} s  ")
        self.assertRegex(plain, r"channel 4: code +\d+ \(0x[0-9A-F]{4}\) +-?\d+\.\d{3} mV")

    def test_interrupt_ends_an_unbounded_watch_cleanly(self):
        proc = subprocess.Popen(
            [CLI, "watch", "-p", "1", "-c", "4", "-t", "0.05", "--csv"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        # The header is written after the handler is in place: a signal
        # sent before it would test the start-up, not the interrupt.
        header = proc.stdout.readline()
        first = proc.stdout.readline()
        proc.send_signal(2)
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 0, err)
        self.assertTrue(header.startswith("utc_time,monotonic,"), header)
        self.assertRegex(first, r"^[\dT:.-]+Z,[\d.]+,4,\d+,")



class WatchChannelsTest(CliTestCase):
    """watch --channels FILE and --channel C:RANGE against fixed codes."""

    def setUp(self):
        super().setUp()
        self.start_sim(1, "--ain=1=0x8000", "--ain=2=13107")

    def channel_file(self, doc):
        path = os.path.join(self.tmpdir, "channels.json")
        with open(path, "w") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))
        return path

    def test_values_in_the_files_units_with_its_decimals(self):
        path = self.channel_file({"inputs": [
            {"name": "level", "channel": 1, "range": 1, "unit": "%",
             "scale": {"gain": 0.0125, "offset": -25}, "decimals": 1,
             "average": 3},
            {"name": "temp", "channel": 2, "range": 0, "unit": "degC",
             "scale": {"table": [[500, -20], [1500, 10], [2500, 45]]}}]})
        level = 0x8000 * 10000.0 / 65535.0 * 0.0125 - 25
        temp = -20 + (13107 * 5000.0 / 65535.0 - 500) * 30.0 / 1000
        rows = list(csv.DictReader(io.StringIO(self.ok(
            "watch", "-p", 1, "-n", 1, "--channels", path, "--csv"))))
        self.assertEqual([(r["channel"], r["unit"]) for r in rows],
                         [("level", "%"), ("temp", "degC")])
        self.assertEqual(rows[0]["value"], "%.1f" % level)
        self.assertEqual(rows[1]["value"], "%.3f" % temp)  # 3 by default
        # An averaged reading's mean is no conversion's: it shows no code.
        self.assertEqual([r["code"] for r in rows], ["", "13107"])
        samples = [json.loads(line) for line in self.ok(
            "watch", "-p", 1, "-n", 1, "--channels", path,
            "--json").splitlines()]
        self.assertEqual(samples[0]["name"], "level")
        self.assertAlmostEqual(samples[0]["value"], level, places=6)
        self.assertEqual(samples[0]["min"], samples[0]["max"])  # a fixed code
        self.assertEqual(["code" in s for s in samples], [False, True])
        plain = self.ok("watch", "-p", 1, "-n", 1, "--channels", path)
        self.assertIn("level: %.1f %% (mean of 3)  temp:" % level, plain)
        self.assertRegex(plain, r"temp: code 13107 \(0x3333\) +-5\.000 degC")

    def test_influx_lines_name_each_input_as_the_csv_does(self):
        path = self.channel_file({"inputs": [
            {"name": "level", "channel": 1, "range": 1, "unit": "%",
             "scale": {"gain": 0.0125, "offset": -25}}]})
        level = 0x8000 * 10000.0 / 65535.0 * 0.0125 - 25
        before = time.time_ns()
        out = self.ok("watch", "-p", 1, "-n", 3, "-t", 0.05, "--channels",
                      path, "--di", "--format", "influx")
        after = time.time_ns()
        lines = out.splitlines()
        self.assertEqual(len(lines), 3)
        times = []
        for line in lines:
            head, fields, stamp = line.split(" ")
            self.assertEqual(head, "COM1,device=COM1,host=" +
                             socket.gethostname())
            values = dict(f.split("=") for f in fields.split(","))
            self.assertAlmostEqual(float(values["level"]), level, places=9)
            self.assertEqual(values["di"], "0i")
            times.append(int(stamp))
        self.assertEqual(times, sorted(times))
        self.assertTrue(before <= times[0] <= times[-1] <= after)
        plain = self.ok("watch", "-p", 1, "-n", 1, "-c", "1:1", "-c", 2,
                        "--format", "influx")
        self.assertRegex(plain, r"^COM1,\S+ ai1=[\d.]+,ai2=13107i \d+\n$")

    def test_a_reading_in_alarm_is_marked(self):
        level = 0x8000 * 10000.0 / 65535.0 * 0.0125 - 25
        path = self.channel_file({
            "inputs": [{"name": "level", "channel": 1, "range": 1,
                        "unit": "%", "scale": {"gain": 0.0125,
                                               "offset": -25},
                        "alarms": [
                            {"name": "level_high", "above": level - 1},
                            {"name": "level_low", "below": level - 2}]},
                       {"name": "temp", "channel": 2, "range": 0}],
            "digital_inputs": [{"name": "door", "bit": 0,
                                "alarm": {"name": "door_open", "when": 0}}]})
        rows = list(csv.DictReader(io.StringIO(self.ok(
            "watch", "-p", 1, "-n", 1, "--channels", path, "--di",
            "--csv"))))
        self.assertEqual([(r["channel"], r["alarms"]) for r in rows],
                         [("level", "level_high"), ("temp", ""),
                          ("di", "door_open")])
        first = json.loads(self.ok("watch", "-p", 1, "-n", 1, "--channels",
                                   path, "--json").splitlines()[0])
        self.assertEqual(first["alarms"],
                         {"level_high": "active", "level_low": "normal"})
        plain = self.ok("watch", "-p", 1, "-n", 1, "--channels", path)
        self.assertIn("% [in alarm: level_high]  temp:", plain)
        self.assertNotIn("door_open", plain)  # not read without --di
        # Without alarms in the file the columns are as they were.
        header = self.ok("watch", "-p", 1, "-n", 1, "-c", "1:1",
                         "--csv").splitlines()[0]
        self.assertFalse(header.endswith(",alarms"))

    def test_named_digital_inputs_show_beside_the_word(self):
        self.start_sim(2, "--di", DIGITAL_INPUTS)  # bits 0 and 2 set, 1 not
        path = self.channel_file({
            "inputs": [{"name": "level", "channel": 1, "range": 1}],
            "digital_inputs": [{"name": "door", "bit": 0},
                               {"name": "spare", "bit": 1},
                               {"name": "pump_on", "bit": 2}]})
        args = ["watch", "-p", 2, "-n", 1, "--channels", path, "--di"]
        rows = list(csv.DictReader(io.StringIO(self.ok(*args, "--csv"))))
        self.assertEqual([(r["channel"], r["lines"]) for r in rows],
                         [("level", ""), ("di", "door=1;spare=0;pump_on=1")])
        objects = [json.loads(line)
                   for line in self.ok(*args, "--json").splitlines()]
        self.assertEqual([o.get("lines") for o in objects],
                         [None, {"door": 1, "spare": 0, "pump_on": 1}])
        self.assertIn("(0000_0000_1010_0101) door=1 spare=0 pump_on=1",
                      self.ok(*args))
        # Without --di, or without names, the columns are as they were.
        header = self.ok(*args[:-1], "--csv").splitlines()[0]
        self.assertNotIn("lines", header)
        header = self.ok("watch", "-p", 2, "-n", 1, "--di",
                         "--csv").splitlines()[0]
        self.assertEqual(header, "utc_time,monotonic,channel,code,error")

    def test_a_range_per_channel_without_a_file(self):
        rows = list(csv.DictReader(io.StringIO(self.ok(
            "watch", "-p", 1, "-n", 1, "-c", "1:1", "-c", 2, "--csv"))))
        self.assertEqual(rows[0]["millivolts"],
                         "%.3f" % (0x8000 * 10000.0 / 65535.0))
        self.assertEqual(rows[1]["millivolts"], "")

    def test_a_bad_file_is_refused_before_the_port_opens(self):
        cases = [
            ('{"inputs": [{"name": "a", "channel": 1, "range": 4}]}',
             "inputs[0].range: value: 4 is out of range 0..3"),
            ('{"inputs": [{"name": "a", "channel": 1, "range": 0, "x": 1}]}',
             "inputs[0].x: unknown field"),
            ('{"inputs": [', "line 1, column 13: invalid JSON"),
        ]
        for doc, message in cases:
            path = self.channel_file(doc)
            # Port 9 has no device: a refusal there would be "open" (3).
            r = self.tavix("watch", "-p", 9, "-n", 1, "--channels", path)
            self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
            self.assertIn(path + ": " + message, r.stderr)
        r = self.tavix("watch", "-p", 1, "-n", 1, "-c", "1:4")
        self.assertEqual(r.returncode, EXIT_USAGE)
        self.assertIn("--channel: range: 4 is out of range 0..3", r.stderr)


class WatchOnTest(CliTestCase):
    """watch goes on past a failed reading, watches several inputs, and ends
    on Ctrl-C with status 0."""

    def setUp(self):
        super().setUp()
        # 16 analog inputs: channel 200 is refused.
        self.start_sim(1, "--ain=4=0x1234", "--di", DIGITAL_INPUTS)

    def test_a_failed_reading_shows_in_its_row_and_is_counted(self):
        args = ["watch", "-p", 1, "-c", 4, "-c", 200, "-n", 3, "-t", 0]
        r = self.tavix(*args, "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "utc_time,monotonic,channel,code,error")
        rows = list(csv.DictReader(io.StringIO(r.stdout)))
        self.assertEqual([(x["channel"], x["code"], x["error"]) for x in rows],
                         [("4", str(0x1234), ""), ("200", "", "refused")] * 3)
        self.assertIn("3 of 6 readings failed", r.stderr)

        r = self.tavix(*args, "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        objects = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual(len(objects), 6)
        self.assertEqual(objects[1]["channel"], 200)
        self.assertEqual(objects[1]["error"], "refused")
        self.assertIn("refused", objects[1]["message"])

        r = self.tavix(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 3)
        self.assertIn("channel 200: failed (refused)", r.stdout)

        # Not one reading answered: the last failure's status.
        for mode in ([], ["--csv"], ["--json"]):
            r = self.tavix("watch", "-p", 1, "-c", 200, "-n", 2, "-t", 0,
                           *mode)
            self.assertEqual(r.returncode, EXIT_REFUSED, (mode, r.stderr))
            self.assertIn("every one of the 2 readings failed", r.stderr)
        self.assertEqual(json.loads(r.stdout.splitlines()[-1])["exit_code"],
                         EXIT_REFUSED)

        # The old way: the first failure ends it, with its status.
        r = self.tavix(*args, "--csv", "--stop-on-error")
        self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 3)  # header, one row

    def test_several_channels_and_the_digital_inputs(self):
        r = self.tavix("watch", "-p", 1, "-c", 4, "-c", 0, "--di", "-r", 0,
                       "-n", 2, "-t", 0, "--csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.DictReader(io.StringIO(r.stdout)))
        self.assertEqual([x["channel"] for x in rows], ["4", "0", "di"] * 2)
        self.assertEqual(int(rows[2]["code"]), DIGITAL_INPUTS)
        self.assertEqual(rows[2]["millivolts"], "")
        self.assertAlmostEqual(float(rows[0]["millivolts"]),
                               0x1234 * 5000.0 / 65535.0, places=2)
        plain = self.ok("watch", "-p", 1, "--di", "-n", 1, "-t", 0)
        self.assertIn("digital inputs: 0x00A5 (0000_0000_1010_0101)", plain)
        self.assertNotIn("channel", plain)  # --di alone: no analog input

    def test_ctrl_c_during_a_reading_ends_promptly_with_status_0(self):
        self.start_sim(2, "--fault", "silent")
        proc = subprocess.Popen(
            [CLI, "watch", "-p", "2", "--csv"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        # The header comes once the handler is in place, just before the
        # first reading, which lasts 1.6 s.
        header = proc.stdout.readline()
        time.sleep(0.3)
        start = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
        took = time.monotonic() - start
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(header, "utc_time,monotonic,channel,code,error\n")
        self.assertEqual(out, "")
        self.assertLess(took, 4.0)


class OutputTest(CliTestCase):
    """Nothing is lost on the way out: failed writes, text JSON cannot carry,
    and a dump cut short by Ctrl-C."""

    def test_a_failed_write_to_stdout_is_an_error(self):
        self.start_sim(3, "--pad")
        for args in (["adv", 5], ["info", "-p", 3, "--json"],
                     ["eeprom", "dump", "-p", 3, "-n", 300], ["--help"]):
            with self.subTest(args=args, stdout="/dev/full"):
                with open("/dev/full", "w") as full:
                    r = subprocess.run([CLI] + [str(a) for a in args],
                                       env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=full, stderr=subprocess.PIPE,
                                       text=True, timeout=60)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("cannot write to standard output: No space left",
                              r.stderr)
            with self.subTest(args=args, stdout="closed"):
                r = subprocess.run(
                    ["sh", "-c", 'exec "$@" >&-', "sh", CLI]
                    + [str(a) for a in args], env=self.env,
                    stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    text=True, timeout=60)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn("cannot write to standard output", r.stderr)

    def test_json_carries_paths_that_are_not_utf8(self):
        env = {k.encode(): v.encode() for k, v in self.env.items()}
        bad_dir = os.fsencode(self.dir) + b"/\xff\xfe"
        os.mkdir(bad_dir)
        cases = [
            ({b"TAVIX_PORT_DIR": bad_dir}, ["info", "-p", 2]),
            ({}, ["info", "-d", bad_dir + b"/tty"]),
            ({b"TAVIX_PORT_DIR": bad_dir}, ["scan", "-i", 1]),
        ]
        for change, args in cases:
            with self.subTest(args=args):
                r = subprocess.run(
                    [os.fsencode(CLI)] + [a if isinstance(a, bytes)
                                          else str(a).encode() for a in args]
                    + [b"--json"], env={**env, **change},
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertIn(r.returncode, (EXIT_OPEN, EXIT_NOT_FOUND),
                              r.stderr)
                obj = json.loads(r.stdout.decode("utf-8"))
                self.assertEqual(obj["exit_code"], r.returncode)

    def test_dump_writes_each_row_as_read_and_keeps_them_on_ctrl_c(self):
        self.start_sim(3, "--pad", "--fault", "delay=150")
        proc = subprocess.Popen(
            [CLI, "eeprom", "dump", "-p", "3", "-n", "100"], env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        # Rows come through the pipe while the dump runs.
        got = b""
        while got.count(b"\n") < 3:
            chunk = os.read(proc.stdout.fileno(), 4096)
            self.assertTrue(chunk, "the dump ended early")
            got += chunk
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, EXIT_INTERRUPTED, err)
        lines = (got + rest).decode().splitlines()
        self.assertEqual(lines[0], "address,value")
        self.assertGreaterEqual(len(lines), 3)
        self.assertLess(len(lines), 101)
        self.assertEqual(lines[1:], ["%d,65535" % a for a in range(len(lines) - 1)])
        self.assertIn("interrupted after %d of 100 words" % (len(lines) - 1),
                      err.decode())

        # With --json the words read are in the failure's object.
        proc = subprocess.Popen(
            [CLI, "eeprom", "dump", "-p", "3", "-n", "100", "--json"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        time.sleep(1.0)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, EXIT_INTERRUPTED, err)
        obj = json.loads(out)
        self.assertEqual(obj["error"], "interrupted")
        self.assertGreater(len(obj["words"]), 0)
        self.assertEqual(obj["words"][0], {"address": 0, "value": 65535})

    def test_dump_shows_progress_on_a_terminal(self):
        self.start_sim(3, "--pad")
        r, shown = self.tavix_on_terminal("eeprom", "dump", "-p", 3, "-n", 3)
        self.assertEqual(r.returncode, 0)
        for n in (1, 2, 3):
            self.assertIn("reading word %d of 3" % n, shown)
        self.assertEqual(r.stdout, "address,value\n0,65535\n1,65535\n2,65535\n")


class MessagesTest(CliTestCase):
    def test_what_is_no_number_is_said_so(self):
        for value in ("abc", "0x", "1e3", "", "12abc", "0x1G"):
            with self.subTest(value=value):
                r = self.tavix("adv", value)
                self.assertEqual(r.returncode, EXIT_USAGE)
                self.assertIn("'%s' is not a number" % value, r.stderr)
                self.assertNotIn("not in range", r.stderr)
        r = self.tavix("adv", 70000)
        self.assertIn("not in range", r.stderr)

    def test_usage_errors_are_named_and_given_as_json(self):
        cases = [  # arguments, words in the message
            (["frob"], "unknown subcommand 'frob'"),
            (["eeprom", "frob"], "unknown subcommand 'eeprom frob'"),
            (["info", "-d", ""], "must name a device file"),
            (["watch", "-p", 1, "-t", "nan"], "'nan' is not a finite number"),
            (["watch", "-p", 1, "-t", "inf"], "'inf' is not a finite number"),
            (["adv", "abc"], "is not a number"),
            (["ad", "-p", 1, "-n", 3], "-n"),  # -n counts results, not here
            (["info"], "--port"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = self.tavix(*args)
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                self.assertIn(words, r.stderr)
                r = self.tavix(*args, "--json")
                self.assertEqual(r.returncode, EXIT_USAGE, r.stderr)
                obj = json.loads(r.stdout)
                self.assertEqual((obj["error"], obj["exit_code"]),
                                 ("usage", EXIT_USAGE))
                self.assertIn(words, obj["message"])

    def test_version_is_the_project_figure(self):
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            figure = re.search(r"project\(Tavix VERSION ([0-9.]+)",
                               f.read()).group(1)
        self.assertEqual(self.ok("--version"), "tavix %s\n" % figure)

    def test_a_device_path_too_long_is_an_open_failure(self):
        r = self.tavix("info", "-d", "/" + "d" * 5000, "--json")
        self.assertEqual(r.returncode, EXIT_OPEN, r.stderr)
        self.assertIn("the path is too long", r.stderr)
        self.assertEqual(json.loads(r.stdout)["error"], "open")

class FailureTest(CliTestCase):
    def test_refusal(self):
        self.start_sim(2, "--fault", "refuse")
        r = self.tavix("info", "-p", 2)
        self.assertEqual(r.returncode, EXIT_REFUSED)
        self.assertIn("refused the identification\n", r.stderr)
        self.assertIn(os.path.join(self.dir, "COM2"), r.stderr)
        r = self.tavix("rdo", "-p", 2, "--json")
        self.assertEqual(r.returncode, EXIT_REFUSED)
        err = json.loads(r.stdout)
        self.assertEqual(err["error"], "refused")
        self.assertEqual(err["exit_code"], EXIT_REFUSED)

    def test_messages_name_what_was_asked(self):
        # In the words of the Python binding's table: the same in both. A
        # refusal of full length, which the library need not wait out.
        self.start_sim(2, "--fault", "garbage=FF0000000000")
        describe = ERRORS.describe
        cases = [  # arguments after the port, operation, what it is asked
            (["info"], [], "info", {}),
            (["ad"], ["-c", 20], "ad", {"channel": 20}),
            (["cal"], [], "cal", {}),
            (["da"], ["-c", 2, 5], "da", {"channel": 2}),
            (["da-load"], ["-c", 3, 5], "da-load", {"channel": 3}),
            (["da-update"], [], "da-update", {}),
            (["rda"], ["-c", 4], "rda", {"channel": 4}),
            (["di"], [], "di", {}),
            (["do"], [1], "do", {}),
            (["do"], ["--set", 1], "rdo", {}),
            (["rdo"], [], "rdo", {}),
            (["eeprom", "read"], [16], "eeprom-read", {"address": 16}),
            (["eeprom", "dump"], ["-a", 18], "eeprom-read", {"address": 18}),
            (["eeprom", "write"], [17, 1], "eeprom-write", {"address": 17}),
        ]
        for sub, args, operation, asked in cases:
            with self.subTest(sub=sub, args=args):
                r = self.tavix(*sub, "-p", 2, *args)
                self.assertEqual(r.returncode, EXIT_REFUSED, r.stderr)
                self.assertEqual(
                    r.stderr, "tavix: the device on port 2 (%s) refused %s\n"
                    % (os.path.join(self.dir, "COM2"),
                       describe(operation, **asked)))
        self.assertEqual({c[2] for c in cases}, set(ERRORS.OPERATIONS))
        self.assertIn("refused the analog input conversion of channel 20",
                      self.tavix("ad", "-p", 2, "-c", 20).stderr)

    def test_no_reply(self):
        self.start_sim(2, "--fault", "silent")
        self.start_sim(4, "--fault", "checksum")
        for port in (2, 4):
            with self.subTest(port=port):
                start = time.monotonic()
                r = self.tavix("di", "-p", port, "--json")
                took = time.monotonic() - start
                self.assertEqual(r.returncode, EXIT_NO_REPLY)
                self.assertIn("no valid reply", r.stderr)
                self.assertEqual(json.loads(r.stdout)["error"], "no-reply")
                if port == 2:  # the library's read timeout, about 1.6 s
                    self.assertGreater(took, 0.8)
                    self.assertLess(took, 10.0)

    def test_port_cannot_be_opened(self):
        sim = self.start_sim(5)
        regular = os.path.join(self.dir, "COM6")
        with open(regular, "w"):
            pass
        os.symlink("/nonexistent/ttyX", os.path.join(self.dir, "COM7"))
        cases = [  # args, words in the message
            (["-p", 8], "port 8: cannot open %s: missing"
             % os.path.join(self.dir, "COM8")),
            (["-p", 6], "not a serial port"),
            (["-p", 7], "links to /nonexistent/ttyX"),
            (["-d", "/nonexistent/ttyUSB0"], "/nonexistent/ttyUSB0: missing"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = self.tavix("info", *args, "--json")
                self.assertEqual(r.returncode, EXIT_OPEN)
                self.assertIn("cannot open", r.stderr)
                self.assertIn(words, r.stderr)
                self.assertEqual(json.loads(r.stdout)["error"], "open")
        # In use: another program holds the port.
        import fcntl
        fd = os.open(sim.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            r = self.tavix("info", "-p", 5)
            self.assertEqual(r.returncode, EXIT_OPEN)
            # The holder is this test's process, named by its id.
            self.assertIn("in use by process %d" % os.getpid(), r.stderr)
        finally:
            os.close(fd)
        self.assertEqual(self.tavix("info", "-p", 5).returncode, 0)


class ScanTest(CliTestCase):
    def test_scan_finds_the_device(self):
        self.start_sim(2, "--id", 9)      # another device, passed over
        self.start_sim(4, "--id", 0x77)
        got = self.json_of("scan", "--id", 0x77)
        self.assertEqual(got, {"port": 4, "device_id": 0x77, "info_word": 0x100,
                               "path": os.path.join(self.dir, "COM4"),
                               "tried": [2, 4], "left_out": [],
                               "unopened": []})
        r = self.tavix("scan", "-i", 0x77)
        self.assertEqual(r.returncode, 0)
        self.assertIn("found device id 119 (0x0077) on port 4", r.stdout)
        # No progress display when stderr is not a terminal.
        self.assertEqual(r.stderr, "")

    def test_scan_lists_every_device_that_answers(self):
        self.start_sim(5, "--id", 0x0B0B, "--info", 0x0201)
        self.start_sim(2, "--id", 0x0A0A, "--info", 0x0102)
        silent = self.start_sim(3, "--fault", "silent")
        # An adapter no number leads to, found in the port list.
        adapter = SimProcess(SIM, self.tmpdir, 1, "--pad", "--id", 0x0C0C)
        self.addCleanup(adapter.stop)
        node, _ = self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001",
                                       "FT232R", "A1", target=adapter.path)
        started = time.monotonic()
        got = self.json_of("scan")
        took = time.monotonic() - started
        self.assertEqual(got["devices"], [
            {"port": 2, "path": os.path.join(self.dir, "COM2"),
             "device_id": 0x0A0A, "info_word": 0x0102},
            {"port": 5, "path": os.path.join(self.dir, "COM5"),
             "device_id": 0x0B0B, "info_word": 0x0201},
            {"port": None, "path": node, "device_id": 0x0C0C,
             "info_word": 0x0100}])
        self.assertEqual(got["tried"], [2, 3, 5, node])
        # The silent port costs one read timeout, alongside the others.
        self.assertLess(took, 10)
        r = self.tavix("scan")
        self.assertEqual(r.returncode, 0)
        self.assertIn("device id 2570 (0x0A0A), info word 0x0102 on port 2",
                      r.stdout)
        self.assertIn("3 device(s) answered on 4 port(s) probed", r.stdout)
        del silent

    def test_skip_leaves_a_port_unopened(self):
        sim = self.start_sim(2, "--id", 0x0A0A)
        r = self.tavix("scan", "--skip", sim.path, "--json")
        self.assertEqual(r.returncode, EXIT_NOT_FOUND)
        err = json.loads(r.stdout)
        self.assertEqual(err["tried"], [])
        self.assertEqual(err["left_out"],
                         [{"path": os.path.join(self.dir, "COM2"),
                           "why": "--skip"}])

    def test_a_port_that_cannot_be_opened_is_reported_with_why(self):
        import fcntl
        busy = self.start_sim(3, "--id", 0x33)
        fd = os.open(busy.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.addCleanup(os.close, fd)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        holder = "in use by process %d" % os.getpid()
        cases = [  # another device, the exit status
            (None, EXIT_NOT_FOUND),
            (0x22, 0),
        ]
        for other, status in cases:
            with self.subTest(other=other):
                if other is not None:
                    self.start_sim(2, "--id", other)
                r = self.tavix("scan", "--json")
                self.assertEqual(r.returncode, status)
                got = json.loads(r.stdout)
                self.assertEqual(len(got["unopened"]), 1)
                unopened = got["unopened"][0]
                self.assertEqual(unopened["port"], 3)
                self.assertEqual(unopened["path"],
                                 os.path.join(self.dir, "COM3"))
                self.assertIn(holder, unopened["why"])
                r = self.tavix("scan")
                self.assertEqual(r.returncode, status)
                self.assertIn("port 3", r.stdout + r.stderr)
                self.assertIn(holder, r.stdout + r.stderr)

    def test_scan_without_the_device(self):
        r = self.tavix("scan", "-i", 5, "--json")
        self.assertEqual(r.returncode, EXIT_NOT_FOUND)
        err = json.loads(r.stdout)
        self.assertEqual(err["error"], "not-found")
        self.assertEqual(err["tried"], [])   # no port exists
        self.assertIn("no device with id 5", r.stderr)

    def test_progress_on_a_terminal(self):
        self.start_sim(3, "--id", 0x42)
        self.start_sim(7, "--id", 0x43)
        r, shown = self.tavix_on_terminal("scan", "-i", 0x42)
        self.assertEqual(r.returncode, 0)
        self.assertIn("scanning 2 ports at once: 1 done", shown)
        self.assertIn("scanning 2 ports at once: 2 done", shown)


class PortsTest(CliTestCase):
    """tavix ports and ports assign/unassign on a fixture machine."""

    def test_lists_the_machine_ports(self):
        r = self.tavix("ports")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no serial ports found", r.stdout)
        self.assertEqual(self.json_of("ports")["ports"], [])

        held_master, held = pty.openpty()
        self.addCleanup(os.close, held_master)
        node, by_id = self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001",
                                           "FT232R", "A1",
                                           target=os.ttyname(held))
        os.symlink(node, os.path.join(self.dir, "COM7"))
        port = self.json_of("ports")["ports"][0]
        self.assertEqual(
            {k: port[k] for k in ("path", "com", "by_id", "vid", "pid",
                                  "product", "serial", "location", "kind",
                                  "console", "latency_timer_ms")},
            {"path": node, "com": 7, "by_id": by_id, "vid": "0403",
             "pid": "6001", "product": "FT232R", "serial": "A1",
             "location": "1-2:1.0", "kind": "usb", "console": False,
             "latency_timer_ms": 16})
        # This test holds the terminal open, without opening the port: the
        # library's look says so.
        with open("/proc/self/comm") as f:
            name = f.read().strip()
        self.assertEqual(port["problem"], "in use by process %d (%s), which "
                         "has it open" % (os.getpid(), name))
        text = self.ok("ports")
        self.assertRegex(text, r"COM7 +%s +usb +FT232R" % re.escape(node))
        self.assertIn("in use by process %d" % os.getpid(), text)
        # Nothing else in the way once the terminal is free.
        os.close(held)
        self.assertIsNone(self.json_of("ports")["ports"][0]["problem"])
        self.assertIn("tavix ports assign", text)

    def test_lists_the_links_of_the_port_folder(self):
        sim = self.start_sim(3)
        link = os.path.join(self.dir, "COM3")
        (port,) = self.json_of("ports")["ports"]
        self.assertEqual({k: port[k] for k in ("path", "com", "kind")},
                         {"path": link, "com": 3, "kind": "other"})
        self.assertIn(sim.path, port["description"])
        text = self.ok("ports")
        self.assertRegex(text, r"COM3 +%s +other +link to %s" % (
            re.escape(link), re.escape(sim.path)))

    def test_an_assigned_number_opens_its_adapter(self):
        sim = SimProcess(SIM, self.tmpdir, 1, "--pad", "--id", 0x0D0D)
        self.addCleanup(sim.stop)
        node, by_id = self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001",
                                           "FT232R", "A1", target=sim.path)
        rules = os.path.join(self.tmpdir, "rules.d")
        os.mkdir(rules)
        # Through the /dev/tavix link, without a port folder.
        env = dict(self.env)
        del env["TAVIX_PORT_DIR"]
        self.env = env
        got = self.json_of("ports", "assign", 3, "ttyUSB0", "--rules-dir",
                           rules)
        self.assertEqual(got["matched_by"], "serial number A1")
        self.assertFalse(got["udev_reloaded"])
        with open(os.path.join(rules, "99-tavix-COM3.rules")) as f:
            self.assertIn('ATTRS{serial}=="A1", SYMLINK+="tavix/COM3"',
                          f.read())
        self.assertEqual(self.json_of("info", "--port", 3)["device_id"],
                         0x0D0D)
        self.assertEqual(self.json_of("ports")["ports"][0]["com"], 3)
        r = self.tavix("ports", "assign", 3, "ttyUSB0", "--rules-dir", rules)
        self.assertEqual(r.returncode, 1)
        self.assertIn("COM3 is already assigned", r.stderr)
        self.ok("ports", "unassign", 3, "--rules-dir", rules)
        self.assertEqual(os.listdir(rules), [])
        self.assertFalse(os.path.lexists(
            os.path.join(self.machine.dev, "tavix", "COM3")))

        # Through a port folder, by its stable name.
        folder = os.path.join(self.tmpdir, "my-ports")
        self.ok("ports", "assign", "--dir", folder, 4, node)
        self.assertEqual(os.readlink(os.path.join(folder, "COM4")), by_id)
        self.env = dict(env, TAVIX_PORT_DIR=folder)
        self.assertEqual(self.json_of("info", "--port", 4)["device_id"],
                         0x0D0D)
        self.ok("ports", "unassign", "--dir", folder, 4)
        self.assertEqual(os.listdir(folder), [])

    def test_where_udev_is_absent_or_not_reloaded(self):
        self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001", "FT232R", "A1")
        link = os.path.join(self.machine.dev, "tavix", "COM3")
        rules = os.path.join(self.tmpdir, "rules.d")
        bin_dir = os.path.join(self.tmpdir, "bin")
        os.mkdir(bin_dir)
        calls = os.path.join(self.tmpdir, "udevadm-calls")
        # No rules folder: udev is needed, --dir is offered, nothing made.
        self.env = dict(self.env, TAVIX_UDEV_RULES_DIR=rules, PATH=bin_dir)
        r = self.tavix("ports", "assign", 3, "ttyUSB0")
        self.assertEqual(r.returncode, EXIT_ERROR)
        self.assertIn("udev is needed", r.stderr)
        self.assertIn("%s is no folder here" % rules, r.stderr)
        self.assertIn("--dir FOLDER", r.stderr)
        self.assertNotIn("No such file", r.stderr)
        self.assertFalse(os.path.lexists(link))
        os.mkdir(rules)
        udevadm = os.path.join(bin_dir, "udevadm")
        cases = [  # udevadm's status (None: none there), reloaded, words
            (None, False, "udevadm was not found"),
            (1, False, "udevadm control --reload failed"),
            (0, True, "now, and after every plug by the rule"),
        ]
        for status, reloaded, words in cases:
            with self.subTest(status=status):
                if status is not None:
                    with open(udevadm, "w") as f:
                        f.write('#!/bin/sh\necho "$*" >>%s\nexit %d\n'
                                % (calls, status))
                    os.chmod(udevadm, 0o755)
                r = self.tavix("ports", "assign", 3, "ttyUSB0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(words, r.stdout)
                self.assertEqual("after every plug" in r.stdout, reloaded)
                self.assertTrue(os.path.islink(link))
                got = self.json_of("ports", "unassign", 3)
                self.assertEqual(got["udev_reloaded"], reloaded)
        with open(calls) as f:
            self.assertEqual(f.read().splitlines(), [
                "control --reload", "control --reload", "control --reload",
                "trigger --action=add --subsystem-match=tty "
                "--sysname-match=ttyUSB0", "control --reload"])
        # Another folder than udev's own is never reloaded.
        other = os.path.join(self.tmpdir, "other.d")
        os.mkdir(other)
        got = self.json_of("ports", "assign", 3, "ttyUSB0", "--rules-dir",
                           other)
        self.assertFalse(got["udev_reloaded"])
        self.assertIn("udev does not read %s" % other,
                      got["udev_not_reloaded"])

    def test_refusals_say_why(self):
        self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001", "FT232R", "A1")
        rules = os.path.join(self.tmpdir, "rules.d")
        os.mkdir(rules)
        for args, says in (
                ((64, "ttyUSB0"), "64"),
                ((3, "/dev/null"), "is not a serial port"),
                ((3, "ttyS40"), "is not a serial port")):
            with self.subTest(args=args):
                r = self.tavix("ports", "assign", *args, "--rules-dir", rules)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(says, r.stderr)
        self.assertEqual(os.listdir(rules), [])
        r = self.tavix("ports", "unassign", 5, "--rules-dir", rules)
        self.assertEqual(r.returncode, 1)
        self.assertIn("COM5 is not assigned", r.stderr)


class HelpTest(unittest.TestCase):
    # Every subcommand and the options its help must list.
    PORT = {"--port", "--device", "--baud", "--json", "--help"}
    AD = {"--channel", "--setting", "--flag", "--range"}
    METRICS = {"--metrics", "--metrics-allow"}  # every long-running one
    DA = {"--channel", "--setting", "--mv", "--value", "--unit", "--channels",
          "--output"}
    SUBCOMMANDS = {
        ("scan",): {"--id", "--baud", "--skip", "--no-progress", "--json",
                    "--help"},
        ("ports",): {"--json", "--help"},
        ("ports", "assign"): {"--dir", "--rules-dir", "--force", "--json",
                              "--help"},
        ("ports", "unassign"): {"--dir", "--rules-dir", "--json", "--help"},
        ("info",): PORT,
        ("ad",): PORT | AD | {"--ad-count"},
        ("adv",): {"--range", "--json", "--help"},
        ("cal",): PORT,
        ("da",): PORT | DA,
        ("da-load",): PORT | DA,
        ("da-update",): PORT,
        ("rda",): PORT | {"--channel"},
        ("di",): PORT,
        ("do",): PORT | {"--set", "--clear"},
        ("rdo",): PORT,
        ("eeprom", "read"): PORT | {"--hex"},
        ("eeprom", "write"): PORT | {"--hex"},
        ("eeprom", "load"): PORT | {"--hex"},
        ("eeprom", "dump"): PORT | {"--start", "--count", "--hex",
                                    "--no-progress"},
        ("watch",): PORT | AD | {"--ad-count", "--interval", "--count",
                                 "--csv", "--di", "--stop-on-error",
                                 "--channels", "--format"},
        ("panel",): {"--port", "--device", "--baud", "--listen",
                     "--allow-host", "--token", "--channel", "--channels",
                     "--setting", "--range", "--interval-ms", "--record-dir",
                     "--on-reconnect", "--on-exit", "--safe-after", "--help"} | METRICS,
        ("bridge",): {"--broker", "--ca-file", "--credentials", "--name",
                      "--port", "--device", "--baud", "--ai", "--di", "--interval",
                      "--channels", "--plan", "--queue", "--spool",
                      "--discovery",
                      "--discovery-prefix", "--discovery-da", "--response-prefix",
                      "--connect-timeout", "--command-timeout", "--keepalive",
                      "--on-reconnect", "--on-exit", "--safe-after", "--help"}
        | METRICS,
        ("log",): {"--port", "--device", "--baud", "--channel", "--channels",
                   "--digital-inputs", "--di", "--interval", "--duration",
                   "--count", "--output", "--format", "--rotate", "--append",
                   "--broker", "--ca-file", "--credentials", "--client-id",
                   "--devices", "--on-reconnect", "--on-exit", "--influx",
                   "--influx-spool", "--database", "--database-spool",
                   "--help"} | METRICS,
        ("modbus",): {"--port", "--device", "--baud", "--listen", "--channel",
                      "--channels",
                      "--interval", "--unit-id", "--allow", "--read-only",
                      "--max-clients", "--max-per-address", "--idle-timeout",
                      "--on-exit", "--comm-timeout", "--help"} | METRICS,
        ("scpi",): {"--port", "--device", "--baud", "--listen", "--channels",
                    "--allow", "--read-only", "--max-clients",
                    "--idle-timeout", "--on-exit", "--help"} | METRICS,
        ("serve",): {"--port", "--device", "--baud", "--channels", "--interval",
                     "--on-exit", "--allow", "--read-only", "--modbus",
                     "--modbus-unit-id", "--modbus-comm-timeout", "--scpi",
                     "--log", "--log-format", "--config", "--help"},
    }
    LOG_FROM_BROKER = {"--broker", "--ca-file", "--credentials", "--client-id",
                       "--devices"}
    # Serve until stopped: their options are tested with their own tests
    # (the panel's, test_bridge.py, test_log.py, test_modbus.py,
    # test_scpi.py, test_serve.py).
    RUNS_UNTIL_STOPPED = {("panel",), ("bridge",), ("log",), ("modbus",),
                          ("scpi",), ("serve",)}

    def run_cli(self, *args):
        return subprocess.run([CLI] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)

    def built_subcommands(self):
        """SUBCOMMANDS but the front ends --help says this build left out."""
        r = self.run_cli("--help")
        left = re.search(r"^Left out of this build: (.*)\.$", r.stdout, re.M)
        names = set(re.findall(r"([a-z]+) \(needs", left.group(1))) if left else set()
        built = {s: o for s, o in self.SUBCOMMANDS.items() if s[0] not in names}
        if "bridge" in names and ("log",) in built:
            # The log from a broker is the bridge's MQTT client's.
            built[("log",)] = built[("log",)] - self.LOG_FROM_BROKER
        for sub in built:
            # Options this build left out of a subcommand, as its help says.
            left = self.LEFT_OUT.search(self.run_cli(*sub, "--help").stdout)
            if left:
                built[sub] = built[sub] - set(
                    re.findall(r"--[a-z-]+", left.group(1)))
        return built

    LEFT_OUT = re.compile(r"^Left out of this build: (.*)\.$", re.M)

    def options_in(self, helped):
        """The options a help lists, not those it says are left out."""
        return set(re.findall(r"--[a-z][a-z-]*",
                              self.LEFT_OUT.sub("", helped)))

    def test_top_level_help_lists_every_subcommand(self):
        r = self.run_cli("--help")
        self.assertEqual(r.returncode, 0)
        listed = set(re.findall(r"^  ([a-z][a-z-]*) ", r.stdout, re.M))
        self.assertEqual(listed, {s[0] for s in self.built_subcommands()})
        self.assertIn("Exit status", r.stdout)
        eeprom = self.run_cli("eeprom", "--help")
        self.assertEqual(set(re.findall(r"^  ([a-z-]+) ", eeprom.stdout, re.M)),
                         {"read", "write", "dump", "load"})

    def sources_variables(self):
        """Every environment variable the tool's and the library's sources
        read (getenv, and the names kept as constants)."""
        found = set()
        for top in ("tools", "src"):
            for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
                dirs[:] = [d for d in dirs if d != "tests"]
                for name in files:
                    if not name.endswith((".cpp", ".h")):
                        continue
                    with open(os.path.join(folder, name)) as f:
                        text = f.read()
                    found |= set(re.findall(r'getenv\("(\w+)"\)', text))
                    found |= set(re.findall(
                        r'k\w+Variable\s*=\s*"(\w+)"', text))
        return found

    def test_manual_page_has_every_option_variable_and_status(self):
        r = self.run_cli("man")
        self.assertEqual(r.returncode, 0, r.stderr)
        page = r.stdout.replace("\\-", "-")
        parts = re.split(r'^\.SS "tavix ([^"]*)"$', page, flags=re.M)
        sections = dict(zip(parts[1::2], parts[2::2]))
        for sub in self.built_subcommands():
            with self.subTest(sub=" ".join(sub)):
                helped = self.run_cli(*sub, "--help").stdout
                options = self.options_in(helped)
                section = sections[" ".join(sub)]
                for option in sorted(options - {"--help"}):
                    self.assertIn(option, section)
        # Hidden from the help, which lists what the page lists.
        self.assertNotIn("man", re.findall(r"^  ([a-z-]+) ",
                                           self.run_cli("--help").stdout,
                                           re.M))
        environment = page.split(".SH ENVIRONMENT\n")[1].split(".SH ")[0]
        variables = self.sources_variables()
        self.assertIn("TAVIX_PORT_DIR", variables)
        self.assertIn("TAVIX_MQTT_PASSWORD", variables)
        for name in sorted(variables):
            self.assertIn(".B %s\n" % name, environment)
        statuses = page.split(".SH EXIT STATUS\n")[1].split(".SH ")[0]
        footer = re.search(r"^Exit status: (.*)\.$",
                           self.run_cli("--help").stdout, re.M).group(1)
        for entry in footer.split(", "):
            code, meaning = entry.split(" ", 1)
            self.assertIn(".B %s\n%s (" % (code, meaning), statuses)
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "FILES"):
            self.assertIn(".SH %s\n" % section, page)
        # Well-formed roff: groff warns of nothing.
        if shutil.which("groff"):
            check = subprocess.run(["groff", "-man", "-ww", "-z"],
                                   input=r.stdout, capture_output=True,
                                   text=True, timeout=30)
            self.assertEqual(check.stderr, "")

    def test_help_sends_to_pages_that_are_installed(self):
        with open(os.path.join(ROOT, "tools", "cli", "CMakeLists.txt")) as f:
            installed = set(re.findall(r"/docs/([\w.]+)", f.read()))
        named = set()
        for sub in [()] + list(self.built_subcommands()):
            helped = self.run_cli(*sub, "--help").stdout
            self.assertNotIn("(docs/", helped)
            named |= set(re.findall(r"/share/doc/tavix-tools/([\w.]+\.md)",
                                    helped))
        self.assertIn("channels.md", named)
        for page in sorted(named):
            self.assertTrue(os.path.exists(os.path.join(ROOT, "docs", page)),
                            page)
            self.assertIn(page, installed)

    def test_port_help_names_how_numbers_open(self):
        text = re.sub(r"\s+", " ", self.run_cli("info", "--help").stdout)
        for words in ("$TAVIX_PORT_DIR/COMn", "/dev/tavix/COMn",
                      "/dev/ttyS(n-1)"):
            self.assertIn(words, text)

    def test_each_subcommand_lists_exactly_its_options(self):
        for sub, options in self.built_subcommands().items():
            with self.subTest(sub=" ".join(sub)):
                r = self.run_cli(*sub, "--help")
                self.assertEqual(r.returncode, 0)
                self.assertIn("Usage: tavix %s" % " ".join(sub), r.stdout)
                listed = self.options_in(r.stdout)
                self.assertEqual(listed, options)

    # A command line each subcommand parses: the port is missing (exit 3),
    # scan finds nothing in an empty port folder (exit 6), adv succeeds.
    RUNNABLE = {
        ("scan",): (["--id", "1"], EXIT_NOT_FOUND),
        ("ports",): ([], 0),
        # Refused before anything is written: no such serial port, no
        # such number (the rules folder named last, which wins).
        ("ports", "assign"): (["3", "/nonexistent/tty", "--rules-dir",
                               "/nonexistent/rules"], 1),
        ("ports", "unassign"): (["3", "--rules-dir", "/nonexistent/rules"], 1),
        ("adv",): (["5"], 0),
        ("da",): (["5"], EXIT_OPEN),
        ("da-load",): (["5"], EXIT_OPEN),
        ("do",): (["5"], EXIT_OPEN),
        ("eeprom", "read"): (["1"], EXIT_OPEN),
        ("eeprom", "write"): (["1", "2"], EXIT_OPEN),
        ("eeprom", "load"): (["{words}"], EXIT_OPEN),
    }
    # Options that take the place of the base's value, with what they need.
    INSTEAD = {
        "--mv": ["--mv", "1", "--channels", "{channels}"],
        "--value": ["--value", "1", "--channels", "{channels}"],
        "--unit": ["--value", "1", "--unit", "mV", "--channels", "{channels}"],
        "--output": ["--output", "out", "--value", "1", "--channels",
                     "{channels}"],
        "--set": ["--set", "1"],
        "--clear": ["--clear", "1"],
        "--format": ["--format", "influx"],
    }
    FLAGS = {"--json", "--flag", "--csv", "--no-progress", "--hex", "--di",
             "--stop-on-error", "--force"}

    def test_each_listed_option_is_accepted(self):
        with tempfile.TemporaryDirectory() as empty, \
                tempfile.TemporaryDirectory() as files:
            env = dict(os.environ, TAVIX_PORT_DIR=empty,
                       TAVIX_SYSFS_ROOT=empty, TAVIX_DEV_ROOT=empty)
            named = {"words": os.path.join(files, "words.csv"),
                     "channels": os.path.join(files, "channels.json")}
            with open(named["words"], "w") as f:
                f.write("address,value\n1,2\n")
            with open(named["channels"], "w") as f:
                json.dump({"outputs": [{"name": "out", "channel": 0,
                                        "unit": "V"}]}, f)
            fill = lambda words: [w.format(**named) for w in words]
            for sub, options in self.SUBCOMMANDS.items():
                if sub in self.RUNS_UNTIL_STOPPED:
                    continue
                base, status = self.RUNNABLE.get(sub, ([], EXIT_OPEN))
                base = fill(base)
                for option in sorted(options - {"--help"}):
                    args = list(sub)
                    if option == "--device":
                        args += ["--device", os.path.join(empty, "tty")]
                    elif "--port" in options:
                        args += ["--port", "9"]
                    if option in self.INSTEAD:
                        args += fill(self.INSTEAD[option])
                        with self.subTest(args=args):
                            r = subprocess.run(
                                [CLI] + args, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=60)
                            self.assertEqual(r.returncode, status, r.stderr)
                        continue
                    if option in self.FLAGS:
                        args.append(option)
                    elif option == "--channels":
                        args += [option, os.path.join(ROOT, "examples",
                                                      "channels.json")]
                    elif option not in ("--port", "--device", "--id"):
                        args += [option, "1"]
                    args += base
                    with self.subTest(args=args):
                        r = subprocess.run(
                            [CLI] + args, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
                        self.assertEqual(r.returncode, status, r.stderr)
                args = list(sub) + ["--no-such-option"] + base
                r = subprocess.run([CLI] + args, env=env,
                                   stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, EXIT_USAGE, args)

if __name__ == "__main__":
    unittest.main()
