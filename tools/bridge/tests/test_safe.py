"""`tavix bridge` putting the outputs at the channel file's safe values:
the broker killed for longer than --safe-after, a command's lease not
renewed, and SIGTERM (unless --on-exit keep); neither the broker's return
nor the device's reconnection undoes it, a new command drives the output
again. The outputs are read back from the simulated device through the
library once the bridge has stopped.

Environment: as test_bridge.py.
"""

import json
import signal
import subprocess
import time
import unittest

from safe_outputs import COMMANDED, SAFE, Lines, device_outputs, write_channels
from test_bridge import CLI, BridgeTestCase
from tool_process import check_no_sanitizer_report

PORT = 3
BASE = "tavix/lab/"


class SafeStateTest(BridgeTestCase):
    def start(self, *args):
        self.broker_ = self.broker()
        self.watcher = self.client(self.broker_)
        self.device = self.sim(PORT)
        self.proc = subprocess.Popen(
            [CLI, "bridge", "--broker", self.broker_.url, "--port", str(PORT),
             "--name", "lab", "--interval", "0.05", "--di",
             "--channels", write_channels(self.tmp)] + [str(a) for a in args],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True)
        self.log = Lines(self.proc.stderr)
        self.addCleanup(self.end, self.proc, self.log)
        self.wait_online(self.watcher, "lab")
        self.n = 0

    def end(self, proc, log):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        log.join()
        proc.stderr.close()
        check_no_sanitizer_report(log.text())

    def command(self, topic, body):
        self.n += 1
        body = dict(body, id="r%d" % self.n)
        self.watcher.publish(BASE + topic, json.dumps(body))
        return self.payload(self.watcher.wait_for(
            lambda m: m.topic == BASE + "result"
            and self.payload(m).get("id") == body["id"], what=topic))

    def drive(self, lease=None):
        bits, analog = COMMANDED
        extra = {} if lease is None else {"lease": lease}
        self.assertTrue(self.command("set/do", dict(extra, value=bits))["ok"])
        for channel, value in analog.items():
            self.assertTrue(self.command(
                "set/da/%d" % channel, {"value": value})["ok"])

    def outputs_after_stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(30), 0)
        return device_outputs(CLI, self.env, PORT)

    def events(self):
        return [self.payload(m) for m in self.watcher.on(BASE + "events")]

    def test_a_lost_broker_puts_them_safe_and_nothing_undoes_it(self):
        self.start("--safe-after", 0.5, "--on-exit", "keep")
        self.drive()
        killed = time.monotonic()
        self.broker_.kill()
        went = self.log.wait_for("safe state: the broker unreachable for 0.5 s")
        self.assertGreaterEqual(went - killed, 0.45)
        self.assertIn("read back as written", self.log.text())
        # The broker back: the event went out with the queue.
        self.watcher.expect_reconnect()
        self.broker_.start()
        self.watcher.wait_subscribed()
        # The device power-cycled and back: the restore writes the safe
        # values, never what they replaced.
        self.device.stop()
        self.device = self.sim(PORT)
        restored = self.payload(self.watcher.wait_for(
            lambda m: m.topic == BASE + "events"
            and self.payload(m)["event"] == "restored", what="restored"))
        self.assertIn("analog output 3 1250", restored["message"])
        self.assertNotIn("40000", restored["message"])
        safe = [e for e in self.events() if e["event"] == "safe-state"]
        self.assertEqual(len(safe), 1)
        self.assertIn("the broker unreachable for 0.5 s", safe[0]["message"])
        self.assertEqual(self.outputs_after_stop(), SAFE)
        self.assertEqual(self.log.text().count("safe state:"), 1)

    def test_a_lease_not_renewed_puts_that_output_safe(self):
        self.start("--on-exit", "keep")
        self.drive()
        # Renewed in time: driven on.
        for n in range(4):
            if n:
                time.sleep(0.2)
            self.assertTrue(self.command(
                "set/da/3", {"value": 40000, "lease": 0.6})["ok"])
            renewed = time.monotonic()
        self.assertNotIn("safe state", self.log.text())
        went = self.log.wait_for("safe state: the 0.6 s lease of analog "
                                 "output 3 ran out")
        self.assertGreaterEqual(went - renewed, 0.55)
        self.watcher.wait_for(
            lambda m: m.topic == BASE + "events"
            and self.payload(m)["event"] == "safe-state", what="safe-state")
        # Refused: a lease on an output without a safe value, or on what
        # drives no output.
        for topic, body, why in (
                ("set/da/4", {"value": 1, "lease": 1},
                 "analog output 4 has no safe value"),
                ("set/do/5", {"value": True, "lease": 1},
                 "digital output bit 5 has no safe value"),
                ("cal", {"lease": 1}, "only an output's command"),
                ("set/da/3", {"value": 1, "lease": 0}, "lease: 0 is not")):
            with self.subTest(topic=topic, body=body):
                r = self.command(topic, body)
                self.assertFalse(r["ok"])
                self.assertIn(why, r["message"])
        # Only output 3 went safe; the digital outputs are as commanded.
        bits, analog = COMMANDED
        self.assertEqual(self.outputs_after_stop(),
                         (bits, {**analog, 3: SAFE[1][3]}))

    def test_a_new_command_drives_again_and_a_stop_puts_them_safe(self):
        self.start()
        self.drive()
        self.assertTrue(self.command(
            "set/do/0", {"value": True, "lease": 0.3})["ok"])
        self.log.wait_for("lease of digital output bit 0 ran out")
        # Driven again without a lease: it stays.
        self.assertTrue(self.command("set/da/3", {"value": 500})["ok"])
        time.sleep(0.5)
        self.assertEqual(self.log.text().count("safe state:"), 1)
        self.assertEqual(self.outputs_after_stop(), SAFE)
        self.assertIn("safe state: the tool was stopped", self.log.text())


if __name__ == "__main__":
    unittest.main()
