"""tavix log --broker end to end: a real Mosquitto, a bridge in front of a
simulated device, the logger stopped and started again and the broker
restarted under it; every reading the bridge published is in the files
once.

Environment: TAVIX_CLI, TAVIX_SIM, and PYTHONPATH with the bridge's tests
(mqtt_harness, test_bridge) and tests/support (simproc)."""

import csv
import glob
import json
import os
import resource
import signal
import subprocess
import time
import unittest

from test_bridge import CLI, BridgeTestCase
from tool_process import check_no_sanitizer_report


def rows(folder, name):
    """The data rows of folder/name as dictionaries by column name."""
    with open(os.path.join(folder, name), newline="") as f:
        return list(csv.DictReader(f))


def seqs(folder, name):
    return [int(r["seq [count]"]) for r in rows(folder, name)]


def sidecar(folder, name):
    with open(os.path.join(folder, name + ".json")) as f:
        return json.load(f)


class BrokerLogCase(BridgeTestCase):
    def start_logger(self, broker, output, *args, files=None):
        """`files`: the logger's limit of open files (soft and hard)."""
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
        proc = subprocess.Popen(
            [CLI, "log", "--broker", broker.url, "--output", output,
             "--client-id", "central"] + [str(a) for a in args],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=limit if files else None)
        # The first line says it is connected and subscribed.
        first = proc.stdout.readline()
        self.assertIn(output, first, proc.stderr.read() if not first else "")

        def end():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        self.addCleanup(end)
        return proc

    def stop_logger(self, proc):
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        check_no_sanitizer_report(err)
        return out


