"""`tavix bridge --channels FILE` against a real Mosquitto and the
simulator: readings carry the value in the file's unit, the same number
`tavix watch` shows; a bad file is refused before anything is opened.

Environment: TAVIX_CLI, TAVIX_SIM, and the folders of simproc.py,
same_numbers.py and mqtt_harness.py on PYTHONPATH.
"""

import json
import os
import subprocess
import time
import unittest

import same_numbers
from test_bridge import CLI, BridgeTestCase, frames


class ChannelFileTest(BridgeTestCase):
    def test_readings_in_the_files_units_as_watch_shows_them(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3, *same_numbers.SIM_OPTIONS)
        channels = os.path.join(self.tmp, "channels.json")
        same_numbers.write_channels(channels)
        shown = same_numbers.watch_values(CLI, self.env, 3, channels)
        self.start_bridge(broker.url, "--port", 3, "--name", "u",
                          "--channels", channels, "--interval", 0.05)
        for entry in same_numbers.CHANNELS["inputs"]:
            with self.subTest(input=entry["name"]):
                m = watcher.wait_for(
                    lambda m, c=entry["channel"]: m.topic == "tavix/u/ai/%d" % c
                    and "value" in m.payload)
                r = self.payload(m)
                self.assertEqual(r["name"], entry["name"])
                self.assertEqual(r["unit"], entry["unit"])
                self.assertEqual(r["decimals"], entry["decimals"])
                self.assertEqual("%.*f" % (r["decimals"], r["value"]),
                                 shown[entry["name"]])
                self.assertNotIn("min", r)  # no averaging asked

    def test_averaged_inputs_carry_mean_min_and_max(self):
        broker = self.broker()
        watcher = self.client(broker)
        # A ramp of one code per conversion: four conversions differ.
        self.sim(3, "--ain=1=ramp:1000:0:65535")
        channels = os.path.join(self.tmp, "avg.json")
        with open(channels, "w") as f:
            json.dump({"inputs": [{"name": "v", "channel": 1, "range": 1,
                                   "unit": "V", "scale": {"gain": 0.001},
                                   "average": 4}]}, f)
        self.start_bridge(broker.url, "--port", 3, "--name", "a",
                          "--channels", channels, "--interval", 0.05)
        r = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/a/ai/1" and "value" in m.payload))
        self.assertLess(r["min"], r["max"])
        self.assertLessEqual(r["min"], r["value"])
        self.assertLessEqual(r["value"], r["max"])
        self.assertEqual(r["decimals"], 3)  # the file's default

    def test_a_bad_file_is_refused_before_anything_opens(self):
        broker = self.broker()
        device = self.sim(3)
        bad = os.path.join(self.tmp, "bad.json")
        cases = [  # the file's text, what the one line says after the file
            ('{"inputs": [{"name": "a", "channel": 0, "range": 4}]}',
             "inputs[0].range: value: 4 is out of range 0..3"),
            ('{"inputs": [{"name": "a", "channel": 0, "range": 1, '
             '"colour": 1}]}', "inputs[0].colour"),
            ('{"inputs": [', "invalid JSON"),
            ('{"inputs": [{"name": "a", "channel": 0, "range": 1}, '
             '{"name": "b", "channel": 0, "range": 2}]}',
             "analog channel 0 is sampled twice"),
        ]
        for text, says in cases:
            with self.subTest(says=says):
                with open(bad, "w") as f:
                    f.write(text)
                r = self.run_bridge(broker.url, "--port", 3, "--name", "b",
                                    "--channels", bad)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(bad + ": ", r.stderr)
                self.assertIn(says, r.stderr)
        r = self.run_bridge(broker.url, "--port", 3, "--channels", bad,
                            "--ai", "0:1")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(frames(device.log), [])


