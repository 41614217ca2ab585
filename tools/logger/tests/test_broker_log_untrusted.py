"""tavix log --broker against another client that publishes under tavix/:
forged readings, crafted names, invented devices and readings dated far
away; a real Mosquitto and a bridge in front of a simulated device, whose
every reading is in the files whatever the other client sent.

Environment: as test_broker_log."""

import glob
import json
import os
import signal
import time
import unittest

from test_broker_log import BrokerLogCase, rows, seqs, sidecar


def real1_seqs(folder):
    """The seqs of real1's ai0 in every file of it (rotated or not)."""
    got = []
    for path in sorted(glob.glob(os.path.join(folder, "real1-ai0*.csv"))):
        got += seqs(folder, os.path.basename(path))
    return got


def reading(run, seq, when, code=1):
    return json.dumps({"run": run, "seq": seq, "time": when, "code": code,
                       "range": 1, "millivolts": code / 10.0})


class UntrustedMessagesTest(BrokerLogCase):
    def bridge_with_logger(self, *logger_args, files=None):
        """A logger for real* devices, then a bridge real1 publishing ai0
        every 20 ms; returns (broker, watcher, logger, bridge, folder)."""
        broker = self.broker()
        self.sim(3)
        out_dir = self.folder("logs")
        watcher = self.client(broker)
        logger = self.start_logger(broker, out_dir, "--devices", "real*",
                                   *logger_args, files=files)
        time.sleep(0.5)  # subscribed before the bridge's first reading
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "real1",
                                   "--ai", "0:1", "--interval", 0.02)
        self.wait_online(watcher, "real1")
        return broker, watcher, logger, bridge, out_dir

    def finish(self, watcher, logger, bridge, out_dir):
        """Stops the bridge, waits until the logger wrote its last reading,
        stops the logger; returns its summary and the rows' seqs."""
        bridge.terminate()  # publishes what it queued, then offline
        self.assertEqual(bridge.wait(20), 0)
        last = max(json.loads(m.payload)["seq"]
                   for m in watcher.on("tavix/real1/ai/0"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            got = real1_seqs(out_dir)
            if got and got[-1] >= last:
                break
            time.sleep(0.2)
        out = self.stop_logger(logger)
        return out, real1_seqs(out_dir)

    def test_a_forged_reading_hides_no_genuine_one(self):
        broker, watcher, logger, bridge, out_dir = self.bridge_with_logger()
        time.sleep(1.0)
        run = json.loads(watcher.on("tavix/real1/info")[-1].payload)["run"]
        attacker = self.client(broker, "attacker", topics=["nothing/here"])
        attacker.publish("tavix/real1/ai/0",
                         reading(run, 10**15, time.time()))
        attacker.publish("tavix/real1/di", json.dumps(
            {"run": "made-up", "seq": 1, "time": time.time(), "value": 1}))
        attacker.publish("tavix/real1/ai/0",
                         reading("made-up", 10**15, time.time()))
        time.sleep(1.5)
        out, got = self.finish(watcher, logger, bridge, out_dir)

        self.assertGreater(len(got), 80)
        self.assertEqual(got, list(range(1, len(got) + 1)),
                         "a genuine reading hidden, or a forged one written")
        side = sidecar(out_dir, "real1-ai0.csv")
        self.assertEqual(side["gaps"], [])
        kinds = [e["kind"] for e in side["events"]]
        self.assertEqual(kinds, ["refused"], side["events"])
        self.assertIn("1 out of sequence", out)
        self.assertIn("2 of runs never announced", out)
        self.assertEqual(sorted(os.listdir(out_dir)),
                         ["real1-ai0.csv", "real1-ai0.csv.json"])

    def test_crafted_names_and_invented_devices_take_nothing_from_a_bridge(
            self):
        broker = self.broker()
        self.sim(3)
        out_dir = self.folder("logs")
        watcher = self.client(broker)
        # Few open files, as a small system gives: the invented devices
        # must not need them.
        logger = self.start_logger(broker, out_dir, files=1024)
        attacker = self.client(broker, "attacker", topics=["nothing/here"])
        now = time.time()
        long_name = "x" * 240
        attacker.publish("tavix/%s/info" % long_name,
                         json.dumps({"host": "h", "run": "r"}))
        attacker.publish("tavix/%s/ai/0" % long_name, reading("r", 1, now))
        for i in range(5000):
            attacker._client.publish("tavix/made%d/ai/0" % i,
                                     reading("r", 1, now), qos=0)
        attacker.publish("tavix/made-last/ai/0", reading("r", 1, now))
        time.sleep(1.0)
        self.assertIsNone(logger.poll(), "the logger ended")
        # A real bridge started afterwards is logged.
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "real1",
                                   "--ai", "0:1", "--interval", 0.02)
        self.wait_online(watcher, "real1")
        time.sleep(1.0)
        out, got = self.finish(watcher, logger, bridge, out_dir)

        self.assertGreater(len(got), 30)
        self.assertEqual(got, list(range(1, len(got) + 1)))
        self.assertEqual(sorted(os.listdir(out_dir)),
                         ["real1-ai0.csv", "real1-ai0.csv.json"])
        self.assertIn("1 of names no bridge may have", out)
        self.assertIn("5001 of devices never announced", out)

    def test_inputs_beyond_the_open_files_stop_alone(self):
        broker = self.broker()
        out_dir = self.folder("logs")
        logger = self.start_logger(broker, out_dir, files=256)
        other = self.client(broker, "other", topics=["nothing/here"])
        now = time.time()
        # 100 announced devices of 4 inputs each: more files than allowed.
        for d in range(100):
            other.publish("tavix/many%d/info" % d,
                          json.dumps({"host": "h", "run": "r"}))
        for d in range(100):
            for ai in range(4):
                other._client.publish("tavix/many%d/ai/%d" % (d, ai),
                                      reading("r", 1, now), qos=0)
        for d in range(100):
            other._client.publish("tavix/many%d/ai/0" % d,
                                  reading("r", 2, now), qos=0)
        other.publish("tavix/many0/ai/0", reading("r", 3, now))
        time.sleep(1.5)
        self.assertIsNone(logger.poll(), "the logger ended")
        logger.send_signal(signal.SIGTERM)
        out, err = logger.communicate(timeout=30)
        self.assertEqual(logger.returncode, 1, err)
        self.assertIn("stopped, its file cannot be written", err)
        self.assertIn("inputs stopped, their files could not be written", err)
        # The inputs that had a file kept every reading.
        self.assertEqual(seqs(out_dir, "many0-ai0.csv"), [1, 2, 3])
        self.assertGreater(len(glob.glob(os.path.join(out_dir, "*.csv"))), 50)

    def test_readings_dated_far_away_move_no_file(self):
        broker, watcher, logger, bridge, out_dir = self.bridge_with_logger(
            "--rotate", "1h")
        time.sleep(0.5)
        run = json.loads(watcher.on("tavix/real1/info")[-1].payload)["run"]
        attacker = self.client(broker, "attacker", topics=["nothing/here"])
        ten_years = time.time() + 10 * 365.25 * 86400
        for when in (ten_years, 1e18, 1e300, -1):
            # The seq the bridge is about to publish: written on main.
            nxt = json.loads(
                watcher.on("tavix/real1/ai/0")[-1].payload)["seq"] + 1
            attacker.publish("tavix/real1/ai/0", reading(run, nxt, when))
        time.sleep(1.0)
        out, got = self.finish(watcher, logger, bridge, out_dir)
        self.assertEqual(got, list(range(1, len(got) + 1)))

        files = sorted(glob.glob(os.path.join(out_dir, "*.csv")))
        self.assertIn(len(files), (1, 2), files)  # 2 if an hour turned
        this_year = time.strftime("%Y", time.gmtime())
        for path in files:
            self.assertIn("-%s-" % this_year, os.path.basename(path))
            for r in rows(out_dir, os.path.basename(path)):
                self.assertTrue(r["utc_time [ISO 8601]"].startswith(
                    (this_year, str(int(this_year) - 1))), r)
                self.assertLess(abs(float(r["ai0 [mV]"])), 1e6, r)
        self.assertIn("4 dated outside the window", out)


if __name__ == "__main__":
    unittest.main()
