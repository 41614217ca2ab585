"""Tests of the Python binding against tavix-sim.

Environment: TAVIX_LIBRARY (the built libtavix.so.1), TAVIX_SIM (the
tavix-sim executable), and the python/ folder on PYTHONPATH.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

import tavix
from simproc import SimProcess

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
        # The library sends the low 8 bits only.
        self.dev.do_(0x1C3)
        self.assertEqual(self.dev.rdo(), 0xC3)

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

    def test_missing_port_raises_open_error(self):
        with self.assertRaises(tavix.OpenError) as ctx:
            tavix.Device(9)
        self.assertIsInstance(ctx.exception, tavix.LinkError)
        self.assertIn("port 9", str(ctx.exception))


class FailureTest(SimTestCase):
    def test_refusal_and_silence_map_to_distinct_exceptions(self):
        self.start_sim(1, "--fault", "refuse")
        self.start_sim(2, "--fault", "silent")
        with tavix.Device(1) as dev:
            with self.assertRaises(tavix.RefusedError):
                dev.info()
            with self.assertRaises(tavix.RefusedError):
                dev.eep_rd(0)
        with tavix.Device(2) as dev:
            start = time.monotonic()
            with self.assertRaises(tavix.LinkError) as ctx:
                dev.di()
            took = time.monotonic() - start
            self.assertNotIsInstance(ctx.exception, tavix.RefusedError)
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

        for range_ in (0, 1, 2, 3, 4, -1):
            for code in (0, 1, 32767, 32768, 65535):
                with self.subTest(range_=range_, code=code):
                    got = tavix.adv(range_, code)
                    self.assertIs(type(got), float)
                    self.assertEqual(got, expected(range_, code))
        self.assertEqual(tavix.Device.adv(3, 65535), 10000.0)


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
        for quiet, want in ((False, "<       1       2       3|3"),
                            (True, "<|3")):
            with self.subTest(quiet=quiet):
                out = subprocess.run(
                    [sys.executable, "-c", code % quiet],
                    env=env, stdin=subprocess.DEVNULL,
                    capture_output=True, text=True, timeout=60, check=True)
                self.assertEqual(out.stdout, want)


class LibraryLoadingTest(unittest.TestCase):
    def run_python(self, code, **env_changes):
        env = dict(os.environ)
        env.update(env_changes)
        return subprocess.run(
            [sys.executable, "-c", code], env=env, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60)

    def test_tavix_library_names_the_library(self):
        bad = self.run_python("import tavix; tavix.library()",
                              TAVIX_LIBRARY="/nonexistent/libtavix.so.1")
        self.assertNotEqual(bad.returncode, 0)
        self.assertIn("/nonexistent/libtavix.so.1", bad.stderr)
        self.assertIn("TAVIX_LIBRARY", bad.stderr)

    def test_library_beside_the_package_is_found(self):
        lib = os.environ["TAVIX_LIBRARY"]
        pkg = os.path.dirname(tavix.__file__)
        with tempfile.TemporaryDirectory() as tmp:
            copy = os.path.join(tmp, "tavix")
            os.mkdir(copy)
            for name in os.listdir(pkg):
                if name.endswith(".py"):
                    with open(os.path.join(pkg, name), "rb") as src, \
                            open(os.path.join(copy, name), "wb") as dst:
                        dst.write(src.read())
            with open(lib, "rb") as src, \
                    open(os.path.join(copy, "libtavix.so.1"), "wb") as dst:
                dst.write(src.read())
            env = {k: v for k, v in os.environ.items() if k != "TAVIX_LIBRARY"}
            env["PYTHONPATH"] = tmp
            out = subprocess.run(
                [sys.executable, "-c",
                 "import tavix; print(tavix.library()._name)"],
                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                text=True, timeout=60)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertEqual(out.stdout.strip(),
                             os.path.join(copy, "libtavix.so.1"))

    def test_every_function_is_declared(self):
        lib = tavix.library()
        names = ["Tavix_ComIni", "Tavix_CloseCom", "Tavix_FCom", "Tavix_Info",
                 "Tavix_AD", "Tavix_ADV", "Tavix_CAL", "Tavix_DA",
                 "Tavix_DA_Data", "Tavix_DA_Update", "Tavix_RDA", "Tavix_DI",
                 "Tavix_DO", "Tavix_RDO", "Tavix_EEP_RD", "Tavix_EEP_WR"]
        for name in names:
            with self.subTest(name=name):
                fn = getattr(lib, name)
                self.assertIsNotNone(fn.argtypes)
                want = "c_double" if name == "Tavix_ADV" else "c_int"
                self.assertEqual(fn.restype.__name__, want)


if __name__ == "__main__":
    unittest.main()
