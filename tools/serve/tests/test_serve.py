"""`tavix serve` on a simulated device: the Modbus server and the SCPI
server on one device service at once, driven by Debian's clients
(python3-pymodbus, python3-pyvisa-py), and one SIGTERM ending both.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the
folder of simproc.py on PYTHONPATH.
"""

import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import pyvisa
from pymodbus.client import ModbusTcpClient
from simproc import SimProcess
from tool_process import ToolProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

INPUTS = 0xA5C3  # the simulator's digital inputs
DEVICE_ID = 0x1234


def wait_for(predicate, what, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class ServeTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        sim = SimProcess(SIM, self.ports, 3, "--pad", "--di", INPUTS,
                         "--id", DEVICE_ID)
        self.addCleanup(sim.stop)

    def serve(self, *args, lines_out=4, device=("-p", 3, "--baud", 115200)):
        """Starts tavix serve on port 3; returns (process, {name: line}),
        each front end's first line by its name."""
        proc = ToolProcess([CLI, "serve"] + list(device) + list(args),
                           env=self.env)
        self.addCleanup(proc.end)
        lines = {}
        # Each server's address, then its device; the log's file. (A pipe
        # read ahead into Python's buffer: no select between lines.)
        for _ in range(lines_out):
            line = proc.stdout.readline()
            if not line:
                self.fail("tavix serve ended: " + proc.end())
            name, _, rest = line.strip().partition(": ")
            lines.setdefault(name, rest)  # each server's address comes first
        return proc, lines

    @staticmethod
    def port_of(address):
        return int(address.rsplit(":", 1)[1])

    def modbus(self, address):
        c = ModbusTcpClient("127.0.0.1", port=self.port_of(address),
                            timeout=5)
        self.assertTrue(c.connect())
        self.addCleanup(c.close)
        return c

    def visa(self, address):
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        dev = rm.open_resource(
            "TCPIP0::127.0.0.1::%d::SOCKET" % self.port_of(address),
            read_termination="\n", write_termination="\n", timeout=10000)
        self.addCleanup(dev.close)
        return dev

    def test_both_servers_share_one_device(self):
        proc, lines = self.serve("--modbus", "127.0.0.1:0",
                                 "--scpi", "127.0.0.1:0")
        self.assertEqual(set(lines), {"modbus", "scpi"})
        c = self.modbus(lines["modbus"])
        dev = self.visa(lines["scpi"])
        # Both read the device at once: a port opens once only, so each
        # answer proves the one service serves both.
        bits = wait_for(
            lambda: getattr(c.read_discrete_inputs(0, 16, slave=1), "bits",
                            None), "the Modbus inputs")
        self.assertEqual(sum(b << i for i, b in enumerate(bits[:16])), INPUTS)
        self.assertEqual(int(dev.query("SENS:DIG?")), INPUTS)

        # An output set through one is what the other reads back.
        dev.write("SOUR:DIG 165")
        self.assertEqual(int(dev.query("SYST:ERR?").split(",")[0]), 0)
        wait_for(lambda: c.read_coils(0, 8, slave=1).bits[:8] ==
                 [bool(165 >> i & 1) for i in range(8)],
                 "the SCPI output on the coils")
        self.assertFalse(c.write_coil(1, False, slave=1).isError())
        self.assertEqual(int(dev.query("SOUR:DIG?")), 165 & ~2)

        # One SIGTERM stops both, in bounded time, and frees their ports.
        start = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0, proc.end())
        self.assertLess(time.monotonic() - start, 15)
        for address in (lines["modbus"], lines["scpi"]):
            with self.assertRaises(OSError):
                socket.create_connection(
                    ("127.0.0.1", self.port_of(address)), timeout=2).close()

    def test_the_log_writes_while_modbus_serves(self):
        path = os.path.join(self.ports, "..", "run.csv")
        proc, lines = self.serve("--log", path, "--modbus", "127.0.0.1:0",
                                 "--interval", "0.05", lines_out=3)
        self.assertEqual(set(lines), {"log", "modbus"})
        c = self.modbus(lines["modbus"])

        def rows():
            with open(path) as f:
                return f.read().splitlines()[1:]
        # Rows keep coming while the Modbus server answers from the same
        # samples.
        for _ in range(3):
            before = len(rows())
            bits = wait_for(
                lambda: getattr(c.read_discrete_inputs(0, 16, slave=1),
                                "bits", None), "the Modbus inputs")
            self.assertEqual(sum(b << i for i, b in enumerate(bits[:16])),
                             INPUTS)
            wait_for(lambda: len(rows()) > before + 2, "more rows")
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0, proc.end())
        with open(path) as f:
            header = f.readline().rstrip("\n").split(",")
            written = [r.rstrip("\n").split(",") for r in f]
        di = header.index("di [bits]")
        self.assertGreater(len(written), 6)
        self.assertEqual({int(r[di]) for r in written}, {INPUTS})
        seq = [int(r[header.index("seq [count]")]) for r in written]
        self.assertEqual(seq, list(range(len(seq))))
        with open(path + ".json") as f:
            meta = json.load(f)
        self.assertEqual((meta["device"], meta["device_id"]),
                         ("COM3", DEVICE_ID))
        self.assertTrue(meta["finished"])

    def config(self, text):
        path = os.path.join(self.ports, "..", "serve.json")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_config_file_gives_the_options(self):
        path = self.config(json.dumps(
            {"port": [3], "baud": 115200, "modbus": "127.0.0.1:0",
             "scpi": "127.0.0.1:0", "read_only": True}))
        proc, lines = self.serve("--config", path, device=())
        self.assertEqual(set(lines), {"modbus", "scpi"})
        dev = self.visa(lines["scpi"])
        self.assertEqual(int(dev.query("SENS:DIG?")), INPUTS)
        dev.write("SOUR:DIG 1")  # read_only: refused
        self.assertEqual(int(dev.query("SYST:ERR?").split(",")[0]), -203)
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0, proc.end())

    def test_a_config_file_is_checked_whole(self):
        cases = [('{"modbus": "127.0.0.1:0", "modbus": "127.0.0.1:1"}',
                  "modbus: is given twice"),
                 ('{"modbus": "127.0.0.1:0", "modbs": 1}',
                  "modbs: is no option"),
                 ('{"port": 3, "modbus_unit_id": 0, "modbus": ":0"}',
                  "modbus_unit_id: 1 to 247"),
                 ('{"port": "3"}', "port: give a whole number"),
                 ('{"port": 3,', "invalid JSON")]
        for text, said in cases:
            with self.subTest(text):
                path = self.config(text)
                proc = ToolProcess([CLI, "serve", "--config", path],
                                   env=self.env)
                self.addCleanup(proc.end)
                self.assertEqual(proc.wait(20), 2)
                self.assertIn(path + ": " + said, proc.end())
        # The file gives every option, or the command line does.
        proc = ToolProcess([CLI, "serve", "--config", path, "-p", 3],
                           env=self.env)
        self.addCleanup(proc.end)
        self.assertEqual(proc.wait(20), 2)
        self.assertIn("excludes", proc.end())

    def test_a_wrong_server_option_opens_nothing(self):
        proc = ToolProcess([CLI, "serve", "-p", 3, "--baud", 115200,
                            "--modbus", "127.0.0.1:0", "--scpi", "nowhere"],
                           env=self.env)
        self.addCleanup(proc.end)
        self.assertEqual(proc.wait(20), 2)
        self.assertIn("--scpi", proc.end())

    def test_without_a_front_end_it_says_so(self):
        proc = ToolProcess([CLI, "serve", "-p", 3], env=self.env)
        self.addCleanup(proc.end)
        self.assertEqual(proc.wait(20), 2)
        self.assertIn("--modbus, --scpi or --log", proc.end())


if __name__ == "__main__":
    unittest.main()
