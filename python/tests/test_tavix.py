"""Tests of the Python binding against tavix-sim.

Environment: TAVIX_LIBRARY (the built libtavix.so.1), TAVIX_SIM (the
tavix-sim executable), and the python/ folder on PYTHONPATH.
"""

import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tavix
from simproc import SimProcess
from sysfs_fixture import SysfsFixture

SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

DEVICE_ID = 0x2A5C
INFO_WORD = 0x0107
INPUT_CODES = {0: 0x8000, 1: 0x1234, 5: 0xFFFF}
DIGITAL_INPUTS = 0xA55A


class SimTestCase(unittest.TestCase):
    """A temporary link folder named in TAVIX_PORT_DIR for each test."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self._old_dir = os.environ.get("TAVIX_PORT_DIR")
        os.environ["TAVIX_PORT_DIR"] = self.dir
        self.addCleanup(self._restore)

    def _restore(self):
        if self._old_dir is None:
            os.environ.pop("TAVIX_PORT_DIR", None)
        else:
            os.environ["TAVIX_PORT_DIR"] = self._old_dir
        self._tmp.cleanup()

    def start_sim(self, port, *options):
        sim = SimProcess(SIM, self.dir, port, "--pad", *options)
        self.addCleanup(sim.stop)
        return sim


class DeviceOperationsTest(SimTestCase):
    def setUp(self):
        super().setUp()
        ain = ["--ain=%d=%d" % (ch, code) for ch, code in INPUT_CODES.items()]
        self.start_sim(
            4, "--id", str(DEVICE_ID), "--info", str(INFO_WORD),
            "--di", str(DIGITAL_INPUTS), *ain)
        self.dev = tavix.Device(4, 9600)
        self.addCleanup(self.dev.close)

    def test_info_is_a_named_pair_of_ints(self):
        info = self.dev.info()
        self.assertIsInstance(info, tavix.Info)
        self.assertEqual(info, (DEVICE_ID, INFO_WORD))
        self.assertEqual(info.device_id, DEVICE_ID)
        self.assertEqual(info.info_word, INFO_WORD)
        self.assertIs(type(info.device_id), int)

    def test_analog_inputs_and_millivolts(self):
        for channel, code in INPUT_CODES.items():
            with self.subTest(channel=channel):
                got = self.dev.ad(channel)
                self.assertIs(type(got), int)
                self.assertEqual(got, code)
                for range_ in range(4):
                    mv = self.dev.millivolts(channel, range_)
                    self.assertIs(type(mv), float)
                    self.assertEqual(mv, tavix.adv(range_, code))

    def test_analog_output_write_and_load(self):
        cases = [(0, 0), (1, 1234), (3, 0xFFFF)]
        for channel, value in cases:
            with self.subTest(channel=channel, value=value):
                self.dev.da(channel, 0, value)
                self.assertEqual(self.dev.rda(channel), value)
        # A loaded value shows only after the update.
        self.dev.da(2, 0, 100)
        self.dev.da_data(2, 0, 200)
        self.assertEqual(self.dev.rda(2), 100)
        self.dev.da_update()
        self.assertEqual(self.dev.rda(2), 200)

    def test_digital_io(self):
        self.assertEqual(self.dev.di(), DIGITAL_INPUTS)
        for outputs in (0x00, 0xA5, 0xFF):
            with self.subTest(outputs=outputs):
                self.dev.do_(outputs)
                self.assertEqual(self.dev.rdo(), outputs)
        # Bits past the 8 outputs are refused, not cut.
        with self.assertRaises(ValueError):
            self.dev.do_(0x1C3)
        self.assertEqual(self.dev.rdo(), 0xFF)

    def test_eeprom_write_then_read(self):
        words = {0: 0x0000, 0x10: 0xBEEF, 0xFFFF: 0x1234}
        for address, value in words.items():
            self.dev.eep_wr(address, value)
        for address, value in words.items():
            with self.subTest(address=address):
                self.assertEqual(self.dev.eep_rd(address), value)
        self.assertEqual(self.dev.eep_rd(0x11), 0xFFFF)  # never written

    def test_calibration_returns_nothing(self):
        self.assertIsNone(self.dev.cal())

    def test_refused_channel_raises_refused_error(self):
        # The simulator has 16 analog inputs; channel 200 is refused.
        with self.assertRaises(tavix.RefusedError) as ctx:
            self.dev.ad(200)
        self.assertIsInstance(ctx.exception, tavix.TavixError)
        self.assertNotIsInstance(ctx.exception, tavix.LinkError)
        # The message names what was asked, in the tool's words.
        self.assertEqual(str(ctx.exception), "the device refused the analog "
                         "input conversion of channel 200")


class PortLifetimeTest(SimTestCase):
    def setUp(self):
        super().setUp()
        self.start_sim(2, "--id", "7")

    def test_context_manager_closes_the_port(self):
        with tavix.Device(2) as dev:
            self.assertFalse(dev.closed)
            # Held exclusively while open.
            with self.assertRaises(tavix.OpenError):
                tavix.Device(2)
        self.assertTrue(dev.closed)
        with self.assertRaises(ValueError):
            dev.info()
        # Closed for real: the port opens again.
        with tavix.Device(2) as again:
            self.assertEqual(again.info().device_id, 7)

    def test_close_twice_is_harmless(self):
        dev = tavix.Device(2)
        dev.close()
        dev.close()
        self.assertTrue(dev.closed)

    def test_open_error_says_why_with_the_path(self):
        path = os.path.join(self.dir, "COM9")
        with self.assertRaises(tavix.OpenError) as ctx:
            tavix.Device(9)
        e = ctx.exception
        self.assertIsInstance(e, tavix.LinkError)
        self.assertEqual((e.port, e.path), (9, path))
        self.assertTrue(str(e).startswith(
            "port 9: cannot open %s: missing: there is no such file" % path),
            str(e))
        self.assertIn("Port numbers here: port n is %s/COMn" % self.dir, str(e))
        # Held by this process: in use, by its process id.
        with tavix.Device(2):
            with self.assertRaises(tavix.OpenError) as ctx:
                tavix.Device(2)
        self.assertIn("in use by process %d" % os.getpid(),
                      ctx.exception.reason)


class FailureTest(SimTestCase):
    def test_refusal_and_silence_map_to_distinct_exceptions(self):
        self.start_sim(1, "--fault", "refuse")
        self.start_sim(2, "--fault", "silent")
        with tavix.Device(1) as dev:
            with self.assertRaises(tavix.RefusedError):
                dev.info()
            with self.assertRaises(tavix.RefusedError) as ctx:
                dev.eep_rd(16)
            self.assertEqual(str(ctx.exception),
                             "the device refused the EEPROM read at address 16")
        with tavix.Device(2) as dev:
            start = time.monotonic()
            with self.assertRaises(tavix.LinkError) as ctx:
                dev.di()
            took = time.monotonic() - start
            self.assertNotIsInstance(ctx.exception, tavix.RefusedError)
            self.assertEqual(str(ctx.exception), "no valid reply from the "
                             "device to the digital input read")
            # The library's read timeout is about 1.6 s.
            self.assertGreater(took, 0.8)
            self.assertLess(took, 10.0)

    def test_bad_checksum_is_a_link_error(self):
        self.start_sim(3, "--fault", "checksum")
        with tavix.Device(3) as dev:
            with self.assertRaises(tavix.LinkError):
                dev.info()


class AdvTest(unittest.TestCase):
    def test_conversion_follows_each_range(self):
        def expected(range_, code):
            if range_ == 1:
                return code * 10000.0 / 65535.0
            if range_ == 2:
                return (code - 32767) * 5000.0 / 32768.0
            if range_ == 3:
                return (code - 32767) * 10000.0 / 32768.0
            return code * 5000.0 / 65535.0

        for range_ in (0, 1, 2, 3):
            for code in (0, 1, 32767, 32768, 65535):
                with self.subTest(range_=range_, code=code):
                    got = tavix.adv(range_, code)
                    self.assertIs(type(got), float)
                    self.assertEqual(got, expected(range_, code))
        self.assertEqual(tavix.Device.adv(3, 65535), 10000.0)
        for range_, code in ((4, 0), (-1, 0), (0, 65536), (0, -1)):
            with self.subTest(range_=range_, code=code):
                with self.assertRaises(ValueError):
                    tavix.adv(range_, code)


class FindTest(SimTestCase):
    def test_find_returns_the_port_or_none(self):
        self.start_sim(3, "--id", "0x4321")
        self.assertEqual(tavix.find(0x4321, 9600, quiet=True), 3)
        # Ports 1 and 2 have no link here, and nothing after 3 either.
        self.assertIsNone(tavix.find(0x4322, 9600, quiet=True))

    def test_search_output_reaches_stdout_unless_quiet(self):
        self.start_sim(3, "--id", "5")
        code = (
            "import sys, tavix\n"
            "sys.stdout.write('<')\n"
            "port = tavix.find(5, 9600, quiet=%s)\n"
            "sys.stdout.write('|%%d' %% port)\n"
        )
        env = dict(os.environ)
        for quiet, want in ((False, "<       1       2       3\n|3"),
                            (True, "<|3")):
            with self.subTest(quiet=quiet):
                out = subprocess.run(
                    [sys.executable, "-c", code % quiet],
                    env=env, stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=60, check=True)
                self.assertEqual(out.stdout, want)


ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def installed_copy(tmp, version=None, library=None):
    """The package as a wheel installs it, in tmp/tavix: the modules, the
    headers, the version figure and, unless library is False, the library.
    Returns the folder to put on PYTHONPATH."""
    pkg = os.path.dirname(tavix.__file__)
    copy = os.path.join(tmp, "tavix")
    os.mkdir(copy)
    for name in os.listdir(pkg):
        if name.endswith(".py"):
            shutil.copy(os.path.join(pkg, name), copy)
    for header in ("tavix.h", "tavix_limits.h"):
        shutil.copy(os.path.join(ROOT, "include", header), copy)
    with open(os.path.join(copy, "_version.py"), "w") as f:
        f.write("VERSION = %r\n" % (version or tavix.__version__))
    if library is not False:
        shutil.copy(library or os.environ["TAVIX_LIBRARY"],
                    os.path.join(copy, "libtavix.so.1"))
    return tmp


class LibraryLoadingTest(unittest.TestCase):
    def run_python(self, code, **env_changes):
        env = {k: v for k, v in os.environ.items() if k != "TAVIX_LIBRARY"}
        env.update(env_changes)
        return subprocess.run(
            [sys.executable, "-c", code], env=env, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60, cwd=tempfile.gettempdir())

    def test_tavix_library_names_the_library(self):
        bad = self.run_python("import tavix",
                              TAVIX_LIBRARY="/nonexistent/libtavix.so.1")
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("ImportError", bad.stderr)
        self.assertIn("/nonexistent/libtavix.so.1", bad.stderr)
        self.assertIn("TAVIX_LIBRARY", bad.stderr)
        self.assertIn("ldconfig", bad.stderr)

    def test_library_beside_the_package_is_found(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = self.run_python(
                "import tavix; print(tavix.library()._name)",
                PYTHONPATH=installed_copy(tmp))
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.strip(),
                             os.path.join(tmp, "tavix", "libtavix.so.1"))

    def test_a_library_of_another_version_is_named_at_import(self):
        lib = os.environ["TAVIX_LIBRARY"]
        libm = ctypes.util.find_library("m")
        with tempfile.TemporaryDirectory() as tmp:
            path = installed_copy(tmp, version="9.8.7")
            out = self.run_python("import tavix", PYTHONPATH=path,
                                  TAVIX_LIBRARY=lib)
            self.assertIn("ImportError", out.stderr)
            self.assertIn("%s is version %s, but this tavix package was made "
                          "for library version 9.8.7"
                          % (lib, tavix.library_version()), out.stderr)
            # Not a Tavix library at all, or one from before Tavix_Version.
            out = self.run_python("import tavix", PYTHONPATH=path,
                                  TAVIX_LIBRARY=libm)
            self.assertIn("%s has no Tavix_Version" % libm, out.stderr)

    def test_package_and_library_versions_are_the_project_figure(self):
        with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
            figure = re.search(r"project\(Tavix VERSION ([0-9.]+)",
                               f.read()).group(1)
        self.assertEqual(tavix.__version__, figure)
        self.assertEqual(tavix.library_version(), figure)

    def test_every_function_is_declared(self):
        lib = tavix.library()
        names = ["Tavix_ComIni", "Tavix_CloseCom", "Tavix_FCom", "Tavix_Info",
                 "Tavix_AD", "Tavix_ADV", "Tavix_CAL", "Tavix_DA",
                 "Tavix_DA_Data", "Tavix_DA_Update", "Tavix_RDA", "Tavix_DI",
                 "Tavix_DO", "Tavix_RDO", "Tavix_EEP_RD", "Tavix_EEP_WR",
                 "Tavix_PortPath", "Tavix_DescribeOpenFailure",
                 "Tavix_ComIniPath", "Tavix_ListPorts"]
        for name in names:
            with self.subTest(name=name):
                fn = getattr(lib, name)
                self.assertIsNotNone(fn.argtypes)
                want = "c_double" if name == "Tavix_ADV" else "c_int"
                self.assertEqual(fn.restype.__name__, want)


class ArgumentRangeTest(SimTestCase):
    """Every argument is checked against the tool's range: nothing is cut."""

    def setUp(self):
        super().setUp()
        self.start_sim(4)
        self.dev = tavix.Device(4)
        self.addCleanup(self.dev.close)

    def test_out_of_range_arguments_name_the_argument_and_range(self):
        d = self.dev
        cases = [  # call, the argument named, its range
            (lambda v: d.eep_wr(0, v), "value", "0 to 65535", 70000),
            (lambda v: d.eep_wr(v, 0), "address", "0 to 65535", 70000),
            (lambda v: d.eep_rd(v), "address", "0 to 65535", -1),
            (lambda v: d.do_(v), "outputs", "0 to 255", 256),
            (lambda v: d.ad(v), "channel", "0 to 255", 256),
            (lambda v: d.ad(0, v), "setting", "0 to 255", 256),
            (lambda v: d.ad(0, 0, v), "flag", "0 to 1", 2),
            (lambda v: d.ad(0, 0, 0, v), "count", "0 to 100", 101),
            (lambda v: d.da(v, 0, 0), "channel", "0 to 255", 300),
            (lambda v: d.da_data(0, 0, v), "value", "0 to 65535", 65536),
            (lambda v: d.rda(v), "channel", "0 to 255", -5),
            # The keyword is range_ (range is Python's), the argument range.
            (lambda v: d.millivolts(0, v), "range", "0 to 3", 4),
            (lambda v: tavix.adv(v, 0), "range", "0 to 3", 4),
            (lambda v: tavix.adv(0, v), "code", "0 to 65535", 70000),
            (lambda v: tavix.Device(v), "port", "1 to 255", 0),
            (lambda v: tavix.Device(3, v), "baud", "1 to 2147483647", 0),
            (lambda v: tavix.find(v, quiet=True), "device_id", "0 to 65535",
             65536),
        ]
        for call, name, span, bad in cases:
            with self.subTest(argument=name, value=bad):
                with self.assertRaises(ValueError) as ctx:
                    call(bad)
                self.assertEqual(str(ctx.exception),
                                 "%s must be from %s, not %d" % (name, span, bad))
                # Past 32 bits: OverflowError (a ValueError too).
                with self.assertRaises(OverflowError) as ctx:
                    call(2**32 + 3)
                self.assertIn(name, str(ctx.exception))
                self.assertIn("32 bits", str(ctx.exception))
                # Not an integer; for Device's port a text is a device path.
                with self.assertRaises(TypeError):
                    call(3.5 if name == "port" else "3")
                # A bool is no number, though it passes for 1 or 0.
                for flag in (True, False):
                    with self.assertRaises(TypeError) as ctx:
                        call(flag)
                    self.assertIn(name, str(ctx.exception))
        # Nothing reached the device: the EEPROM word 4464 and the outputs
        # are as they were.
        self.assertEqual(d.eep_rd(70000 & 0xFFFF), 0xFFFF)
        self.assertEqual(d.rdo(), 0)
        # The edges themselves are accepted.
        d.eep_wr(65535, 65535)
        d.do_(255)
        self.assertEqual(d.rdo(), 255)
        self.assertEqual(tavix.adv(0, 65535), 5000.0)


