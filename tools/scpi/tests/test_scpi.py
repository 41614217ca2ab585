"""`tavix scpi` on a simulated device, driven by SCPI clients from Debian
that this project did not write: PyVISA with its pure-Python backend
(python3-pyvisa-py) and PyMeasure (python3-pymeasure), through the
example's Instrument class (examples/scpi_pymeasure.py).

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the
folder of simproc.py on PYTHONPATH.
"""

import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pyvisa
from simproc import SimProcess

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "..", "examples")
sys.path.insert(0, EXAMPLES)

from scpi_pymeasure import Tavix  # noqa: E402

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")
SANITIZER_REPORTS = ("ThreadSanitizer", "AddressSanitizer",
                     "LeakSanitizer", "runtime error:")

DEVICE_ID = 0x1234
INFO_WORD = 0x0100  # the simulator's
INPUTS = 0xA5C3
CODE0, CODE2 = 0x4000, 0xC000
SIM_OPTIONS = ("--id", DEVICE_ID, "--di", INPUTS,
               "--ain", "0=%d" % CODE0, "--ain", "2=%d" % CODE2)
NOT_A_NUMBER = 9.91e37


def volts(input_range, code):
    """The library's conversion (Tavix_ADV, through `tavix adv`), in
    volts."""
    r = subprocess.run([CLI, "adv", "--range", str(input_range), str(code),
                        "--json"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, check=True, timeout=30)
    return json.loads(r.stdout)["millivolts"] / 1000


class ScpiTestCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)

    def sim(self, port=3, *faults):
        s = SimProcess(SIM, self.ports, port, "--pad", *SIM_OPTIONS, *faults)
        self.addCleanup(s.stop)
        return s

    def serve(self, *args):
        """Starts tavix scpi; returns (process, port)."""
        proc = subprocess.Popen(
            [CLI, "scpi", "--listen", "127.0.0.1:0", "--baud", "115200"]
            + [str(a) for a in args],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)

        def end():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            errors = proc.stderr.read()
            proc.stdout.close()
            proc.stderr.close()
            for report in SANITIZER_REPORTS:
                self.assertNotIn(report, errors)
        self.addCleanup(end)
        ready, _, _ = select.select([proc.stdout], [], [], 20)
        first = proc.stdout.readline() if ready else ""
        self.assertRegex(first, r"^127\.0\.0\.1:\d+\n$", proc.stderr.read()
                         if proc.poll() is not None else "")
        self.assertIn("port 3", proc.stdout.readline())
        return proc, int(first.strip().split(":")[1])

    def visa(self, port, timeout=10000):
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        dev = rm.open_resource("TCPIP0::127.0.0.1::%d::SOCKET" % port,
                               read_termination="\n", write_termination="\n",
                               timeout=timeout)
        self.addCleanup(dev.close)
        return dev

    def channel_file(self):
        path = os.path.join(self.tmp, "channels.json")
        with open(path, "w") as f:
            json.dump({"inputs": [{"name": "tank", "channel": 2, "range": 2,
                                   "unit": "%", "decimals": 1,
                                   "scale": {"gain": 0.01, "offset": 50}}],
                       "outputs": [{"name": "valve", "channel": 1,
                                    "unit": "V", "scale": {"gain": 0.001}}]},
                      f)
        return path