class BrokerLogTest(BrokerLogCase):
    def test_each_reading_once_across_restarts_of_logger_and_broker(self):
        broker = self.broker(persistent=True)
        self.sim(3, "--ain=0=ramp:500:0:65535")
        first = self.folder("first")
        second = self.folder("second")
        watcher = self.client(broker, topics=["tavix/#"], session=True)
        logger = self.start_logger(broker, first, "--devices", "c*")
        # Subscribed before the bridge starts: its first reading is ours.
        time.sleep(0.5)
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "c1",
                                   "--ai", "0:1", "--interval", 0.02)
        self.wait_online(watcher, "c1")
        time.sleep(1.5)
        out = self.stop_logger(logger)
        self.assertIn("0 gaps", out)
        # Readings published while no logger runs wait in its session.
        time.sleep(1.0)
        logger = self.start_logger(broker, second, "--devices", "c*")
        time.sleep(1.0)
        watcher.expect_reconnect()
        broker.stop()  # saves its sessions
        time.sleep(1.0)
        broker.start()
        watcher.wait_subscribed()
        time.sleep(2.0)
        bridge.terminate()  # publishes what it queued, then offline
        self.assertEqual(bridge.wait(20), 0)
        last = max(json.loads(m.payload)["seq"]
                   for m in watcher.on("tavix/c1/ai/0"))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            got = seqs(second, "c1-ai0.csv")
            if got and got[-1] >= last:
                break
            time.sleep(0.2)
        out = self.stop_logger(logger)

        before, after = seqs(first, "c1-ai0.csv"), seqs(second, "c1-ai0.csv")
        self.assertGreater(len(before), 20)
        self.assertGreater(len(after), 20)
        every = before + after
        self.assertEqual(every, list(range(1, len(every) + 1)),
                         "a reading lost or written twice")
        self.assertEqual(sidecar(second, "c1-ai0.csv")["gaps"], [])
        published = {json.loads(m.payload)["seq"]
                     for m in watcher.on("tavix/c1/ai/0")}
        self.assertLessEqual(published, set(every))
        r = rows(second, "c1-ai0.csv")[0]
        self.assertGreater(float(r["ai0 [mV]"]), -1)
        side = sidecar(second, "c1-ai0.csv")
        self.assertEqual(side["name"], "c1")
        # The readings queued for the logger came before the retained info:
        # the host is named by an event then.
        hosts = [side["host"]] + [e["detail"] for e in side["events"]
                                  if e["kind"] == "host"]
        self.assertTrue(any(hosts), side)
        self.assertTrue(side["finished"])
        self.assertIn("latency from measurement", out)

    def test_a_restarted_bridge_starts_a_new_run_and_others_are_left_out(self):
        broker = self.broker()
        self.sim(3)
        self.sim(4)
        out_dir = self.folder("logs")
        watcher = self.client(broker)
        logger = self.start_logger(broker, out_dir, "--devices", "r*")
        time.sleep(0.5)  # subscribed before the first reading
        args = ["--port", 3, "--name", "r1", "--ai", "0", "--interval", 0.02]
        other = self.start_bridge(broker.url, "--port", 4, "--name", "x1",
                                  "--ai", "0", "--interval", 0.02)
        bridge = self.start_bridge(broker.url, *args)
        self.wait_online(watcher, "r1")
        time.sleep(1.0)
        bridge.send_signal(signal.SIGKILL)
        bridge.wait()
        first_run = json.loads(watcher.on("tavix/r1/ai/0")[-1].payload)["run"]
        self.start_bridge(broker.url, *args)
        watcher.wait_for(lambda m: m.topic == "tavix/r1/ai/0"
                         and json.loads(m.payload)["run"] != first_run
                         and json.loads(m.payload)["seq"] >= 20,
                         what="the second run")
        time.sleep(1.0)  # flushed
        other.terminate()
        self.stop_logger(logger)
        self.assertEqual(sorted(os.path.basename(p) for p in
                                glob.glob(os.path.join(out_dir, "*.csv"))),
                         ["r1-ai0.csv"])
        s = seqs(out_dir, "r1-ai0.csv")
        restart = s.index(1, 1)  # the second run's first reading
        self.assertEqual(s[:restart], list(range(1, restart + 1)))
        self.assertEqual(s[restart:], list(range(1, len(s) - restart + 1)))
        side = sidecar(out_dir, "r1-ai0.csv")
        self.assertEqual([e["kind"] for e in side["events"]], ["run-started"])
        self.assertEqual(side["gaps"], [])

    def test_a_channel_files_input_is_logged_by_its_name_in_its_unit(self):
        broker = self.broker()
        self.sim(3, "--ain=1=ramp:1000:0:65535")
        channels = os.path.join(self.tmp, "channels.json")
        with open(channels, "w") as f:
            json.dump({"inputs": [{"name": "line_pressure", "channel": 1,
                                   "range": 1, "unit": "bar",
                                   "scale": {"gain": 0.001}, "decimals": 2,
                                   "average": 4}]}, f)
        out_dir = self.folder("logs")
        watcher = self.client(broker)
        logger = self.start_logger(broker, out_dir, "--devices", "p1")
        time.sleep(0.5)
        self.start_bridge(broker.url, "--port", 3, "--name", "p1",
                          "--channels", channels, "--interval", 0.05)
        published = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/p1/ai/1" and "value" in m.payload
            and json.loads(m.payload)["seq"] >= 10))
        time.sleep(1.0)  # flushed
        self.stop_logger(logger)
        written = rows(out_dir, "p1-ai1.csv")
        self.assertEqual(
            list(written[0])[4:],
            ["line_pressure [bar]", "line_pressure_error [text]",
             "line_pressure_min [bar]", "line_pressure_max [bar]"])
        by_seq = {int(r["seq [count]"]): r for r in written}
        r = by_seq[published["seq"]]
        for key in ("value", "min", "max"):
            column = "line_pressure" + ("" if key == "value" else "_" + key)
            # Two decimals, as the file says.
            self.assertEqual(r[column + " [bar]"], "%.2f" % published[key])

    def test_a_device_away_is_a_gap_with_its_cause(self):
        broker = self.broker()
        device = self.sim(3)
        out_dir = self.folder("logs")
        watcher = self.client(broker)
        logger = self.start_logger(broker, out_dir, "--devices", "g1")
        time.sleep(0.5)
        self.start_bridge(broker.url, "--port", 3, "--name", "g1",
                          "--ai", "0:1", "--interval", 0.05)
        self.wait_online(watcher, "g1")
        time.sleep(0.5)
        device.stop()
        lost = watcher.wait_for(lambda m: m.topic == "tavix/g1/info"
                                and '"link":"lost"' in m.payload)
        time.sleep(1.0)
        self.sim(3)
        # The bridge publishes nothing while the device is gone and its seq
        # runs on: the first good reading after it tells the absence.
        back = watcher.wait_for(
            lambda m: m.topic == "tavix/g1/ai/0" and m.time > lost.time
            and "gap" in json.loads(m.payload), timeout=30,
            what="a reading after the absence")
        time.sleep(1.0)  # flushed
        self.stop_logger(logger)
        gaps = sidecar(out_dir, "g1-ai0.csv")["gaps"]
        self.assertEqual(len(gaps), 1, gaps)
        self.assertTrue(gaps[0]["reason"].startswith("device-offline: "),
                        gaps[0])
        told = json.loads(back.payload)["gap"]
        self.assertGreater(told["end"] - told["start"], 0.9)
        self.assertLess(gaps[0]["start_utc"], gaps[0]["end_utc"])
        after = [r for r in rows(out_dir, "g1-ai0.csv")
                 if int(r["seq [count]"]) == json.loads(back.payload)["seq"]]
        self.assertEqual(len(after), 1)
        self.assertEqual(after[0]["interval [s]"], "")

    def test_a_restarted_bridges_spooled_readings_are_believed(self):
        broker = self.broker()
        spool = self.folder("spool")
        self.sim(3)
        args = ["--port", 3, "--name", "sp", "--ai", "0", "--interval", 0.05,
                "--spool", spool]
        watcher = self.client(broker)
        first = self.start_bridge(broker.url, *args)
        self.wait_online(watcher, "sp")
        time.sleep(0.5)
        watcher.expect_reconnect()
        broker.kill()  # what the first run takes now waits in its spool
        time.sleep(1.0)
        first.terminate()
        self.assertEqual(first.wait(20), 0)
        broker.start()
        watcher.wait_subscribed()
        out_dir = self.folder("logs")
        # A logger that never saw the first run's info.
        logger = self.start_logger(broker, out_dir, "--devices", "sp")
        self.start_bridge(broker.url, *args)
        info = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/sp/info" and "spooled_runs" in
            json.loads(m.payload)))
        watcher.wait_for(lambda m: m.topic == "tavix/sp/ai/0"
                         and self.payload(m)["run"] == info["run"]
                         and self.payload(m)["seq"] >= 10)
        time.sleep(1.0)  # flushed
        out = self.stop_logger(logger)
        self.assertIn(" 0 refused", out)
        s = seqs(out_dir, "sp-ai0.csv")
        restart = s.index(1)  # the second run's first reading
        self.assertGreater(restart, 10, "the spooled readings are missing")
        self.assertEqual(s[restart:], list(range(1, len(s) - restart + 1)))

    def test_bad_command_lines(self):
        for args, why in (
                (["--broker", "http://x", "--output", self.tmp], "mqtt"),
                (["--broker", "mqtt://127.0.0.1:1", "--port", 3,
                  "--output", self.tmp], "--port"),
                (["--broker", "mqtt://127.0.0.1:1", "--output",
                  os.path.join(self.tmp, "none", "deeper")], "")):
            r = subprocess.run([CLI, "log"] + [str(a) for a in args],
                               env=self.env, capture_output=True, text=True,
                               timeout=60)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertIn(why, r.stderr)
        r = subprocess.run([CLI, "log", "--broker", "mqtt://127.0.0.1:1",
                            "--output", self.tmp], env=self.env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 7, r.stderr)


if __name__ == "__main__":
    unittest.main()