class SharedDeviceTest(SimTestCase):
    def test_calls_from_two_threads_get_their_own_replies(self):
        self.start_sim(4, "--di", "0x5A5A")
        dev = tavix.Device(4)
        self.addCleanup(dev.close)
        dev.da(1, 0, 0x1111)
        wrong = []

        def hammer(call, want):
            for _ in range(300):
                got = call()
                if got != want:
                    wrong.append(got)

        threads = [threading.Thread(target=hammer, args=(dev.di, 0x5A5A)),
                   threading.Thread(target=hammer,
                                    args=(lambda: dev.rda(1), 0x1111))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(wrong, [])

    def test_close_waits_for_the_call_in_progress(self):
        self.start_sim(5, "--fault", "silent")
        dev = tavix.Device(5)
        outcome = []

        def read():
            try:
                dev.di()
            except tavix.LinkError:
                outcome.append("link error")
            except Exception as e:  # the port closed under the call
                outcome.append(repr(e))

        reader = threading.Thread(target=read)
        start = time.monotonic()
        reader.start()
        time.sleep(0.3)
        dev.close()
        closed_after = time.monotonic() - start
        reader.join()
        self.assertEqual(outcome, ["link error"])
        # The silent read lasts about 1.6 s; close() waited for it.
        self.assertGreater(closed_after, 1.0)
        self.assertTrue(dev.closed)


class FindWithoutStdoutTest(SimTestCase):
    def run_child(self, code, **kwargs):
        return subprocess.Popen(
            [sys.executable, "-c", code], stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ), **kwargs)

    def test_quiet_find_leaves_other_threads_output_alone(self):
        self.start_sim(1, "--fault", "silent")  # the search lasts >= 1.6 s
        self.start_sim(2, "--id", "9")
        code = (
            "import os, threading, time, tavix\n"
            "found = []\n"
            "searches = [threading.Thread(target=lambda: found.append("
            "tavix.find(9, quiet=True))) for _ in range(2)]\n"
            "[t.start() for t in searches]\n"
            "time.sleep(0.5)\n"
            "os.write(1, b'during\\n')\n"
            "print('also during', flush=True)\n"
            "[t.join() for t in searches]\n"
            "os.write(1, b'after %r\\n' % found)\n"
        )
        child = self.run_child(code)
        out, err = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, err)
        self.assertEqual(out, "during\nalso during\nafter [2, 2]\n")

    def test_ctrl_c_ends_the_search_within_one_read_timeout(self):
        for port in range(1, 7):  # six silent ports: 9.6 s of search
            self.start_sim(port, "--fault", "silent")
        code = (
            "import sys, tavix\n"
            "print('searching', flush=True)\n"
            "try:\n"
            "    tavix.find(1)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n"
            "with tavix.Device(1):\n"  # the port tried was closed again
            "    print('reopened', flush=True)\n"
        )
        child = self.run_child(code)
        # Read straight from the pipe: communicate() below reads it so too,
        # and would miss what a buffered readline() took ahead.
        early = b""
        while b"searching\n" not in early:
            chunk = os.read(child.stdout.fileno(), 4096)
            self.assertTrue(chunk, "the child ended early")
            early += chunk
        time.sleep(0.5)
        start = time.monotonic()
        child.send_signal(signal.SIGINT)
        rest, err = child.communicate(timeout=60)
        took = time.monotonic() - start
        out = (early + rest.encode()).decode().split("searching\n", 1)[1]
        self.assertEqual(child.returncode, 0, err)
        # The progress line is ended, then the interruption shows.
        self.assertRegex(out, r"^( +\d)+\ninterrupted\nreopened\n$")
        self.assertLess(took, 4.5)


