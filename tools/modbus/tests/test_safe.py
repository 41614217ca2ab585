"""`tavix modbus` putting the outputs at the channel file's safe values: on
SIGTERM (unless --on-exit keep) and when no client has asked anything for
--comm-timeout; a reconnection restores the safe values, not what they
replaced, and a new request drives an output again. The outputs are read
back from the simulated device through the library.

Environment: as test_modbus.py.
"""

import os
import signal
import subprocess
import time
import unittest

from pymodbus.client import ModbusTcpClient
from safe_outputs import COMMANDED, SAFE, Lines, device_outputs, write_channels
from test_modbus import CLI, ModbusTestCase, wait_for
from tool_process import check_no_sanitizer_report

PORT = 3
LINK_UP = 3000  # the status register of the link: 1 up


class SafeStateTest(ModbusTestCase):
    def start(self, *args):
        """tavix modbus on the simulator with the safe channel file; returns
        the client and the server's stderr lines."""
        self.channels = write_channels(os.path.dirname(self.ports))
        self.proc = subprocess.Popen(
            [CLI, "modbus", "--listen", "127.0.0.1:0", "--port", str(PORT),
             "--interval", "0.02", "--channels", self.channels]
            + [str(a) for a in args],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        self.log = Lines(self.proc.stderr)
        self.addCleanup(self.end, self.proc, self.log)
        port = int(self.proc.stdout.readline().strip().split(":")[1])
        c = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
        self.assertTrue(c.connect())
        self.addCleanup(c.close)
        wait_for(lambda: c.read_input_registers(LINK_UP, 1, slave=1)
                 .registers == [1], "the device up")
        return c

    def end(self, proc, log):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        log.join()
        proc.stdout.close()
        proc.stderr.close()
        check_no_sanitizer_report(log.text())

    def command(self, c):
        bits, analog = COMMANDED
        self.assertFalse(c.write_coils(
            0, [bool(bits >> i & 1) for i in range(8)], slave=1).isError())
        for channel, value in analog.items():
            self.assertFalse(c.write_register(channel, value,
                                              slave=1).isError())

    def stop(self, expect_safe):
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(30), 0)
        if expect_safe:
            self.log.wait_for("read back as written")
        return device_outputs(CLI, self.env, PORT)

    def test_a_stop_puts_the_outputs_safe_unless_kept(self):
        for on_exit, expected in (("safe", SAFE), ("keep", COMMANDED)):
            with self.subTest(on_exit=on_exit):
                sim = self.sim(PORT)
                c = self.start("--on-exit", on_exit)
                self.command(c)
                c.close()
                self.assertEqual(self.stop(on_exit == "safe"), expected)
                if on_exit == "safe":
                    self.assertIn("safe state: the tool was stopped",
                                  self.log.text())
                sim.stop()

    def test_a_silent_client_puts_them_safe_and_a_reconnection_keeps_it(self):
        sim = self.sim(PORT)
        c = self.start("--comm-timeout", 0.5, "--on-exit", "keep")
        self.command(c)
        written = time.monotonic()
        # Nothing asked: the safe state comes after the timeout.
        went = self.log.wait_for("safe state: no Modbus request for 0.5 s")
        self.assertGreaterEqual(went - written, 0.45)
        self.assertIn("read back as written", self.log.text())
        # Power-cycled and back: the restore writes the safe values.
        sim.stop()
        self.sim(PORT)
        # No request on the way, so no second safe state hides the restore.
        self.log.wait_for("restored: wrote back")
        restored = [l for l in self.log.text().splitlines()
                    if "restored: wrote back" in l]
        self.assertIn("analog output 3 1250", restored[0])
        self.assertNotIn("40000", restored[0])
        c.close()
        self.assertEqual(self.stop(False), SAFE)
        self.assertEqual(self.log.text().count("safe state: no Modbus"), 1)

    def test_a_new_request_drives_an_output_again(self):
        self.sim(PORT)
        c = self.start("--comm-timeout", 0.5, "--on-exit", "keep")
        self.command(c)
        self.log.wait_for("safe state: no Modbus request")
        self.assertFalse(c.write_register(3, 777, slave=1).isError())
        c.close()
        # Silent again: safe once more.
        count = len(self.log.lines)
        self.log.wait_for("safe state: no Modbus request", after=count)
        self.assertEqual(self.stop(False)[1][3], 1250)


if __name__ == "__main__":
    unittest.main()
