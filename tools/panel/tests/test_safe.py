"""`tavix panel --safe-after`: the outputs a page commanded go to the
channel file's safe values once no page has followed the device for that
long; a page that follows it keeps them; a stop puts them safe unless
--on-exit keep. The outputs are read back from the simulated device
through the library once the panel has stopped.

Environment: as test_api.py, with the test support on PYTHONPATH.
"""

import http.client
import os
import signal
import tempfile
import time
import unittest

from safe_outputs import COMMANDED, SAFE, Lines, device_outputs, write_channels
from test_api import CLI, SIM, Panel, wait_for
from simproc import SimProcess
from tool_process import check_no_sanitizer_report

PORT = 3


class SafeAfterTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.ports = tmp.name
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        self.sim = SimProcess(SIM, self.ports, PORT, "--pad")
        self.addCleanup(self.sim.stop)
        self.channels = write_channels(tmp.name)

    def start(self, *args):
        panel = Panel(self.ports, "--port", str(PORT), "--channels",
                      self.channels, *args)
        self.log = Lines(panel.proc.stderr)
        self.addCleanup(self.end, panel)
        wait_for("the link", lambda: panel.status()["link"] == "up")
        return panel

    def end(self, panel):
        if panel.proc.poll() is None:
            panel.proc.kill()
        panel.proc.wait()
        self.log.join()
        panel.proc.stdout.close()
        panel.proc.stderr.close()
        check_no_sanitizer_report(self.log.text())

    def follow(self, panel):
        """An open stream of device 0, as a page holds it."""
        c = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
        c.request("GET", "/api/devices/0/stream",
                  headers={"Host": panel.host})
        r = c.getresponse()
        self.assertEqual(r.status, 200)
        r.fp.readline()
        c.held = r  # the reply's file is the page's end of the stream
        return c

    def drive(self, panel):
        bits, analog = COMMANDED
        self.assertEqual(panel.command({"op": "do", "value": bits})[0], 200)
        for channel, value in analog.items():
            self.assertEqual(panel.command(
                {"op": "da", "channel": channel, "value": value})[0], 200)

    def stop(self, panel):
        panel.proc.send_signal(signal.SIGTERM)
        self.assertEqual(panel.proc.wait(30), 0)
        return device_outputs(CLI, self.env, PORT)

    def test_a_page_gone_puts_them_safe_a_page_that_stays_keeps_them(self):
        panel = self.start("--safe-after", "0.5", "--on-exit", "keep")
        page = self.follow(panel)
        self.drive(panel)
        time.sleep(1.0)  # followed: nothing happens
        self.assertNotIn("safe state", self.log.text())
        page.close()
        closed = time.monotonic()
        went = self.log.wait_for("safe state: no page has followed")
        self.assertGreaterEqual(went - closed, 0.45)
        self.assertIn("read back as written", self.log.text())
        # A page back later finds them safe; its stream changes nothing.
        self.follow(panel).close()
        time.sleep(1.0)
        self.assertEqual(self.log.text().count("safe state:"), 1)
        self.assertEqual(self.stop(panel), SAFE)

    def test_a_stop_puts_them_safe(self):
        panel = self.start()
        self.drive(panel)
        self.assertEqual(self.stop(panel), SAFE)
        self.assertIn("safe state: the tool was stopped", self.log.text())


if __name__ == "__main__":
    unittest.main()