class PortsTest(SimTestCase):
    """ports(), Device(path) and scan() on a fixture machine of its own."""

    def setUp(self):
        super().setUp()
        self.machine = SysfsFixture(os.path.join(self.dir, "machine"))
        for name, value in self.machine.env().items():
            old = os.environ.get(name)
            os.environ[name] = value
            self.addCleanup(self._put_back, name, old)

    @staticmethod
    def _put_back(name, old):
        if old is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = old

    def adapter(self, device_id):
        """A simulated device behind a listed USB adapter, ttyUSB0."""
        links = os.path.join(self.dir, "adapter")
        os.mkdir(links)
        sim = SimProcess(SIM, links, 1, "--pad", "--id", str(device_id))
        self.addCleanup(sim.stop)
        return self.machine.add_usb("ttyUSB0", "1-2", "0403", "6001",
                                    "FT232R", "A1", target=sim.path)

    def test_ports_lists_the_machine_ports(self):
        self.assertEqual(tavix.ports(), [])
        node, by_id = self.adapter(0x0101)
        os.symlink(node, os.path.join(self.dir, "COM6"))
        (port,) = tavix.ports()
        self.assertIsInstance(port, tavix.Port)
        self.assertEqual(port, tavix.Port(
            path=node, com=6, by_id=by_id, by_path="", description="FT232R",
            vid="0403", pid="6001", manufacturer="", product="FT232R",
            serial="A1", location="1-2:1.0", kind="usb", console=False,
            latency_timer_ms=16))

    def test_ports_lists_the_links_of_the_port_folder(self):
        # A simulator's pseudo-terminal is no port of the machine, yet its
        # link COM4 is what port 4 opens.
        sim = SimProcess(SIM, self.dir, 4, "--pad")
        self.addCleanup(sim.stop)
        link = os.path.join(self.dir, "COM4")
        self.assertEqual(tavix.ports(), [tavix.Port(
            path=link, com=4, by_id="", by_path="",
            description="link to " + sim.path, vid="", pid="",
            manufacturer="", product="", serial="", location="",
            kind="other", console=False, latency_timer_ms=None)])
        # A link to a listed port is that port, listed once.
        node, _ = self.adapter(0x0303)
        os.symlink(node, os.path.join(self.dir, "COM5"))
        self.assertEqual([(p.path, p.com) for p in tavix.ports()],
                         [(node, 5), (link, 4)])

    def test_device_opens_a_path_as_it_opens_a_number(self):
        node, by_id = self.adapter(0x0202)
        for path in (node, by_id, os.fsencode(by_id)):
            with self.subTest(path=path):
                with tavix.Device(path, 19200) as dev:
                    self.assertEqual(dev.info().device_id, 0x0202)
                    self.assertIsNone(dev.port)
                    self.assertIn("19200 baud, open", repr(dev))
                    # Held exclusively, by path and by number alike.
                    os.symlink(node, os.path.join(self.dir, "COM2"))
                    try:
                        with self.assertRaises(tavix.OpenError):
                            tavix.Device(node)
                        with self.assertRaises(tavix.OpenError):
                            tavix.Device(2)
                    finally:
                        os.unlink(os.path.join(self.dir, "COM2"))
        missing = os.path.join(self.dir, "ttyUSB9")
        with self.assertRaises(tavix.OpenError) as ctx:
            tavix.Device(missing)
        self.assertEqual((ctx.exception.port, ctx.exception.path),
                         (None, missing))
        self.assertTrue(str(ctx.exception).startswith(
            "cannot open %s: missing" % missing), str(ctx.exception))
        for bad in ("", "a\0b"):
            with self.assertRaises(ValueError):
                tavix.Device(bad)

    def test_scan_returns_every_device_that_answers(self):
        self.start_sim(5, "--id", "0x0B0B", "--info", "0x0201")
        self.start_sim(2, "--id", "0x0A0A", "--info", "0x0102")
        self.start_sim(3, "--fault", "silent")
        node, _ = self.adapter(0x0C0C)
        started = time.monotonic()
        found = tavix.scan()
        took = time.monotonic() - started
        self.assertEqual(found, [
            tavix.Found(2, os.path.join(self.dir, "COM2"), 0x0A0A, 0x0102),
            tavix.Found(5, os.path.join(self.dir, "COM5"), 0x0B0B, 0x0201),
            tavix.Found(None, node, 0x0C0C, 0x0100)])
        # The silent port costs one read timeout, alongside the others.
        self.assertLess(took, 10)
        skipped = tavix.scan(skip=[os.path.join(self.dir, "COM5"), node])
        self.assertEqual([f.port for f in skipped], [2])


class ReadmeExampleTest(SimTestCase):
    """The README's Python example, as written, from the source tree."""

    def test_runs_from_the_source_tree_after_the_build(self):
        built = os.path.join(ROOT, "build", "default", "libtavix.so.1")
        if not os.path.exists(built):
            self.skipTest("no build/default in this source tree")
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        section = readme[readme.index("## Python"):]
        example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
        command = re.search(r"\$ (PYTHONPATH=\S+) python3 example.py",
                            section).group(1)
        self.start_sim(3, "--id", "0x77")
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "example.py")
            with open(script, "w") as f:
                f.write(example)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("TAVIX_LIBRARY", "PYTHONPATH")}
            env["PYTHONPATH"] = os.path.join(ROOT, command.split("=", 1)[1])
            out = subprocess.run(
                [sys.executable, script], cwd=ROOT, env=env,
                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("device_id=119", out.stdout)
        self.assertIn(" mV", out.stdout)


if __name__ == "__main__":
    unittest.main()
