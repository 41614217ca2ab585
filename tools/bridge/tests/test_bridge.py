"""`tavix bridge` against a real Mosquitto broker and simulated devices.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), and the
folders of the shared harnesses (tests/support) and mqtt_harness.py on
PYTHONPATH.
"""

import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import mqtt_harness
from mqtt_harness import Broker, Client
from simproc import SimProcess
from tool_process import ToolProcess, check_no_sanitizer_report

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

# Frame codes of the commands that change the device.
CODE = {"cal": 0x09, "da": 0x10, "da_load": 0x18, "da_update": 0x1F,
        "do": 0x21, "eep_wr": 0xF1}
# Conversion, digital inputs, info and the read-backs of the outputs (0x0F,
# 0x24) that the service makes when it opens the port: none changes it.
SAMPLING_CODES = {0x01, 0x20, 0xF7, 0x0F, 0x24}


def frames(log):
    """The command frames the simulator received: [code, d0, d1, d2, d3]."""
    out = []
    with open(log) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 10 and fields[1] == "rx":
                out.append([int(b, 16) for b in fields[4:9]])
    return out


def changing_frames(log):
    return [f for f in frames(log) if f[0] not in SAMPLING_CODES]


@unittest.skipUnless(mqtt_harness.have_mosquitto(), "mosquitto is not installed")
class BridgeTestCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ports = os.path.join(self.tmp, "ports")
        os.mkdir(self.ports)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        for var in ("TAVIX_MQTT_USERNAME", "TAVIX_MQTT_PASSWORD"):
            self.env.pop(var, None)

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        return path

    def broker(self, **kw):
        b = Broker(self.folder("broker"), **kw)
        self.addCleanup(b.stop)
        return b

    def client(self, broker, name="watcher", **kw):
        c = Client(broker, name, **kw)
        self.addCleanup(c.close)
        return c

    def sim(self, port, *options):
        log = os.path.join(self.tmp, "frames-%d.log" % port)
        s = SimProcess(SIM, self.ports, port, "--pad", "--log", log, *options)
        self.addCleanup(s.stop)
        s.log = log
        return s

    def start_bridge(self, broker_url, *args, env=None):
        proc = ToolProcess([CLI, "bridge", "--broker", broker_url, *args],
                           env=env or self.env)
        self.addCleanup(proc.end)
        return proc

    def run_bridge(self, broker_url, *args, env=None, timeout=60):
        r = subprocess.run(
            [CLI, "bridge", "--broker", broker_url] + [str(a) for a in args],
            env=env or self.env, stdin=subprocess.DEVNULL,
            capture_output=True, text=True, timeout=timeout)
        check_no_sanitizer_report(r.stderr)
        return r

    @staticmethod
    def payload(m):
        return json.loads(m.payload)

    def wait_online(self, watcher, name):
        return watcher.wait_for(
            lambda m: m.topic == "tavix/%s/status" % name
            and m.payload == "online", what="%s online" % name)


class TwoMachinesTest(BridgeTestCase):
    def test_readings_of_two_devices_on_two_bridges(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3, "--id", 0x1111, "--info", 0x0101, "--ain=0=0x4000",
                 "--di", 0x00A5)
        self.sim(4, "--id", 0x2222, "--ain=1=ramp:500:0:65535", "--di", 0x5A)
        for name, port, ai in (("m1", 3, "0:1"), ("m2", 4, "1")):
            self.start_bridge(broker.url, "--port", port, "--name", name,
                              "--ai", ai, "--di", "--interval", 0.02)
        for name, device_id in (("m1", 0x1111), ("m2", 0x2222)):
            self.wait_online(watcher, name)
            info = self.payload(watcher.wait_for(
                lambda m, n=name: m.topic == "tavix/%s/info" % n
                and "device_id" in m.payload))
            self.assertEqual(info["device_id"], device_id)
            self.assertEqual(info["name"], name)
            self.assertEqual(info["link"], "up")
        for name, channel, di in (("m1", 0, 0xA5), ("m2", 1, 0x5A)):
            topic = "tavix/%s/ai/%d" % (name, channel)
            watcher.wait_for(lambda m, t=topic: m.topic == t
                             and self.payload(m)["seq"] >= 5, what=topic)
            readings = [self.payload(m) for m in watcher.on(topic)]
            seqs = [r["seq"] for r in readings]
            self.assertEqual(seqs, list(range(seqs[0], seqs[0] + len(seqs))))
            for r in readings:
                self.assertIn("code", r)
                self.assertGreater(r["time"], 1.6e9)
            di_msgs = watcher.on("tavix/%s/di" % name)
            self.assertTrue(di_msgs)
            self.assertEqual({self.payload(m)["value"] for m in di_msgs}, {di})
        m1 = [self.payload(m) for m in watcher.on("tavix/m1/ai/0")]
        self.assertEqual({r["code"] for r in m1}, {0x4000})
        self.assertAlmostEqual(m1[0]["millivolts"], 0x4000 * 10000 / 65535, 3)
        self.assertEqual(m1[0]["range"], 1)
        m2 = [self.payload(m) for m in watcher.on("tavix/m2/ai/1")]
        self.assertNotIn("millivolts", m2[0])
        self.assertGreater(len({r["code"] for r in m2}), 1)  # a ramp moves
        self.assertEqual(watcher.on("tavix/m2/ai/0"), [])