class AlarmTest(BridgeTestCase):
    """The channel file's alarms: each one's state retained, each change an
    event, an acknowledgement topic, a problem binary sensor in discovery."""

    def test_states_events_acknowledgement_and_discovery(self):
        broker = self.broker()
        watcher = self.client(broker)
        # Over the limit for 300 ms of every 700 ms; bit 0 set.
        self.sim(3, "--ain=1=pulse:700:10000:50000:300", "--di", "0x01")
        limit = json.loads(subprocess.run(
            [CLI, "adv", "--range", "0", "30000", "--json"],
            capture_output=True, text=True).stdout)["millivolts"]
        channels = os.path.join(self.tmp, "alarms.json")
        with open(channels, "w") as f:
            json.dump({
                "inputs": [{"name": "level", "channel": 1, "range": 0,
                            "alarms": [{"name": "level_high", "above": limit,
                                        "severity": "high"}]}],
                "digital_inputs": [{"name": "door", "bit": 0, "alarm": {
                    "name": "door_open", "when": 1}}]}, f)
        self.start_bridge(broker.url, "--port", 3, "--name", "u",
                          "--channels", channels, "--di", "--interval", 0.02,
                          "--discovery")
        state = "tavix/u/state/alarm/door_open"

        def door(wanted):
            return self.payload(watcher.wait_for(
                lambda m: m.topic == state
                and self.payload(m)["state"] == wanted, what=wanted))
        s = door("active")
        self.assertEqual(s["severity"], "medium")
        self.assertEqual(s["when"], 1)
        self.assertEqual(s["value"], 1)
        self.assertLess(abs(s["time"] - time.time()), 60)

        # The level's pulses: raised and cleared in turn, as events.
        def level_events():
            return [self.payload(m)["state"] for m in watcher.on(
                "tavix/u/events")
                if self.payload(m).get("alarm") == "level_high"]
        deadline = time.monotonic() + 30
        while (level_events().count("active") < 3
               and time.monotonic() < deadline):
            time.sleep(0.1)
        seen = level_events()
        self.assertGreaterEqual(seen.count("active"), 3, seen)
        for a, b in zip(seen, seen[1:]):
            self.assertNotEqual(a, b, seen)
        event = next(self.payload(m) for m in watcher.on("tavix/u/events")
                     if self.payload(m).get("alarm") == "level_high")
        self.assertEqual(event["event"], "alarm")
        self.assertEqual(event["severity"], "high")
        self.assertTrue(event["message"].startswith("level_high (high): "))

        # Acknowledged through its topic: the answer, the state, the event.
        def ack(name, tag):
            watcher.publish("tavix/u/ack/" + name, json.dumps({"id": tag}))
            return self.payload(watcher.wait_for(
                lambda m: m.topic == "tavix/u/result"
                and self.payload(m).get("id") == tag, what="answer"))
        r = ack("door_open", "a1")
        self.assertEqual((r["ok"], r["acknowledged"], r["command"]),
                         (True, True, "ack/door_open"))
        door("acknowledged")
        # The events' queue is not the retained state's: it may come later.
        acked = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/u/events"
            and self.payload(m).get("state") == "acknowledged"))
        self.assertIn("acknowledged through the bridge", acked["message"])
        r = ack("door_open", "a2")
        self.assertEqual((r["ok"], r["acknowledged"]), (True, False))
        r = ack("nonesuch", "a3")
        self.assertEqual((r["ok"], r["error"]), (False, "bad-command"))
        self.assertIn("no such alarm: nonesuch", r["message"])

        # A newcomer finds every alarm's state retained.
        late = self.client(broker, name="late")
        m = late.wait_for(lambda m: m.topic == state)
        self.assertTrue(m.retain)
        self.assertEqual(self.payload(m)["state"], "acknowledged")

        config = json.loads(watcher.wait_for(
            lambda m: m.topic == "homeassistant/binary_sensor/tavix_u/"
            "alarm_door_open/config").payload)
        self.assertEqual(config["device_class"], "problem")
        self.assertEqual(config["state_topic"], state)
        button = json.loads(watcher.wait_for(
            lambda m: m.topic == "homeassistant/button/tavix_u/"
            "ack_door_open/config").payload)
        self.assertEqual(button["command_topic"], "tavix/u/ack/door_open")


if __name__ == "__main__":
    unittest.main()
