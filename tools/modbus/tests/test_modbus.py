"""`tavix modbus` on simulated devices, driven by Modbus clients from
Debian that this project did not write: python3-pymodbus and mbpoll.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the
folder of simproc.py on PYTHONPATH.
"""

import json
import os
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ConnectionException
from pymodbus.other_message import ReadExceptionStatusRequest
from simproc import SimProcess
from tool_process import ToolProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

# What the simulator is told and the registers give back.
DEVICE_ID = 0x1234
INPUTS = 0xA5C3
CODE0, CODE2 = 0x4000, 0x1234
NOT_SET = 0x8000  # the simulator's input that --ain did not set
SIM_OPTIONS = ("--id", DEVICE_ID, "--di", INPUTS,
               "--ain", "0=%d" % CODE0, "--ain", "2=%d" % CODE2)


def wait_for(predicate, what, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class ModbusTestCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)

    def sim(self, port=3, *faults):
        s = SimProcess(SIM, self.ports, port, "--pad", *SIM_OPTIONS, *faults)
        self.addCleanup(s.stop)
        return s

    def serve(self, *args, stderr=subprocess.PIPE):
        """Starts tavix modbus; returns (process, port). Its standard error
        is read at the end unless `stderr` says where it goes."""
        proc = ToolProcess([CLI, "modbus", "--listen", "127.0.0.1:0", *args],
                           env=self.env, stderr=stderr)
        self.addCleanup(proc.end)
        ready, _, _ = select.select([proc.stdout], [], [], 20)
        first = proc.stdout.readline() if ready else ""
        self.assertRegex(first, r"^127\.0\.0\.1:\d+\n$", proc.stderr.read()
                         if proc.poll() is not None and proc.stderr else "")
        return proc, int(first.strip().split(":")[1])

    def client(self, port):
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
        self.assertTrue(c.connect())
        self.addCleanup(c.close)
        return c

    def mbpoll(self, port, *args):
        return subprocess.run(
            ["mbpoll", "-m", "tcp", "-p", str(port), "-0", "-1", "-o", "5"]
            + [str(a) for a in args], stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=60)

    def running(self, channels=("0:1", "2")):
        self.sim()
        args = ["--port", 3, "--interval", 0.02]
        for c in channels:
            args += ["--channel", c]
        proc, port = self.serve(*args)
        c = self.client(port)
        # Answers once the first sample is in.
        wait_for(lambda: not c.read_input_registers(0, 1, slave=1).isError(),
                 "the first sample")
        return proc, port, c

    def refused(self, port):
        """True when the server closes a new connection before answering."""
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
        try:
            c.connect()
            r = c.read_input_registers(3000, 1, slave=1)
            return r.isError() and not hasattr(r, "exception_code")
        except ConnectionException:
            return True
        finally:
            c.close()

    def answers(self, port):
        """True when a new connection gets an answer."""
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=5, retries=0)
        try:
            return c.connect() and not c.read_input_registers(
                3000, 1, slave=1).isError()
        except ConnectionException:
            return False
        finally:
            c.close()

    def exception(self, response):
        self.assertTrue(response.isError(), response)
        return response.exception_code


