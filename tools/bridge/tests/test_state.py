"""The bridge's state topics, read commands and response topics against a
real Mosquitto and a simulated device: one broker, device and bridge for
every case.

Environment: as test_bridge.py.
"""

import json
import os
import subprocess
import tempfile
import time
import unittest

import mqtt_harness
from mqtt_harness import Broker, Client
from simproc import SimProcess
from test_bridge import CLI, SIM
from tool_process import ToolProcess

NAME = "st"
BASE = "tavix/%s/" % NAME
# What the device's outputs are before the bridge starts.
OUTPUTS = 0xA5
ANALOG_CHANNEL, ANALOG_VALUE = 1, 50476
ANALOG_OUTPUTS = 4  # the simulator refuses the read-back of channel 4


def payload(m):
    return json.loads(m.payload)


@unittest.skipUnless(mqtt_harness.have_mosquitto(), "mosquitto is not installed")
class StateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(tmp.cleanup)
        cls.tmp = tmp.name
        cls.ports = os.path.join(cls.tmp, "ports")
        os.mkdir(cls.ports)
        cls.env = dict(os.environ, TAVIX_PORT_DIR=cls.ports)
        for var in ("TAVIX_MQTT_USERNAME", "TAVIX_MQTT_PASSWORD"):
            cls.env.pop(var, None)
        os.mkdir(os.path.join(cls.tmp, "broker"))
        cls.broker = Broker(os.path.join(cls.tmp, "broker"))
        cls.addClassCleanup(cls.broker.stop)
        cls.start_sim()
        # The outputs set before the bridge starts: its state must show them.
        for args in (["do", OUTPUTS],
                     ["da", "-c", ANALOG_CHANNEL, ANALOG_VALUE]):
            subprocess.run([CLI] + [str(a) for a in args] + ["-p", "3"],
                           env=cls.env, check=True, capture_output=True,
                           timeout=30)
        cls.watcher = Client(cls.broker, "watcher")
        cls.addClassCleanup(cls.watcher.close)
        cls.bridge = ToolProcess(
            [CLI, "bridge", "--broker", cls.broker.url, "--port", "3",
             "--name", NAME, "--di", "--interval", "0.05"], env=cls.env)
        cls.addClassCleanup(cls.bridge.end)
        cls.watcher.wait_for(lambda m: m.topic == BASE + "status"
                             and m.payload == "online", what="online")
        # Who comes once the bridge is online finds the state retained.
        newcomer = Client(cls.broker, "newcomer", topics=(BASE + "state/#",))
        # The byte and its 8 bits, the analog outputs, the 16 inputs.
        expected = 1 + 8 + ANALOG_OUTPUTS + 16
        newcomer.wait_for(lambda m: len(newcomer.messages) >= expected,
                          what="the state at start")
        time.sleep(0.2)  # nothing more comes
        newcomer.close()
        cls.at_start = list(newcomer.messages)
        cls.n = 0

    @classmethod
    def start_sim(cls):
        cls.device = SimProcess(SIM, cls.ports, 3, "--pad", "--di", 0x0005,
                                "--aout-channels", ANALOG_OUTPUTS)
        cls.addClassCleanup(cls.device.stop)

    def command(self, topic, body=None, text=None, response_topic=None,
                correlation=None):
        """Publishes a command and returns its result, matched by "id"."""
        StateTest.n += 1
        tag = "s%d" % StateTest.n
        if text is None:
            text = json.dumps(dict(body or {}, id=tag))
            ours = lambda m: payload(m).get("id") == tag  # noqa: E731
        else:
            correlation = correlation or tag.encode()
            ours = lambda m: m.correlation == correlation  # noqa: E731
        self.watcher.publish(BASE + topic, text, correlation=correlation,
                             response_topic=response_topic)
        where = response_topic or BASE + "result"
        return payload(self.watcher.wait_for(
            lambda m: m.topic == where and ours(m), what="result of " + topic))

    def test_the_state_at_start_is_the_read_back(self):
        seen = {m.topic: m for m in self.at_start}
        self.assertEqual(len(seen), len(self.at_start))
        # The outputs' read-back is there before the status says online;
        # the inputs come with the first sweep, retained or live.
        for m in seen.values():
            if "/state/di/" not in m.topic:
                self.assertTrue(m.retain, m.topic)
        outputs = payload(seen[BASE + "state/do"])
        self.assertEqual(outputs["value"], OUTPUTS)
        self.assertIsNone(outputs["commanded"])
        self.assertGreater(outputs["time"], 1.6e9)
        for bit in range(8):
            self.assertEqual(seen[BASE + "state/do/%d" % bit].payload,
                             "ON" if OUTPUTS >> bit & 1 else "OFF")
        analog = payload(seen[BASE + "state/da/%d" % ANALOG_CHANNEL])
        self.assertEqual(analog["value"], ANALOG_VALUE)
        self.assertIn(BASE + "state/da/0", seen)
        self.assertNotIn(BASE + "state/da/%d" % ANALOG_OUTPUTS, seen)
        for bit in range(16):
            self.assertEqual(seen[BASE + "state/di/%d" % bit].payload,
                             "ON" if bit in (0, 2) else "OFF")

    def test_reads_answer_and_update_the_state(self):
        info = self.command("get/info")
        self.assertTrue(info["ok"], info)
        self.assertIn("device_id", info)
        self.assertIn("info_word", info)
        self.assertTrue(self.command("set/da/2", {"value": 12345})["ok"])
        self.assertEqual(self.command("get/rda/2")["value"], 12345)
        self.assertEqual(self.command("get/rda/%d" % ANALOG_OUTPUTS)["error"],
                         "refused")
        self.assertIn("value", self.command("get/rdo"))
        written = self.command("set/eeprom/258", {"value": 4660})
        self.assertTrue(written["ok"], written)
        read = self.command("get/eeprom/0x102")
        self.assertEqual((read["address"], read["value"]), (258, 4660))

    def test_one_output_bit_at_a_time(self):
        self.assertTrue(self.command("set/do", {"value": 0})["ok"])
        # Two bits switched at once: both take effect.
        asked = time.monotonic()
        for bit in (0, 7):
            self.watcher.publish(BASE + "set/do/%d" % bit, "ON")
        results = [self.watcher.wait_for(
            lambda m, b=b: m.topic == BASE + "result"
            and m.time > asked and payload(m).get("bit") == b)
            for b in (0, 7)]
        for r in map(payload, results):
            self.assertTrue(r["ok"], r)
            self.assertEqual(r["state"], "ON")
        self.assertEqual(self.command("get/rdo")["value"], 0x81)
        off = self.command("set/do/7", {"value": False})
        self.assertEqual((off["ok"], off["value"]), (True, 0x01))
        state = self.watcher.wait_for(
            lambda m: m.topic == BASE + "state/do" and payload(m)["value"] == 1,
            what="state/do after the bits")
        self.assertEqual(payload(state)["commanded"], 1)
        self.watcher.wait_for(
            lambda m: m.topic == BASE + "state/do/7" and m.payload == "OFF"
            and m.time > results[-1].time)
        self.assertIn("ON, OFF", self.command("set/do/3", text="1")["message"])

    def test_response_topic_with_correlation_data(self):
        own = BASE + "result/me"
        result = self.command("set/do", text="3", response_topic=own,
                              correlation=b"\x01corr")
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["value"], 3)
        for m in self.watcher.on(BASE + "result"):
            self.assertNotEqual(m.correlation, b"\x01corr")
        # One the bridge will not answer on: refused on the result topic.
        # (Without --response-prefix, nothing outside its result topics.)
        for bad in (BASE + "set/do", "r" * 300, "replies/me"):
            with self.subTest(bad=bad[:20]):
                self.watcher.publish(BASE + "set/do", "9",
                                     correlation=bad[:8].encode(),
                                     response_topic=bad)
                refused = payload(self.watcher.wait_for(
                    lambda m, c=bad[:8].encode(): m.topic == BASE + "result"
                    and m.correlation == c))
                self.assertEqual(refused["error"], "bad-command")
                self.assertIn("response topic", refused["message"])
        self.assertNotEqual(self.command("get/rdo")["value"], 9)

    def test_a_failed_command_changes_no_state_and_events_say_why(self):
        # A command that fails leaves the state as the device last
        # reported it.
        self.assertTrue(self.command("set/do", {"value": 0x3C})["ok"])
        self.device.stop()
        gone = self.watcher.wait_for(
            lambda m: m.topic == BASE + "events"
            and payload(m)["event"] == "disconnected", what="disconnected")
        self.assertIn("message", payload(gone))
        failed = self.command("set/do", {"value": 0xFF})
        self.assertFalse(failed["ok"])
        for m in self.watcher.on(BASE + "state/do"):
            self.assertNotEqual(payload(m)["value"], 0xFF)
        # Back, power-cycled: the outputs are written back and said so.
        StateTest.start_sim()
        restored = self.watcher.wait_for(
            lambda m: m.topic == BASE + "events"
            and payload(m)["event"] == "restored", what="restored")
        self.assertIn("0x3C", payload(restored)["message"])
        self.watcher.wait_for(
            lambda m: m.topic == BASE + "state/do" and m.time > restored.time - 1
            and payload(m)["value"] == 0x3C, what="the state restored")
        events = [payload(m)["event"] for m in self.watcher.on(BASE + "events")]
        self.assertEqual(events, ["disconnected", "reconnected", "restored"])


if __name__ == "__main__":
    unittest.main()
