"""`tavix bridge` against hostile or careless peers: floods of commands,
files and names that are not what they seem, a second bridge under the
same name. A real Mosquitto broker and simulated devices, as test_bridge.

Environment: as test_bridge.
"""

import json
import os
import signal
import subprocess
import time

import mqtt_harness
from mqtt_harness import Broker, Client
from test_bridge import CLI, CODE, BridgeTestCase, changing_frames, frames


class FloodTest(BridgeTestCase):
    def test_bad_commands_never_push_readings_out(self):
        broker = self.broker()
        watcher = self.client(broker, topics=["tavix/fl/#"])
        self.sim(3)
        # A small queue: a flood of answers sharing it would drop readings.
        self.start_bridge(broker.url, "--port", 3, "--name", "fl",
                          "--ai", "0", "--interval", 0.01, "--queue", 50)
        self.wait_online(watcher, "fl")
        start = time.monotonic()
        attacker = self.client(broker, "attacker", topics=["none"])
        attacker.flood("tavix/fl/set/do", ["{bad %d" % i for i in range(20000)])
        flooded = time.monotonic() - start
        # Readings taken after the flood, then every one up to them.
        after = watcher.wait_for(lambda m: m.topic == "tavix/fl/ai/0"
                                 and m.time > start + flooded + 0.5,
                                 timeout=30, what="a reading after the flood")
        last = self.payload(after)["seq"]
        seqs = sorted(self.payload(m)["seq"] for m in watcher.on("tavix/fl/ai/0")
                      if self.payload(m)["seq"] <= last)
        self.assertEqual(seqs, list(range(seqs[0], last + 1)),
                         "readings lost to the flood")
        # Answers to bad commands are limited, and the info counts the rest.
        answers = watcher.on("tavix/fl/result")
        self.assertGreater(len(answers), 0)
        self.assertLess(len(answers), 2000)
        info = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/fl/info"
            and self.payload(m).get("unanswered", 0) > 0, timeout=20))
        self.assertEqual(info["dropped"], 0)