@unittest.skipUnless(shutil.which("mbpoll"), "mbpoll is not installed")
class PymodbusTest(ModbusTestCase):
    def test_every_function_code(self):
        _, port, c = self.running()
        # 2: the digital inputs, bit by bit.
        bits = c.read_discrete_inputs(0, 16, slave=1).bits[:16]
        self.assertEqual(bits, [bool(INPUTS >> i & 1) for i in range(16)])
        # 4: codes, sampled and on demand; floats in millivolts; status.
        self.assertEqual(c.read_input_registers(0, 3, slave=1).registers,
                         [CODE0, NOT_SET, CODE2])
        self.assertEqual(c.read_input_registers(9, 1, slave=1).registers,
                         [NOT_SET])
        words = c.read_input_registers(1000, 2, slave=1).registers
        mv = struct.unpack(">f", struct.pack(">HH", *words))[0]
        expected = json.loads(subprocess.run(
            [CLI, "adv", "--json", "-r", "1", str(CODE0)], capture_output=True,
            text=True, check=True).stdout)["millivolts"]
        self.assertAlmostEqual(mv, expected, places=2)
        low, high = c.read_input_registers(2000, 2, slave=1).registers
        self.assertEqual(struct.unpack(">f", struct.pack(">HH", high, low))[0],
                         mv)
        status = c.read_input_registers(3000, 14, slave=1).registers
        self.assertEqual(status[:3], [1, 1, DEVICE_ID])
        self.assertGreater(status[4] << 16 | status[5], 0)  # sweeps
        # 5, 15 and 1: coils set and read back.
        self.assertFalse(c.write_coil(3, True, slave=1).isError())
        self.assertFalse(c.write_coils(5, [True, False, True], slave=1).isError())
        self.assertEqual(c.read_coils(0, 8, slave=1).bits[:8],
                         [False, False, False, True, False, True, False, True])
        self.assertFalse(c.write_coil(3, False, slave=1).isError())
        self.assertEqual(c.read_coils(3, 1, slave=1).bits[0], False)
        # 6, 16 and 3: analog outputs and their read-back.
        self.assertFalse(c.write_register(4, 12345, slave=1).isError())
        self.assertFalse(c.write_registers(0, [1, 65535], slave=1).isError())
        self.assertEqual(c.read_holding_registers(0, 5, slave=1).registers[:2],
                         [1, 65535])
        self.assertEqual(c.read_holding_registers(4, 1, slave=1).registers,
                         [12345])
        # The EEPROM through its window, whose base is the connection's.
        self.assertFalse(c.write_register(4000, 65533, slave=1).isError())
        self.assertFalse(c.write_registers(4001, [7, 8, 9], slave=1).isError())
        self.assertEqual(c.read_holding_registers(4001, 3, slave=1).registers,
                         [7, 8, 9])
        self.assertEqual(self.exception(
            c.read_holding_registers(4001, 4, slave=1)), 2)
        other = self.client(port)
        self.assertEqual(other.read_holding_registers(4000, 2, slave=1)
                         .registers, [0, 0xFFFF])

    def test_exceptions(self):
        _, _, c = self.running()
        cases = [
            ("function 7", lambda: c.execute(ReadExceptionStatusRequest(unit=1)), 1),
            ("outside the map", lambda: c.read_input_registers(256, 1, slave=1), 2),
            ("into the gap", lambda: c.read_holding_registers(250, 10, slave=1), 2),
            ("a write to an input", lambda: c.write_register(3000, 1, slave=1), 2),
            ("coil 8", lambda: c.write_coil(8, True, slave=1), 2),
            ("126 registers", lambda: c.read_input_registers(0, 126, slave=1), 3),
            ("output 20 the device refuses",
             lambda: c.write_register(20, 1, slave=1), 4),
            ("no unit 2", lambda: c.read_input_registers(0, 1, slave=2), 0x0B),
            ("no unit 0", lambda: c.read_coils(0, 1, slave=0), 0x0B),
        ]
        for what, request, code in cases:
            with self.subTest(what):
                self.assertEqual(self.exception(request()), code)
        # The connection is still good after all of them.
        self.assertEqual(c.read_input_registers(0, 1, slave=1).registers, [CODE0])

    def test_sixteen_clients_from_one_address(self):
        _, port, _ = self.running()
        failures = []

        def work(n):
            c = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
            try:
                if not c.connect():
                    failures.append("%d: no connection" % n)
                    return
                for _ in range(25):
                    r = c.read_input_registers(0, 3, slave=1)
                    if r.isError() or r.registers != [CODE0, NOT_SET, CODE2]:
                        failures.append("%d: %s" % (n, r))
                    d = c.read_discrete_inputs(0, 16, slave=1)
                    if d.isError():
                        failures.append("%d: %s" % (n, d))
            finally:
                c.close()
        # With the test's own client 16: one address's share.
        threads = [threading.Thread(target=work, args=(n,)) for n in range(15)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(failures, [])

    def test_device_gone_and_back(self):
        self.sim()
        proc, port = self.serve("--port", 3, "--channel", "0", "--interval", 0.02)
        c = self.client(port)
        wait_for(lambda: not c.read_input_registers(0, 1, slave=1).isError(),
                 "the first sample")
        self.sim_stopped()
        # Every read of the device answers 4, never the last value; the
        # status tells why; a write answers 4 too.
        wait_for(lambda: c.read_input_registers(0, 1, slave=1).isError(),
                 "exception 4 once the device is gone")
        for r in (c.read_input_registers(0, 1, slave=1),
                  c.read_input_registers(1000, 2, slave=1),
                  c.read_discrete_inputs(0, 1, slave=1),
                  c.read_coils(0, 1, slave=1),
                  c.write_coil(0, True, slave=1)):
            self.assertEqual(self.exception(r), 4)
        self.assertIn(c.read_input_registers(3000, 1, slave=1).registers[0],
                      (2, 3))
        # Plugged in again: answers resume.
        self.sim()
        wait_for(lambda: not c.read_input_registers(0, 1, slave=1).isError(),
                 "answers after the device is back")
        self.assertEqual(c.read_input_registers(0, 1, slave=1).registers, [CODE0])
        self.assertFalse(c.write_coil(0, True, slave=1).isError())
        self.assertEqual(c.read_input_registers(3000, 1, slave=1).registers, [1])
        self.assertEqual(c.read_input_registers(3012, 2, slave=1).registers,
                         [0, 2])  # opened twice
        # Reported on standard error, as every front end reports it.
        proc.terminate()
        proc.wait(20)
        errors = proc.stderr.read()
        for event in ("disconnected", "reconnected"):
            self.assertRegex(errors, r"tavix modbus: unit 1 port 3 \(.*COM3\): "
                             + event + ": ")

    def test_device_silent_then_answering_again(self):
        # Channel 0 is not sampled: each read is a conversion, and the
        # first two go unanswered (1.6 s each); the device stays plugged in.
        self.sim(3, "--fault", "silent,cmd=0x01,times=2")
        _, port = self.serve("--port", 3)
        c = self.client(port)
        for _ in range(2):
            self.assertEqual(self.exception(
                c.read_input_registers(0, 1, slave=1)), 4)
        self.assertEqual(c.read_input_registers(0, 1, slave=1).registers,
                         [CODE0])
        wait_for(lambda: c.read_input_registers(3000, 1, slave=1)
                 .registers == [1], "the link up again")
        self.assertGreaterEqual(
            c.read_input_registers(3008, 2, slave=1).registers, [0, 2])

    def sim_stopped(self):
        # The simulators this test started, stopped (their cleanup is then
        # a no-op): the link and the pseudo-terminal disappear.
        for cleanup in list(self._cleanups):
            fn = cleanup[0]
            if getattr(fn, "__self__", None).__class__ is SimProcess:
                fn()

    def test_read_only(self):
        self.sim()
        _, port = self.serve("--port", 3, "--read-only")
        c = self.client(port)
        self.assertEqual(self.exception(c.write_coil(0, True, slave=1)), 1)
        self.assertEqual(self.exception(c.write_coils(0, [True], slave=1)), 1)
        self.assertEqual(self.exception(c.write_register(0, 1, slave=1)), 2)
        self.assertEqual(self.exception(c.write_registers(4001, [1], slave=1)), 2)
        self.assertFalse(c.write_register(4000, 5, slave=1).isError())
        self.assertEqual(c.read_holding_registers(4001, 1, slave=1).registers,
                         [0xFFFF])
        self.assertEqual(c.read_coils(0, 8, slave=1).bits[:8], [False] * 8)

    def test_channel_file_gives_units_and_averages(self):
        self.sim(3, "--ain", "4=noise:1000:1000:60000")
        path = os.path.join(self.ports, "..", "channels.json")
        with open(path, "w") as f:
            json.dump({"inputs": [
                {"name": "supply", "channel": 0, "range": 1, "unit": "V",
                 "scale": {"gain": 0.001}},
                {"name": "noisy", "channel": 4, "range": 0, "average": 8}]}, f)
        _, port = self.serve("--port", 3, "--channels", path, "--interval",
                             0.02)
        c = self.client(port)

        def value(channel):
            r = c.read_input_registers(1000 + 2 * channel, 2, slave=1)
            return None if r.isError() else struct.unpack(
                ">f", struct.pack(">HH", *r.registers))[0]
        volts = wait_for(lambda: value(0), "the first sample")
        self.assertAlmostEqual(volts, 2.50004, places=3)  # code 0x4000, 0..10 V
        # The noisy input's float is the mean of eight conversions: off the
        # millivolts of any one code (0..5000 mV in 65535 steps) for some
        # of a few readings, where one conversion never is.
        step = 5000 / 65535
        offsets = []
        for _ in range(5):
            codes = value(4) / step
            offsets.append(abs(codes - round(codes)))
            time.sleep(0.03)
        self.assertGreater(max(offsets), 0.05, offsets)

    def test_alarms_raised_states_and_acknowledged_by_coil(self):
        # Channel 0 reads 0x4000: 2.5 V at range 1, over a limit of 2 V.
        self.sim(3)
        path = os.path.join(self.ports, "..", "alarms.json")
        with open(path, "w") as f:
            json.dump({"inputs": [
                {"name": "supply", "channel": 0, "range": 1, "unit": "V",
                 "scale": {"gain": 0.001}, "alarms": [
                     {"name": "supply_high", "above": 2},
                     {"name": "supply_low", "below": 1}]}]}, f)
        _, port = self.serve("--port", 3, "--channels", path, "--interval",
                             0.02)
        c = self.client(port)

        def states():
            r = c.read_input_registers(3100, 3, slave=1)
            return None if r.isError() else r.registers
        # 1 active, 0 normal; 65535: the file has no third alarm.
        wait_for(lambda: states() == [1, 0, 65535], "the alarms' states")
        self.assertEqual(c.read_discrete_inputs(100, 2, slave=1).bits[:2],
                         [True, False])
        self.assertEqual(c.read_coils(100, 2, slave=1).bits[:2],
                         [True, False])
        self.assertFalse(c.write_coil(100, True, slave=1).isError())
        wait_for(lambda: states() == [2, 0, 65535], "acknowledged")
        self.assertEqual(c.read_discrete_inputs(100, 1, slave=1).bits[0],
                         True)  # still raised
        self.assertEqual(c.read_coils(100, 1, slave=1).bits[0], False)

    def test_two_devices_two_units(self):
        self.sim(3)
        s4 = SimProcess(SIM, self.ports, 4, "--pad", "--id", 77)
        self.addCleanup(s4.stop)
        proc, port = self.serve("--port", 3, "--port", 4, "--unit-id", 5)
        self.assertRegex(proc.stdout.readline(), r"^unit 5 port 3 \(.*COM3\)$")
        self.assertRegex(proc.stdout.readline(), r"^unit 6 port 4 \(.*COM4\)$")
        c = self.client(port)
        ids = lambda u: c.read_input_registers(3001, 2, slave=u).registers
        wait_for(lambda: ids(5) == [1, DEVICE_ID] and ids(6) == [1, 77],
                 "both devices identified")
        self.assertEqual(self.exception(c.read_coils(0, 1, slave=1)), 0x0B)


@unittest.skipUnless(shutil.which("mbpoll"), "mbpoll is not installed")
class MbpollTest(ModbusTestCase):
    def values(self, r):
        """mbpoll's "[address]: value" lines, as {address: text}."""
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = {}
        for line in r.stdout.splitlines():
            if line.startswith("["):
                address, value = line.split(":", 1)
                out[int(address[1:-1])] = value.split()[0]
        return out

    def test_every_function_code(self):
        _, port, _ = self.running()
        host = "127.0.0.1"
        di = self.values(self.mbpoll(port, "-t", 1, "-r", 0, "-c", 16, host))
        self.assertEqual([int(di[i]) for i in range(16)],
                         [INPUTS >> i & 1 for i in range(16)])
        ir = self.values(self.mbpoll(port, "-t", 3, "-r", 0, "-c", 3, host))
        self.assertEqual([int(ir[i]) for i in range(3)], [CODE0, NOT_SET, CODE2])
        fl = self.values(self.mbpoll(port, "-t", "3:float", "-B", "-r", 1000,
                                     host))
        self.assertAlmostEqual(float(fl[1000]), 2500.04, places=1)
        # The low-word-first block: mbpoll's own default word order.
        fl = self.values(self.mbpoll(port, "-t", "3:float", "-r", 2000, host))
        self.assertAlmostEqual(float(fl[2000]), 2500.04, places=1)
        # Writes: one coil (5), coils (15), a register (6), registers (16).
        for args in (("-t", 0, "-r", 1, host, 1),
                     ("-t", 0, "-r", 6, host, 1, 1),
                     ("-t", 4, "-r", 2, host, 4321),
                     ("-t", 4, "-r", 7, host, 11, 12)):
            r = self.mbpoll(port, *args)
            self.assertIn("Written", r.stdout, r.stdout + r.stderr)
        coils = self.values(self.mbpoll(port, "-t", 0, "-r", 0, "-c", 8, host))
        self.assertEqual([int(coils[i]) for i in range(8)],
                         [0, 1, 0, 0, 0, 0, 1, 1])
        hr = self.values(self.mbpoll(port, "-t", 4, "-r", 2, "-c", 7, host))
        self.assertEqual([int(hr[2]), int(hr[7]), int(hr[8])], [4321, 11, 12])

    def test_exceptions(self):
        _, port, _ = self.running()
        for args, text in ((("-t", 4, "-r", 300), "Illegal data address"),
                           (("-t", 3, "-r", 3014), "Illegal data address"),
                           (("-t", 4, "-r", 30), "Slave device or server failure"),
                           (("-a", 9, "-t", 3, "-r", 0),
                            "Target device failed to respond")):
            with self.subTest(args=args):
                r = self.mbpoll(port, *args, "127.0.0.1")
                self.assertIn(text, r.stdout + r.stderr)


class ListenTest(ModbusTestCase):
    def test_beyond_loopback_needs_allow(self):
        r = subprocess.run([CLI, "modbus", "--port", "3", "--listen", "0.0.0.0:0"],
                           env=self.env, capture_output=True, text=True,
                           timeout=30)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("--allow", r.stderr)
        self.assertEqual(r.stdout, "")

    def test_allow_closes_others_at_once(self):
        self.sim()
        _, port = self.serve("--port", 3, "--allow", "10.0.0.0/8")
        self.assertTrue(self.refused(port))

    def test_any_address_with_allow(self):
        self.sim()
        proc = ToolProcess(
            [CLI, "modbus", "--port", "3", "--listen", "0.0.0.0:0",
             "--allow", "127.0.0.0/8", "--max-clients", "2"], env=self.env)
        self.addCleanup(proc.end)
        first = proc.stdout.readline()
        self.assertRegex(first, r"^0\.0\.0\.0:\d+\n$")
        port = int(first.strip().split(":")[1])
        a, b = self.client(port), self.client(port)
        for c in (a, b):
            self.assertFalse(c.read_input_registers(3000, 1, slave=1).isError())
        self.assertTrue(self.refused(port))
        self.assertIn("--max-clients", proc.end())


def malformed_frame(port):
    """Sends a frame that is not Modbus TCP, which the server logs."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(bytes([0, 1, 0, 1, 0, 6, 1, 4, 0, 0, 0, 1]))  # protocol 1
        s.recv(100)  # closed by the server


def full_pipe():
    """A pipe whose buffer is full: (read end, write end)."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)  # the server's writes would block
    return r, w


class StandardErrorTest(ModbusTestCase):
    """What the server's standard error does never ends or stops it."""

    def stopped_in_time(self, proc):
        start = time.monotonic()
        proc.terminate()
        code = proc.wait(30)
        return code, time.monotonic() - start

    def test_reader_gone(self):
        self.sim()
        r, w = os.pipe()
        os.close(r)  # as `2>&1 | head -2` once head has its lines
        self.addCleanup(os.close, w)
        proc, port = self.serve("--port", 3, stderr=w)
        for _ in range(3):
            malformed_frame(port)
        self.assertTrue(self.answers(port))
        self.assertIsNone(proc.poll())
        code, took = self.stopped_in_time(proc)
        self.assertEqual(code, 0)
        self.assertLess(took, 10)

    def test_reader_not_taking(self):
        self.sim()
        r, w = full_pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        proc, port = self.serve("--port", 3, "--max-clients", 1, stderr=w)
        held = self.client(port)
        self.assertFalse(held.read_input_registers(3000, 1, slave=1).isError())
        for _ in range(3):
            self.assertTrue(self.refused(port))  # a line each, not taken
        held.close()
        # Once the server has seen it go, the one slot is free again.
        wait_for(lambda: self.answers(port),
                 "an answer with standard error full", timeout=10)
        code, took = self.stopped_in_time(proc)
        self.assertEqual(code, 0)
        self.assertLess(took, 10)


class SlowDeviceTest(ModbusTestCase):
    def test_a_write_answered_as_failed_was_never_carried_out(self):
        # Each analog output takes 1.4 s: of five writes at once the last
        # ones wait in the device's queue past its expiry (5 s).
        self.sim(3, "--fault", "delay=1400,cmd=0x10")
        _, port = self.serve("--port", 3)
        writers = 5
        answers = {}

        def write(channel):
            c = ModbusTcpClient("127.0.0.1", port=port, timeout=30, retries=0)
            try:
                c.connect()
                r = c.write_register(channel, 1000 + channel, slave=1)
                answers[channel] = getattr(r, "exception_code", 0) \
                    if r.isError() else 0
            finally:
                c.close()
        threads = [threading.Thread(target=write, args=(n,))
                   for n in range(writers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(sorted(answers), list(range(writers)))
        c = self.client(port)
        # An EEPROM read queues behind every write still under way.
        self.assertFalse(c.read_holding_registers(4001, 1, slave=1).isError())
        outputs = c.read_holding_registers(0, writers, slave=1).registers
        for channel, code in answers.items():
            with self.subTest(channel=channel, exception=code):
                self.assertEqual(outputs[channel],
                                 1000 + channel if code == 0 else 0)
                self.assertIn(code, (0, 6))  # done, or busy: never started
        self.assertIn(6, answers.values())  # the case this test is about


class UnitIdTest(ModbusTestCase):
    def test_unit_ids_modbus_gives_devices(self):
        self.sim(3)
        s4 = SimProcess(SIM, self.ports, 4, "--pad")
        self.addCleanup(s4.stop)
        for first, ports in ((0, [3]), (248, [3]), (247, [3, 4])):
            with self.subTest(first=first, devices=len(ports)):
                args = [CLI, "modbus", "--listen", "127.0.0.1:0", "--unit-id",
                        str(first)]
                for p in ports:
                    args += ["--port", str(p)]
                r = subprocess.run(args, env=self.env, capture_output=True,
                                   text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("247", r.stderr)
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