class DevicesTest(BridgeTestCase):
    def test_by_path_and_by_scan(self):
        broker = self.broker()
        watcher = self.client(broker)
        by_path = self.sim(3, "--id", 0x0333)
        self.sim(6, "--id", 0x0666)
        # By device path, under a name made of this host and the device.
        self.start_bridge(broker.url, "--device", by_path.path, "--di")
        host = socket.gethostname().replace("/", "_").replace(" ", "_")
        name = "%s-%s" % (host, os.path.basename(by_path.path))
        self.wait_online(watcher, name)
        info = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/%s/info" % name
            and "device_id" in m.payload))
        self.assertEqual(info["device_id"], 0x0333)
        # The device's label, as every front end names a device.
        self.assertEqual(info["port"], by_path.path)
        watcher.wait_for(lambda m: m.topic == "tavix/%s/di" % name)

    def test_every_device_a_scan_finds(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(2, "--id", 0x0222)
        self.sim(5, "--id", 0x0555)
        self.start_bridge(broker.url, "--di", "--name", "s2", "--name", "s5")
        for name, device_id in (("s2", 0x0222), ("s5", 0x0555)):
            info = self.payload(watcher.wait_for(
                lambda m, n=name: m.topic == "tavix/%s/info" % n
                and "device_id" in m.payload, timeout=30))
            self.assertEqual(info["device_id"], device_id)

    def test_no_device_found(self):
        broker = self.broker()
        r = self.run_bridge(broker.url, "--di")
        self.assertEqual(r.returncode, 6, r.stderr)
        self.assertIn("no device answered", r.stderr)


class CommandsTest(BridgeTestCase):
    def setUp(self):
        super().setUp()
        self.broker_ = self.broker()
        self.watcher = self.client(self.broker_)
        self.device = self.sim(3, "--eeprom", os.path.join(self.tmp, "ee.bin"))
        self.start_bridge(self.broker_.url, "--port", 3, "--name", "lab",
                          "--ai", "0", "--interval", 0.05)
        self.wait_online(self.watcher, "lab")
        self.n = 0

    def command(self, topic, payload, correlation=None):
        """Publishes a command and returns its result, matched by an "id"
        added to a JSON object payload, else by correlation data."""
        self.n += 1
        tag = "r%d" % self.n
        try:
            body = json.loads(payload)
        except ValueError:
            body = None
        if correlation is None and isinstance(body, dict):
            body["id"] = tag
            payload = json.dumps(body)
        elif correlation is None:
            correlation = tag.encode()
        self.watcher.publish("tavix/lab/" + topic, payload,
                             correlation=correlation)

        def ours(m):
            if m.topic != "tavix/lab/result":
                return False
            if correlation is not None:
                return m.correlation == correlation
            return self.payload(m).get("id") == tag
        return self.payload(self.watcher.wait_for(ours, what="result"))

    def test_every_command_reaches_the_device_and_is_answered(self):
        cases = [  # topic, payload, frame sent, result fields
            ("set/do", '{"value": 165}', [CODE["do"], 0xA5, 0, 0, 0],
             {"value": 165}),
            ("set/da/2", '{"value": 4660, "setting": 9}',
             [CODE["da"], 2, 9, 0x34, 0x12], {"channel": 2, "value": 4660,
                                              "mode": "write"}),
            ("set/da/5", '{"value": 65535, "mode": "load"}',
             [CODE["da_load"], 5, 0, 0xFF, 0xFF], {"mode": "load"}),
            ("set/da/update", "{}", [CODE["da_update"], 0, 0, 0, 0], {}),
            ("set/eeprom/258", '{"value": 48879}',
             [CODE["eep_wr"], 2, 1, 0xEF, 0xBE], {"address": 258,
                                                  "value": 48879}),
            ("cal", "{}", [CODE["cal"]], {}),
        ]
        for topic, payload, frame, fields in cases:
            with self.subTest(topic=topic):
                before = len(changing_frames(self.device.log))
                result = self.command(topic, payload)
                self.assertTrue(result["ok"], result)
                self.assertEqual(result["command"], topic)
                for k, v in fields.items():
                    self.assertEqual(result[k], v)
                sent = changing_frames(self.device.log)[before:]
                self.assertEqual(len(sent), 1, sent)
                self.assertEqual(sent[0][:len(frame)], frame)
        # The EEPROM word is in the simulator's memory file, low byte first.
        with open(os.path.join(self.tmp, "ee.bin"), "rb") as f:
            f.seek(2 * 258)
            self.assertEqual(f.read(2), bytes([0xEF, 0xBE]))

    def test_correlation_data_and_bare_numbers(self):
        result = self.command("set/do", "90", correlation=b"\x00corr-1\xff")
        self.assertTrue(result["ok"], result)
        self.assertEqual(result["value"], 90)
        self.assertNotIn("id", result)
        self.assertEqual(changing_frames(self.device.log)[-1][:2],
                         [CODE["do"], 90])

    def test_bad_commands_are_answered_and_never_reach_the_device(self):
        cases = [  # topic, payload, words in the message
            ("set/do", '{"value": 256}', "256 is out of range 0..255"),
            ("set/do", '{"value": -1}', "out of range"),
            ("set/do", '{"value": 1.5}', "whole number"),
            ("set/do", '{"valeu": 1}', "unknown field"),
            ("set/do", '{"value": 1', "not JSON"),
            ("set/da/300", '{"value": 1}', "channel: 300 is out of range"),
            ("set/da/x", '{"value": 1}', "not a number"),
            ("set/da/1", '{"value": 65536}', "out of range"),
            ("set/da/1", '{"value": 1, "mode": "now"}', "mode"),
            ("set/eeprom/70000", '{"value": 1}', "address: 70000"),
            ("set/eeprom/1", '{"value": 70000}', "value: 70000"),
            ("set/rdo", "{}", "no such command"),
            ("cal", '{"really": true}', "unknown field"),
        ]
        for topic, payload, says in cases:
            with self.subTest(topic=topic, payload=payload):
                result = self.command(topic, payload)
                self.assertFalse(result["ok"])
                self.assertEqual(result["error"], "bad-command")
                self.assertIn(says, result["message"])
        # Commands for another device's topics are not ours to act on.
        self.watcher.publish("tavix/other/set/do", '{"value": 7}')
        self.watcher.publish("tavix/lab2/set/do", '{"value": 7}')
        # A good command after all of them: the only change the device saw.
        self.assertTrue(self.command("set/do", '{"value": 17}')["ok"])
        self.assertEqual(changing_frames(self.device.log),
                         [[CODE["do"], 17, 0, 0, 0]])
        self.assertEqual(self.watcher.on("tavix/other/result"), [])

    def test_refusal_by_the_device_is_reported(self):
        self.device.stop()
        device = self.sim(3, "--fault", "refuse,cmd=0x21")
        del device
        result = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            result = self.command("set/do", '{"value": 1}')
            if result.get("error") != "offline" and \
                    result.get("error") != "no-reply":
                break
            time.sleep(0.2)
        self.assertFalse(result["ok"])
        self.assertEqual(result["error"], "refused", result)
        self.assertIn("refused", result["message"])


class BrokerOutageTest(BridgeTestCase):
    def test_readings_queued_while_the_broker_is_down_arrive(self):
        broker = self.broker(persistent=True)
        # A session the broker keeps across its crash, so nothing it
        # receives after the restart is missed by the test.
        watcher = Client(broker, "keeper", topics=["tavix/#"], session=True)
        self.sim(3, "--ain=0=ramp:1000:0:65535")
        self.start_bridge(broker.url, "--port", 3, "--name", "q", "--ai", "0",
                          "--interval", 0.02)
        self.wait_online(watcher, "q")
        watcher.wait_for(lambda m: m.topic == "tavix/q/ai/0"
                         and self.payload(m)["seq"] >= 10)
        time.sleep(1.5)  # the broker saves the session
        watcher.expect_reconnect()
        broker.kill()
        outage_start = time.time()
        time.sleep(2.0)  # the bridge samples on, into its queue
        broker.start()
        watcher.wait_subscribed()
        # Readings taken during the outage, up to seq well past it.
        last = watcher.wait_for(
            lambda m: m.topic == "tavix/q/ai/0"
            and self.payload(m)["time"] > outage_start + 2.5,
            timeout=30, what="readings after the restart")
        seqs = sorted({self.payload(m)["seq"] for m in watcher.on("tavix/q/ai/0")
                       if self.payload(m)["seq"] <= self.payload(last)["seq"]})
        self.assertEqual(seqs, list(range(seqs[0], seqs[-1] + 1)),
                         "readings lost across the broker restart")
        during = [self.payload(m) for m in watcher.on("tavix/q/ai/0")
                  if outage_start + 0.2 < self.payload(m)["time"]
                  < outage_start + 1.8]
        self.assertGreater(len(during), 10)
        info = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/q/info" and
            m.time > last.time - 30 and '"link":"up"' in m.payload))
        self.assertEqual(info["dropped"], 0)
        watcher.close()

    def test_status_info_and_will_are_set_again_after_a_restart(self):
        broker = self.broker()  # forgets everything when killed
        self.sim(3, "--id", 0x4321)
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "r",
                                   "--di", "--interval", 0.1)
        first = self.client(broker, "first")
        self.wait_online(first, "r")
        first.expect_reconnect()
        broker.kill()
        time.sleep(0.5)
        broker.start()
        restarted = time.monotonic()
        first.wait_subscribed()
        # The bridge is back once its readings are.
        first.wait_for(lambda m: m.topic == "tavix/r/di"
                       and m.time > restarted + 0.3, timeout=60)
        # A newcomer sees the retained state the bridge published again.
        fresh = self.client(broker, "fresh")
        self.wait_online(fresh, "r")
        info = fresh.wait_for(lambda m: m.topic == "tavix/r/info")
        self.assertTrue(info.retain)
        self.assertEqual(self.payload(info)["device_id"], 0x4321)
        # And the last will is in place on the new connection.
        bridge.send_signal(signal.SIGKILL)
        bridge.wait()
        fresh.wait_for(lambda m: m.topic == "tavix/r/status"
                       and m.payload == "offline", what="the last will")

    def test_full_queue_drops_the_oldest_and_says_how_many(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        self.start_bridge(broker.url, "--port", 3, "--name", "small",
                          "--ai", "0", "--interval", 0.01, "--queue", 20)
        self.wait_online(watcher, "small")
        broker.kill()
        time.sleep(1.5)  # far more than 20 readings
        broker.start()
        late = self.client(broker, "late")
        info = self.payload(late.wait_for(
            lambda m: m.topic == "tavix/small/info"
            and self.payload(m)["dropped"] > 0, timeout=30))
        self.assertGreater(info["dropped"], 20)
        self.assertEqual(info["queue_size"], 20)

    def test_spool_keeps_the_queue_across_a_restart_of_the_bridge(self):
        broker = self.broker(persistent=True)
        spool = self.folder("spool")
        self.sim(3)
        args = ["--port", 3, "--name", "sp", "--ai", "0", "--interval", 0.05,
                "--spool", spool]
        watcher = Client(broker, "keeper", topics=["tavix/#"], session=True)
        first = self.start_bridge(broker.url, *args)
        self.wait_online(watcher, "sp")
        time.sleep(1.5)
        watcher.expect_reconnect()
        broker.kill()
        time.sleep(1.0)
        first.terminate()  # stopped while the broker is away
        self.assertEqual(first.wait(20), 0, first.stderr.read())
        killed_at = time.time()
        broker.start()
        watcher.wait_subscribed()
        self.start_bridge(broker.url, *args)
        # Readings of the first run, taken while the broker was down.
        watcher.wait_for(lambda m: m.topic == "tavix/sp/ai/0"
                         and self.payload(m)["time"] > killed_at + 0.5)
        times = sorted(self.payload(m)["time"]
                       for m in watcher.on("tavix/sp/ai/0"))
        during = [t for t in times if killed_at - 0.9 < t < killed_at - 0.1]
        self.assertGreater(len(during), 5, "spooled readings missing")
        # Each start is a run of its own: the spooled readings keep the first
        # run's id, the second run counts from 1 under the id of its info.
        runs = {}
        for m in watcher.on("tavix/sp/ai/0"):
            r = self.payload(m)
            runs.setdefault(r["run"], []).append(r["seq"])
        self.assertEqual(len(runs), 2, runs.keys())
        second = self.payload(watcher.on("tavix/sp/info")[-1])["run"]
        self.assertIn(second, runs)
        self.assertEqual(min(runs[second]), 1)
        first_run = (set(runs) - {second}).pop()
        self.assertGreater(max(runs[first_run]), 20)
        watcher.close()


class FailureTest(BridgeTestCase):
    def test_a_killed_bridge_shows_offline(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "k",
                                   "--di")
        self.wait_online(watcher, "k")
        bridge.send_signal(signal.SIGKILL)
        bridge.wait()
        m = watcher.wait_for(lambda m: m.topic == "tavix/k/status"
                             and m.payload == "offline", what="the last will")
        # A newcomer sees it retained.
        newcomer = self.client(broker, "newcomer")
        self.assertTrue(newcomer.wait_for(
            lambda m: m.topic == "tavix/k/status").payload == "offline")
        del m

    def test_a_stopped_bridge_says_offline_itself(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "s")
        self.wait_online(watcher, "s")
        bridge.send_signal(signal.SIGINT)
        self.assertEqual(bridge.wait(20), 0)
        watcher.wait_for(lambda m: m.topic == "tavix/s/status"
                         and m.payload == "offline")

    def test_wrong_credentials_and_unreachable_broker_touch_no_device(self):
        passwords = os.path.join(self.tmp, "passwd")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, "alice",
                        "right-pw"], check=True, capture_output=True)
        os.chmod(passwords, 0o600)
        broker = self.broker(password_file=passwords)
        device = self.sim(3)
        wrong = os.path.join(self.tmp, "wrong")
        with open(wrong, "w") as f:
            f.write("alice\nwrong-pw-123\n")
        nobody = mqtt_harness.free_port()
        cases = [  # broker, extra arguments, environment, words
            (broker.url, ["--credentials", wrong], None, "refused"),
            (broker.url, [], None, "refused"),
            (broker.url, [], {"TAVIX_MQTT_USERNAME": "alice",
                              "TAVIX_MQTT_PASSWORD": "wrong-pw-123"},
             "refused"),
            ("mqtt://127.0.0.1:%d" % nobody, [], None, "cannot reach"),
            ("mqtt://alice:wrong-pw-123@127.0.0.1:%d" % broker.port, [], None,
             "must not hold a user name or password"),
            (broker.url, ["--credentials", os.path.join(self.tmp, "none")],
             None, "credentials file"),
        ]
        for url, extra, env, says in cases:
            with self.subTest(url=url, extra=extra, env=env):
                r = self.run_bridge(url, "--port", 3, "--name", "c", "--di",
                                    *extra, env=dict(self.env, **(env or {})))
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(says, r.stderr)
                self.assertNotIn("wrong-pw-123", r.stderr + r.stdout)
                self.assertEqual(frames(device.log), [])
        # The right ones, from the environment, work.
        watcher = self.client(broker, username="alice", password="right-pw")
        self.start_bridge(broker.url, "--port", 3, "--name", "c", "--di",
                          env=dict(self.env, TAVIX_MQTT_USERNAME="alice",
                                   TAVIX_MQTT_PASSWORD="right-pw"))
        self.wait_online(watcher, "c")

    def test_a_retained_command_is_refused_and_cleared(self):
        # Left on the broker, it would run again on every reconnection; sent
        # while the bridge runs, the broker forwards it without the flag
        # unless the bridge asked for retain-as-published.
        for live in (False, True):
            with self.subTest(live=live):
                broker = Broker(self.folder("broker-%s" % live))
                self.addCleanup(broker.stop)
                watcher = self.client(broker)
                device = self.sim(3 + live)
                name = "rc%d" % live
                topic = "tavix/%s/set/do" % name
                if not live:
                    watcher.publish(topic, '{"value": 3}', retain=True)
                self.start_bridge(broker.url, "--port", 3 + live, "--name",
                                  name, "--di")
                if live:
                    self.wait_online(watcher, name)
                    watcher.publish(topic, '{"value": 7}', retain=True)
                result = self.payload(watcher.wait_for(
                    lambda m: m.topic == "tavix/%s/result" % name,
                    what="the refusal"))
                self.assertFalse(result["ok"])
                self.assertIn("retained", result["message"])
                self.assertIn("cleared", result["warning"])
                watcher.wait_for(lambda m: m.topic == topic
                                 and m.payload == "", what="the clearing")
                # A newcomer finds no command left on the broker.
                newcomer = self.client(broker, "newcomer-%s" % live,
                                       topics=(topic,))
                time.sleep(0.3)
                self.assertEqual(newcomer.on(topic), [])
                self.assertEqual(changing_frames(device.log), [])

    def test_a_vanished_device_is_reported_and_reopened(self):
        broker = self.broker()
        watcher = self.client(broker)
        device = self.sim(3, "--id", 7)
        self.start_bridge(broker.url, "--port", 3, "--name", "v", "--di",
                          "--interval", 0.05)
        self.wait_online(watcher, "v")
        device.stop()
        lost = watcher.wait_for(lambda m: m.topic == "tavix/v/status"
                                and m.payload == "offline")
        info = watcher.wait_for(lambda m: m.topic == "tavix/v/info"
                                and '"link":"lost"' in m.payload)
        self.assertIn("message", self.payload(info))
        # The readings that failed as it went are published, as failures.
        watcher.wait_for(lambda m: m.topic == "tavix/v/di"
                         and "error" in self.payload(m))
        self.sim(3, "--id", 7)
        watcher.wait_for(lambda m: m.topic == "tavix/v/status"
                         and m.payload == "online" and m.time > lost.time,
                         timeout=30, what="online again")