class InputsTest(BridgeTestCase):
    def test_files_and_names_that_are_not_what_they_seem(self):
        broker = self.broker()
        device = self.sim(3)
        fifo = os.path.join(self.tmp, "fifo")
        os.mkfifo(fifo)
        cases = [  # arguments after --broker URL, words in the message
            (["--name", "d", "--credentials", fifo], "not a regular file"),
            (["--name", "d", "--credentials", "/dev/zero"],
             "not a regular file"),
            (["--name", "lab\udcff"], "UTF-8"),
            (["--name", "lab\tb"], "a tab"),
            (["--name", "d", "--response-prefix", "tavix/d"], "outside"),
            (["--name", "d", "--response-prefix", "replies/#"], "wildcard"),
        ]
        for extra, says in cases:
            with self.subTest(extra=extra):
                # A FIFO would wait for a writer, /dev/zero never end.
                r = self.run_bridge(broker.url, "--port", 3, *extra,
                                    timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(says, r.stderr)
        self.assertEqual(frames(device.log), [])

    def test_credentials_every_user_may_read_are_used_with_a_warning(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        credentials = os.path.join(self.tmp, "credentials")
        with open(credentials, "w") as f:
            f.write("alice\npw\n")
        os.chmod(credentials, 0o644)
        bridge = self.start_bridge(broker.url, "--port", 3, "--name", "cr",
                                   "--credentials", credentials)
        self.wait_online(watcher, "cr")
        bridge.terminate()
        self.assertEqual(bridge.wait(20), 0)
        self.assertIn("readable by every user", bridge.stderr.read())


class ForeignMessagesTest(BridgeTestCase):
    """What any client that may publish commands, or on the bridge's own
    topics, can make of the bridge."""

    def setUp(self):
        super().setUp()
        self.mosquitto = broker = self.broker()
        self.watcher = self.client(broker)
        self.sim(3)
        subprocess.run([CLI, "do", "0x5A", "-p", "3"], env=self.env,
                       check=True, capture_output=True, timeout=30)
        self.bridge = self.start_bridge(broker.url, "--port", 3, "--name",
                                        "fm", "--response-prefix", "replies")
        self.wait_online(self.watcher, "fm")
        self.attacker = self.client(broker, "attacker", topics=["none"])

    def result(self, correlation, where="tavix/fm/result"):
        return self.payload(self.watcher.wait_for(
            lambda m: m.topic == where and m.correlation == correlation,
            what="the answer on " + where))

    def test_answers_go_only_to_the_requesters_reply_space(self):
        others = ["zigbee2mqtt/livingroom_plug/set",
                  "homeassistant/switch/evil/do0/config", "elsewhere/x",
                  "repliesx/a", "tavix/fm/set/do"]
        for i, topic in enumerate(others):
            with self.subTest(topic=topic):
                c = b"o%d" % i
                self.attacker.publish("tavix/fm/set/do/0", "ON",
                                      correlation=c, response_topic=topic)
                refused = self.result(c)
                self.assertEqual(refused["error"], "bad-command")
                self.assertIn("outside the answers' space",
                              refused["message"])
        for i, topic in enumerate(["replies/dashboard-7",
                                   "tavix/fm/result/me"]):
            with self.subTest(topic=topic):
                c = b"g%d" % i
                self.attacker.publish("tavix/fm/get/rdo", "", correlation=c,
                                      response_topic=topic)
                self.assertEqual(self.result(c, where=topic)["value"], 0x5A)
        # Nothing landed on another system's topics, the bit was never set.
        self.assertEqual([m.topic for m in self.watcher.messages
                          if m.topic in others[:-1]], [])
        self.assertEqual(self.result_of_read(), 0x5A)

    def result_of_read(self):
        self.attacker.publish("tavix/fm/get/rdo", "", correlation=b"read")
        return self.result(b"read")["value"]

    def test_eeprom_reads_leave_no_retained_topics(self):
        count = 50  # each answered, within the command queue
        for address in range(count):
            self.attacker.publish("tavix/fm/get/eeprom/%d" % address, "",
                                  correlation=b"e%d" % address)
        for address in range(count):
            read = self.result(b"e%d" % address)
            self.assertEqual((read["address"], read["value"]),
                             (address, 0xFFFF))
        newcomer = self.client(self.mosquitto, "newcomer",
                               topics=["tavix/fm/state/#"])
        newcomer.wait_for(lambda m: m.topic == "tavix/fm/state/do",
                          what="the retained state")
        time.sleep(0.5)  # every retained one has come
        self.assertEqual([m.topic for m in newcomer.messages
                          if "/eeprom/" in m.topic], [])

    def test_a_forged_state_is_put_right(self):
        forged = {"tavix/fm/state/do": '{"value":255,"commanded":255}',
                  "tavix/fm/state/do/0": "ON",
                  "tavix/fm/state/da/200": '{"value":1}',
                  "tavix/fm/state/eeprom/5": '{"value":1}',
                  "tavix/fm/status": "offline"}
        for topic, text in forged.items():
            self.attacker.publish(topic, text, retain=True)
        # Put right as soon as seen: a newcomer finds the device's own.
        deadline = time.monotonic() + 20
        while True:
            newcomer = Client(self.mosquitto, "newcomer",
                              topics=["tavix/fm/state/#", "tavix/fm/status"])
            time.sleep(0.5)
            newcomer.close()
            seen = {m.topic: m.payload for m in newcomer.messages}
            good = (seen.get("tavix/fm/status") == "online"
                    and seen.get("tavix/fm/state/do/0") == "OFF"
                    and json.loads(seen.get("tavix/fm/state/do", "{}"))
                    .get("value") == 0x5A
                    and not set(seen) & {"tavix/fm/state/da/200",
                                         "tavix/fm/state/eeprom/5"})
            if good or time.monotonic() > deadline:
                break
        self.assertTrue(good, seen)

    def test_a_long_id_is_not_echoed(self):
        long_id = "i" * 200000
        self.attacker.publish("tavix/fm/set/do",
                              json.dumps({"value": 1, "id": long_id}),
                              correlation=b"long")
        refused = self.result(b"long")
        self.assertEqual(refused["error"], "bad-command")
        self.assertIn("longer than 128 bytes", refused["message"])
        self.assertNotIn("id", {k for k, v in refused.items()
                                if v is not None})
        self.assertEqual(self.result_of_read(), 0x5A)


class DiscoveryFloodTest(BridgeTestCase):
    def test_home_assistant_online_flood_republishes_once(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3)
        self.start_bridge(broker.url, "--port", 3, "--name", "hf",
                          "--ai", "0", "--di", "--discovery")
        self.wait_online(watcher, "hf")

        def configs():
            return [m for m in watcher.messages
                    if m.topic.startswith("homeassistant/")
                    and m.topic.endswith("/config")]
        # Sent again once the device answered, naming it: every entity.
        entities = 1 + 16 + 8  # 1 input, 16 + 8 bits
        watcher.wait_for(
            lambda m: len([c for c in configs()
                           if "serial_number" in c.payload]) >= entities,
            what="the discovery naming the device")
        time.sleep(0.5)
        first = len(configs())
        self.assertEqual(len({m.topic for m in configs()}), entities)
        watcher.flood("homeassistant/status", ["online"] * 100)
        watcher.wait_for(lambda m: len(configs()) >= first + entities,
                         what="one republish")
        time.sleep(1.5)
        self.assertEqual(len(configs()), first + entities)


class TlsErrorsTest(BridgeTestCase):
    def test_a_certificate_that_does_not_verify_is_reported_at_once(self):
        tls = mqtt_harness.make_certificates(self.folder("tls"))
        broker = self.broker(tls=tls)
        plain = Broker(self.folder("plain"))
        self.addCleanup(plain.stop)
        device = self.sim(3)
        cases = [  # broker, extra arguments, words in the message
            # Not signed by one of the system's authorities.
            ("mqtts://127.0.0.1:%d" % broker.port, [], "does not verify"),
            # Signed by ours, but for 127.0.0.1 only.
            ("mqtts://localhost:%d" % broker.port, ["--ca-file", tls["ca"]],
             "name the host localhost"),
            ("mqtts://127.0.0.1:%d" % plain.port, [], "TLS"),
        ]
        for url, extra, says in cases:
            with self.subTest(url=url):
                start = time.monotonic()
                r = self.run_bridge(url, "--port", 3, "--name", "t",
                                    "--connect-timeout", 30, *extra)
                self.assertEqual(r.returncode, 7, r.stderr)
                self.assertIn(says, r.stderr)
                # Said as it happens, not after the whole timeout.
                self.assertLess(time.monotonic() - start, 20)
        self.assertEqual(frames(device.log), [])


class TakeoverTest(BridgeTestCase):
    def test_two_bridges_under_one_name_take_turns_slowly(self):
        broker = self.broker()
        watcher = self.client(broker, topics=["tavix/tw/status"])
        self.sim(3)
        self.sim(4)
        bridges = [self.start_bridge(broker.url, "--port", 3, "--name", "tw",
                                     "--di")]
        self.wait_online(watcher, "tw")
        bridges.append(self.start_bridge(broker.url, "--port", 4, "--name",
                                         "tw", "--di"))
        start = time.monotonic()
        time.sleep(12)  # fighting, they would change it every second
        status = [(m.time - start, m.payload)
                  for m in watcher.on("tavix/tw/status") if m.time > start]
        changes = [b for a, b in zip([(0, "online")] + status, status)
                   if a[1] != b[1]]
        # They trade the connection a few times, then one waits a minute.
        self.assertLessEqual(len(changes), 8, status)
        self.assertEqual([t for t, _ in changes if t > 6], [], status)
        # The one that waits says why, and stops at once all the same.
        logs = []
        for b in bridges:
            stopping = time.monotonic()
            b.terminate()
            self.assertEqual(b.wait(20), 0)
            self.assertLess(time.monotonic() - stopping, 10)
            logs.append(b.stderr.read())
        self.assertTrue(any("a second bridge running under this name" in log
                            and "connecting again in" in log for log in logs),
                        logs)


class CommandQueueTest(BridgeTestCase):
    """A device that takes 0.8 s for each digital output write, and far
    more commands than it can carry out."""

    def setUp(self):
        super().setUp()
        broker = self.broker()
        self.watcher = self.client(broker, topics=["tavix/cq/#"])
        self.device = self.sim(3, "--fault", "delay=800,cmd=0x21")
        self.bridge = self.start_bridge(broker.url, "--port", 3, "--name",
                                        "cq", "--command-timeout", 2)
        self.wait_online(self.watcher, "cq")

    def send(self, count):
        self.watcher.flood("tavix/cq/set/do", [
            '{"value": %d, "id": %d}' % (i % 256, i) for i in range(count)])

    def results(self):
        return [self.payload(m) for m in self.watcher.on("tavix/cq/result")]

    def settled_results(self):
        """The results once no more come for a second."""
        deadline = time.monotonic() + 20
        seen = -1
        while time.monotonic() < deadline and len(self.results()) != seen:
            seen = len(self.results())
            time.sleep(1)
        return self.results()

    def errors(self, results):
        return [r.get("error") for r in results if not r["ok"]]

    def test_a_full_queue_is_busy_and_old_commands_expire(self):
        self.send(150)
        self.watcher.wait_for(lambda m: m.topic == "tavix/cq/result"
                              and '"expired"' in m.payload, what="an expiry")
        results = self.settled_results()
        errors = self.errors(results)
        self.assertGreaterEqual(errors.count("expired"), 40, errors)
        self.assertGreaterEqual(errors.count("busy"), 10, errors)
        self.assertGreaterEqual(sum(r["ok"] for r in results), 1)
        self.assertTrue(all(r["message"] for r in results if not r["ok"]))
        # Only the few that were young enough reached the device.
        do = [f for f in changing_frames(self.device.log) if f[0] == CODE["do"]]
        self.assertLessEqual(len(do), 5, do)

    def test_sigterm_stops_after_the_exchange_under_way(self):
        self.send(30)
        self.watcher.wait_for(lambda m: m.topic == "tavix/cq/result",
                              what="the first result")
        stopping = time.monotonic()
        self.bridge.send_signal(signal.SIGTERM)
        self.assertEqual(self.bridge.wait(20), 0)
        # The exchange under way, then what is queued is answered.
        self.assertLess(time.monotonic() - stopping, 8)
        do = [f for f in changing_frames(self.device.log) if f[0] == CODE["do"]]
        self.assertLessEqual(len(do), 3, do)
        errors = self.errors(self.results())
        self.assertGreaterEqual(errors.count("stopped"), 20, errors)
