"""`tavix bridge --channels FILE` against a real Mosquitto and the
simulator: readings carry the value in the file's unit, the same number
`tavix watch` shows; a bad file is refused before anything is opened.

Environment: TAVIX_CLI, TAVIX_SIM, and the folders of simproc.py,
same_numbers.py and mqtt_harness.py on PYTHONPATH.
"""

import json
import os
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


if __name__ == "__main__":
    unittest.main()