class ArgumentsTest(BridgeTestCase):
    def test_bad_command_lines_are_usage_errors(self):
        broker = self.broker()
        device = self.sim(3)
        plan = os.path.join(self.tmp, "plan.json")
        with open(plan, "w") as f:
            f.write('{"d": {"ai": ["0:7"]}}')
        cases = [  # arguments after --broker URL, words in the message
            (["--port", "x"], "not a number"),
            (["--port", "256"], "--port: Value 256 not in range"),
            (["--device", ""], "--device: must name a device file"),
            (["--port", 3, "--ai", "300"], "--ai: 300 is out of range"),
            (["--port", 3, "--ai", "0:4"], "range: 4 is out of range"),
            (["--port", 3, "--ai", "0:1:0:101"], "count: 101"),
            (["--port", 3, "--ai", "0:1:2:3:4"], "CHANNEL[:RANGE"),
            (["--port", 3, "--ai", "1", "--ai", "1:2"],
             "--ai: analog channel 1 is sampled twice"),
            (["--port", 3, "--interval", "-1"], "interval"),
            (["--port", 3, "--interval", "nan"], "interval"),
            (["--port", 3, "--name", "a/b"], "character"),
            (["--port", 3, "--port", 4, "--name", "one"], "one --name per"),
            (["--port", 3, "--port", 4, "--name", "x", "--name", "x"],
             "two devices are named x"),
            (["--port", 3, "--name", "d", "--plan", plan], "range: 7"),
            (["--port", 3, "--ca-file", plan], "--ca-file is for mqtts://"),
            (["--port", 3, "--password", "pw"], "--password"),
        ]
        for extra, says in cases:
            with self.subTest(extra=extra):
                r = self.run_bridge(broker.url, *extra)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
        r = self.run_bridge("http://127.0.0.1:%d" % broker.port, "--port", 3)
        self.assertEqual(r.returncode, 2)
        self.assertIn("mqtt://", r.stderr)
        self.assertEqual(frames(device.log), [])

    def test_plan_file_gives_each_device_its_own_plan(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3, "--ain=2=0x1000")
        self.sim(4, "--ain=5=0x2000")
        plan = os.path.join(self.tmp, "plan.json")
        with open(plan, "w") as f:
            json.dump({"a": {"ai": ["2:0"], "interval": 0.05},
                       "b": {"ai": ["5"], "di": True}}, f)
        self.start_bridge(broker.url, "--port", 3, "--port", 4, "--name", "a",
                          "--name", "b", "--plan", plan, "--interval", 0.05)
        a = self.payload(watcher.wait_for(lambda m: m.topic == "tavix/a/ai/2"))
        b = self.payload(watcher.wait_for(lambda m: m.topic == "tavix/b/ai/5"))
        watcher.wait_for(lambda m: m.topic == "tavix/b/di")
        self.assertEqual((a["code"], a["range"]), (0x1000, 0))
        self.assertEqual(b["code"], 0x2000)
        self.assertNotIn("millivolts", b)
        self.assertEqual(watcher.on("tavix/a/di"), [])


