"""`tavix bridge` against hostile or careless peers: floods of commands,
files and names that are not what they seem, a second bridge under the
same name. A real Mosquitto broker and simulated devices, as test_bridge.

Environment: as test_bridge.
"""

import os
import signal
import time

import mqtt_harness
from mqtt_harness import Broker
from test_bridge import CODE, BridgeTestCase, changing_frames, frames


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
        watcher.wait_for(lambda m: m.topic.startswith("homeassistant/sensor/"))
        time.sleep(0.5)
        first = len(configs())
        self.assertEqual(first, 1 + 16 + 8)  # 1 input, 16 + 8 bits
        watcher.flood("homeassistant/status", ["online"] * 100)
        watcher.wait_for(lambda m: len(configs()) >= 2 * first,
                         what="one republish")
        time.sleep(1.5)
        self.assertEqual(len(configs()), 2 * first)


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