class PyVisaTest(ScpiTestCase):
    def test_reads_and_drives_the_device(self):
        self.sim()
        _, port = self.serve("--port", 3, "--channels", self.channel_file())
        dev = self.visa(port)
        maker, model, serial, version = dev.query("*IDN?").split(",")
        self.assertEqual((maker, model, serial),
                         ("Tavix", "0x%04X" % INFO_WORD, str(DEVICE_ID)))
        self.assertRegex(version, r"^\d+\.\d+\.\d+$")
        # Channel 0 at range 0; channel 2 at the file's range 2.
        v0, v2 = dev.query_ascii_values("MEAS:VOLT:DC? (@0,2)")
        self.assertAlmostEqual(v0, volts(0, CODE0), places=5)
        self.assertAlmostEqual(v2, volts(2, CODE2), places=5)
        # In the file's unit: 0.01 % per mV, 50 % at 0 V.
        self.assertAlmostEqual(float(dev.query("MEAS? (@2)")),
                               round(volts(2, CODE2) * 1000 * 0.01 + 50, 1))
        self.assertEqual(dev.query("MEAS:UNIT? (@2)"), '"%"')
        dev.write("CONF:VOLT:DC 3,(@0)")
        self.assertAlmostEqual(float(dev.query("MEAS:VOLT? (@0)")),
                               volts(3, CODE0), places=5)
        self.assertEqual(int(dev.query("SENS:DIG:DATA?")), INPUTS)
        dev.write("SOUR:DIG:DATA 165")
        self.assertEqual(int(dev.query("SOUR:DIG:DATA?")), 165)
        dev.write("SOUR:DATA 4321,(@0)")
        self.assertEqual(dev.query("SOUR:DATA? (@0)"), "4321")
        dev.write("SOUR:VOLT 2.5,(@1)")
        self.assertEqual(dev.query("SOUR:DATA? (@1)"), "2500")
        dev.write("MEM:EEPR 100,#HBEEF")
        self.assertEqual(int(dev.query("MEM:EEPR? 100")), 0xBEEF)
        self.assertEqual(dev.query("SYST:ERR?"), '0,"No error"')

    def test_errors_land_in_each_clients_queue(self):
        self.sim()
        _, port = self.serve("--port", 3)
        one, two = self.visa(port), self.visa(port)
        one.write("MEAS:VOLT:DC? (@300)")
        self.assertEqual(float(one.read()), NOT_A_NUMBER)
        one.write("BOGUS:HEADER")
        one.write("SOUR:DIG:DATA 256")
        one.write("x" * 5000)
        self.assertEqual(one.query("*OPC?"), "1")
        self.assertEqual(two.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(int(one.query("*ESR?")), 32 | 16 | 8)
        errors = []
        while True:
            e = one.query("SYST:ERR?")
            if e.startswith("0,"):
                break
            errors.append(int(e.split(",")[0]))
        self.assertEqual(errors, [-222, -113, -222, -363])
        # Sixteen errors and more: the newest is the overflow.
        one.write(";".join(["SOUR:DIG 999"] * 20))
        self.assertEqual(one.query("SYST:ERR:COUN?"), "16")
        for _ in range(15):
            one.query("SYST:ERR?")
        self.assertEqual(one.query("SYST:ERR?"), '-350,"Queue overflow"')

    def test_read_only_refuses_changes(self):
        self.sim()
        _, port = self.serve("--port", 3, "--read-only")
        dev = self.visa(port)
        before = dev.query("SOUR:DIG:DATA?")
        dev.write("SOUR:DIG:DATA 7")
        self.assertEqual(dev.query("SYST:ERR?"),
                         '-203,"Command protected;the server is --read-only"')
        self.assertEqual(dev.query("SOUR:DIG:DATA?"), before)
        self.assertEqual(int(dev.query("SENS:DIG?")), INPUTS)

    def test_a_device_gone_answers_with_an_error_never_a_hang(self):
        sim = self.sim()
        _, port = self.serve("--port", 3)
        dev = self.visa(port)
        self.assertEqual(int(dev.query("SENS:DIG?")), INPUTS)
        sim.stop()
        t0 = time.monotonic()
        self.assertEqual(float(dev.query("MEAS:VOLT? (@0)")), NOT_A_NUMBER)
        self.assertLess(time.monotonic() - t0, 9)
        self.assertRegex(dev.query("SYST:ERR?"), r'^-24[01],"Hardware')
        self.assertTrue(dev.query("*IDN?").startswith("Tavix,"))


    def test_the_example_script_runs(self):
        self.sim()
        _, port = self.serve("--port", 3)
        r = subprocess.run(
            [sys.executable, os.path.join(EXAMPLES, "scpi_pyvisa.py"),
             "TCPIP0::127.0.0.1::%d::SOCKET" % port], stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Tavix,"), r.stdout)
        self.assertIn("digital outputs: 5", lines)
        self.assertEqual(lines[-1], 'error: 0,"No error"')


    def test_a_silent_device_holds_a_line_one_timeout_not_one_a_channel(self):
        self.sim(3, "--fault", "silent")
        _, port = self.serve("--port", 3)
        dev = self.visa(port, timeout=30000)
        t0 = time.monotonic()
        values = dev.query_ascii_values("MEAS:VOLT? (@0:15)")
        # Asked once: one error, and a few seconds (one timeout and the
        # service's own attempts it waits behind), not one a channel.
        self.assertLess(time.monotonic() - t0, 12)
        self.assertEqual(values, [NOT_A_NUMBER] * 16)
        self.assertRegex(dev.query("SYST:ERR?"), r'^-24[01],"Hardware')
        self.assertEqual(dev.query("SYST:ERR?"), '0,"No error"')


class PyMeasureTest(ScpiTestCase):
    def test_the_example_instrument_class_drives_the_device(self):
        self.sim()
        _, port = self.serve("--port", 3)
        dev = Tavix("TCPIP0::127.0.0.1::%d::SOCKET" % port)
        self.addCleanup(dev.adapter.connection.close)
        self.assertTrue(dev.id.startswith("Tavix,"))
        self.assertAlmostEqual(dev.voltage(0), volts(0, CODE0), places=5)
        self.assertEqual(len(dev.voltage([0, 1, 2])), 3)
        dev.configure_range(2, [0])
        self.assertAlmostEqual(dev.voltage(0), volts(2, CODE0), places=5)
        self.assertEqual(dev.digital_inputs, INPUTS)
        dev.digital_outputs = 0x5A
        self.assertEqual(dev.digital_outputs, 0x5A)
        with self.assertRaises(ValueError):
            dev.digital_outputs = 300  # the class's own check
        dev.set_output_code(3, 1000)
        self.assertEqual(dev.output_code(3), 1000)
        dev.set_eeprom(7, 77)
        self.assertEqual(dev.eeprom(7), 77)
        self.assertEqual(dev.next_error(), (0, "No error"))
        dev.clear()  # *CLS
        dev.reset()  # *RST
        self.assertEqual(dev.ask("CONF? (@0)"), "0")
        self.assertTrue(dev.complete)  # *OPC?


class ServerTest(ScpiTestCase):
    def test_clients_beyond_the_bound_are_refused_and_sigterm_stops(self):
        self.sim()
        proc, port = self.serve("--port", 3, "--max-clients", 2)
        a, b = self.visa(port), self.visa(port)
        self.assertEqual(a.query("*OPC?"), "1")
        self.assertEqual(b.query("*OPC?"), "1")
        with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
            try:
                c.sendall(b"*OPC?\n")
                got = c.recv(16)
            except ConnectionResetError:  # closed before the line was read
                got = b""
            self.assertEqual(got, b"")  # closed without an answer
        # Clients asking at once are each answered in turn.
        answered = []

        def ask():
            with socket.create_connection(("127.0.0.1", port),
                                          timeout=10) as s:
                f = s.makefile("rw", newline="\n")
                for _ in range(20):
                    f.write("SENS:DIG?\n")
                    f.flush()
                    answered.append(f.readline().strip())
        a.close()
        b.close()
        time.sleep(0.2)
        threads = [threading.Thread(target=ask) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(answered, [str(INPUTS)] * 40)
        t0 = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        proc.wait(20)
        self.assertEqual(proc.returncode, 0)
        self.assertLess(time.monotonic() - t0, 10)

    def test_a_client_that_set_outputs_and_left_is_reported(self):
        self.sim()
        proc, port = self.serve("--port", 3)
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            f = c.makefile("rw", newline="\n")
            f.write("SOUR:DIG:DATA 3;DATA?\n")
            f.flush()
            self.assertEqual(f.readline(), "3\n")
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            f = c.makefile("rw", newline="\n")
            f.write("SOUR:DIG:DATA?\n")
            f.flush()
            self.assertEqual(f.readline(), "3\n")  # left as it was set
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        proc.wait(20)
        report = proc.stderr.read()
        self.assertEqual(report.count("the outputs it set stay"), 1, report)

    def test_listening_beyond_loopback_needs_allow(self):
        self.sim()
        r = subprocess.run([CLI, "scpi", "--port", "3", "--listen",
                            "0.0.0.0:0"], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--allow", r.stderr)


if __name__ == "__main__":
    unittest.main()