class TlsTest(BridgeTestCase):
    def make_certificates(self):
        return mqtt_harness.make_certificates(self.folder("tls"))

    def test_mqtts_with_a_ca_file(self):
        tls = self.make_certificates()
        broker = self.broker(tls=tls)
        watcher = self.client(broker, tls_ca=tls["ca"])
        device = self.sim(3)
        url = "mqtts://127.0.0.1:%d" % broker.port
        # Without our CA the broker's certificate does not verify.
        r = self.run_bridge(url, "--port", 3, "--name", "t",
                            "--connect-timeout", 5)
        self.assertEqual(r.returncode, 7, r.stderr)
        self.assertEqual(frames(device.log), [])
        # Plain MQTT to a TLS port gets no answer.
        r = self.run_bridge(broker.url, "--port", 3, "--name", "t",
                            "--connect-timeout", 2)
        self.assertEqual(r.returncode, 7, r.stderr)
        self.start_bridge(url, "--ca-file", tls["ca"], "--port", 3,
                          "--name", "t", "--di", "--interval", 0.1)
        self.wait_online(watcher, "t")
        watcher.wait_for(lambda m: m.topic == "tavix/t/di")


class DiscoveryTest(BridgeTestCase):
    def test_home_assistant_discovery_sent_again_when_it_comes_online(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        self.start_bridge(broker.url, "--port", 3, "--name", "ha",
                          "--ai", "0:1", "--ai", "3", "--di", "--discovery")
        self.wait_online(watcher, "ha")

        def configs():
            return [m for m in watcher.messages
                    if m.topic.startswith("homeassistant/")
                    and m.topic.endswith("/config")]
        # Sent again once the device answered, naming it: every entity.
        entities = 2 + 16 + 8  # 2 inputs, 16 + 8 bits
        watcher.wait_for(
            lambda m: len([c for c in configs()
                           if "serial_number" in c.payload]) >= entities,
            what="the discovery naming the device")
        time.sleep(0.5)
        first = len(configs())
        self.assertEqual(len({m.topic for m in configs()}), entities)
        sensor = json.loads(next(m.payload for m in configs()
                                 if m.topic.endswith("/ai0/config")))
        self.assertEqual(sensor["state_topic"], "tavix/ha/ai/0")
        self.assertEqual(sensor["availability_topic"], "tavix/ha/status")
        watcher.publish("homeassistant/status", "online")
        deadline = time.monotonic() + 15
        while (len(configs()) < first + entities
               and time.monotonic() < deadline):
            time.sleep(0.1)
        self.assertEqual(len(configs()), first + entities)


if __name__ == "__main__":
    unittest.main()
