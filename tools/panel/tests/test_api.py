"""The panel's JSON API end to end: `tavix panel` over tavix-sim processes,
spoken to as a script would (docs/panel.md)."""

import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.environ.get("TAVIX_SIMPROC_DIR", ""))
from simproc import SimProcess  # noqa: E402

CLI = os.environ["TAVIX_CLI"]
SIM = os.environ["TAVIX_SIM"]


def wait_for(what, test, seconds=20):
    end = time.monotonic() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class Panel:
    """tavix panel ARGS... on a free port; url is the address it printed.
    `wrap`: a command that runs it (its arguments follow)."""

    def __init__(self, port_dir, *args, listen="127.0.0.1:0", wrap=()):
        self.proc = subprocess.Popen(
            list(wrap) + [CLI, "panel", "--listen", listen] + list(args),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, TAVIX_PORT_DIR=port_dir))
        self.url = self.proc.stdout.readline().strip()
        if not self.url:
            raise RuntimeError("tavix panel did not start: " +
                               self.proc.stderr.read())
        u = urllib.parse.urlsplit(self.url)
        self.host = u.netloc
        self.port = u.port
        self.token = urllib.parse.parse_qs(u.query).get("token", [None])[0]

    def request(self, method, path, body=None, headers=None, raw=None):
        """(status, JSON or None, headers) of one request."""
        h = {"Host": self.host}
        if self.token:
            h["X-Tavix-Token"] = self.token
        data = None
        if body is not None or raw is not None:
            data = raw if raw is not None else json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        h = {k: v for k, v in h.items() if v is not None}
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            c.request(method, path, body=data, headers=h)
            r = c.getresponse()
            text = r.read().decode()
            try:
                j = json.loads(text)
            except ValueError:
                j = None
            return r.status, j, dict(r.getheaders())
        finally:
            c.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def command(self, body, device=0, **kw):
        return self.request("POST", "/api/devices/%d/command" % device,
                            body=body, **kw)

    def stream(self, device=0, blocks=3, query="", path=None, headers=None):
        """The first `blocks` events of the live stream (of `path` when
        given), parsed."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Host": self.host, **(headers or {})}
        if self.token:
            h["X-Tavix-Token"] = self.token
        c.request("GET", path or "/api/devices/%d/stream%s" % (device, query),
                  headers=h)
        r = c.getresponse()
        if r.status != 200:
            c.close()
            return r.status, []
        events = []
        while len(events) < blocks:
            line = r.fp.readline().decode()
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))
        c.close()
        return 200, events

    def status(self, device=0):
        return self.get("/api/devices/%d" % device)[1]["status"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self.proc.stderr.closed:
            self.errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        return self.proc.returncode


class PanelTest(unittest.TestCase):
    SIM_OPTIONS = ["--pad", "--ain", "0=0x1234", "--ain", "1=sine:1000:1000:3000",
                   "--di", "0x00F0", "--aout-channels", "4"]
    PANEL_OPTIONS = ["--port", "3", "--channel", "0,1"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ports = self.tmp.name
        self.eeprom = os.path.join(self.ports, "eeprom.bin")
        self.sims = {}
        self.start_sim(3)
        self.panel = Panel(self.ports, *self.PANEL_OPTIONS)
        wait_for("the link", lambda: self.panel.status()["link"] == "up")

    def tearDown(self):
        self.panel.stop()
        for s in self.sims.values():
            s.stop()
        self.tmp.cleanup()

    def start_sim(self, port, *extra):
        self.sims[port] = SimProcess(SIM, self.ports, port, *self.SIM_OPTIONS,
                                     "--eeprom", self.eeprom + str(port),
                                     *extra)


class ApiTest(PanelTest):
    def test_stream_carries_every_sample_in_order(self):
        status, events = self.panel.stream(blocks=4)
        self.assertEqual(status, 200)
        previous = None
        for e in events:
            self.assertEqual(e["missed"], 0)
            self.assertEqual(len(e["analog"]), 2)
            n = len(e["t"])
            self.assertEqual(e["next"] - e["first"], n)
            self.assertEqual(e["analog"][0], [0x1234] * n)
            self.assertEqual(e["digital"], [0xF0] * n)
            self.assertTrue(all(1000 <= v <= 3000 for v in e["analog"][1]))
            self.assertEqual(sorted(e["t"]), e["t"])
            if previous is not None:
                self.assertEqual(e["first"], previous["next"])
            self.assertEqual(e["status"]["link"], "up")
            previous = e
        self.assertGreater(sum(len(e["t"]) for e in events), 0)

    def test_streams_at_one_place_are_sent_the_same_events(self):
        start = self.panel.get("/api/devices/0/history?window_ms=1000")[1]["next"]
        _, first = self.panel.stream(query="?from=%d" % start, blocks=3)
        # Later, when more samples are there: still the events the first
        # stream was sent, not one block of everything since.
        time.sleep(0.2)
        _, again = self.panel.stream(query="?from=%d" % start, blocks=3)
        self.assertEqual(first[0]["first"], start)
        self.assertEqual(again, first)

    def test_the_stream_of_several_devices_shares_the_devices_events(self):
        start = self.panel.get("/api/devices/0/history?window_ms=1000")[1]["next"]
        _, one = self.panel.stream(query="?from=%d" % start, blocks=3)
        _, several = self.panel.stream(path="/api/stream?devices=0:%d" % start, blocks=3)
        self.assertEqual(several, one)
        self.assertEqual(several[0]["device"], 0)
        for query, resume in [("?devices=1", None), ("?devices=0,0", None), ("", None),
                              ("?devices=0:x", None), ("?devices=0", "0:-1")]:
            with self.subTest(query=query, resume=resume):
                got, _ = self.panel.stream(path="/api/stream" + query, headers=(
                    {"Last-Event-ID": resume} if resume else {}))
                self.assertEqual(got, 400)

    def test_history_keeps_min_and_max_per_bucket(self):
        time.sleep(1.2)
        status, h, _ = self.panel.get(
            "/api/devices/0/history?window_ms=1000&buckets=5")
        self.assertEqual(status, 200)
        self.assertEqual(len(h["start"]), 5)
        self.assertEqual(h["scale"], [[0.0, 5000.0], [0.0, 5000.0]])
        self.assertGreater(sum(h["samples"]), 50)
        for b, n in enumerate(h["samples"]):
            self.assertGreater(n, 0)
            self.assertEqual(h["analog"][0]["min"][b], 0x1234)
            self.assertEqual(h["analog"][0]["max"][b], 0x1234)
            # 200 ms of a 1 s sine: a fifth of its swing at least.
            self.assertGreater(h["analog"][1]["max"][b] - h["analog"][1]["min"][b], 150)
        # Over the whole second the peaks of the swing survive.
        self.assertGreater(max(h["analog"][1]["max"]), 2900)
        self.assertLess(min(h["analog"][1]["min"]), 1100)
        # The stream goes on from where the history ended.
        _, events = self.panel.stream(query="?from=%d" % h["next"], blocks=1)
        self.assertEqual(events[0]["first"], h["next"])

    def test_every_command(self):
        cases = [
            ({"op": "do", "value": 0xA5}, 0),
            ({"op": "rdo"}, 0xA5),
            ({"op": "da", "channel": 2, "value": 40000}, 0),
            ({"op": "rda", "channel": 2}, 40000),
            ({"op": "da-load", "channel": 3, "setting": 1, "value": 1234}, 0),
            ({"op": "rda", "channel": 3}, 0),
            ({"op": "da-update"}, 0),
            ({"op": "rda", "channel": 3}, 1234),
            ({"op": "eeprom-write", "address": 0x20, "value": 0xBEEF}, 0),
            ({"op": "eeprom-read", "address": 0x20}, 0xBEEF),
            ({"op": "ad", "channel": 0, "setting": 0, "flag": True, "count": 3}, 0x1234),
            ({"op": "di"}, 0xF0),
            ({"op": "cal", "confirm": True}, 0),
            ({"op": "info"}, 0),
        ]
        for body, value in cases:
            with self.subTest(body=body):
                status, r, _ = self.panel.command(body)
                self.assertEqual(status, 200, r)
                self.assertEqual(r["outcome"], "ok")
                self.assertEqual(r["value"], value)
        self.assertEqual(self.panel.command({"op": "info"})[1]["device_id"], 1)
        # The write reached the simulator's memory, which it saves as it goes.
        with open(self.eeprom + "3", "rb") as f:
            f.seek(0x20 * 2)
            self.assertEqual(f.read(2), b"\xEF\xBE")
        status, r, _ = self.panel.get("/api/devices/0/eeprom?start=31&count=3")
        self.assertEqual((status, r["start"], r["words"]), (200, 31, [0xFFFF, 0xBEEF, 0xFFFF]))
        self.assertGreaterEqual(self.panel.status()["commands"], len(cases))

    def test_state_starts_from_the_read_back_and_follows_commands(self):
        status, st, _ = self.panel.get("/api/devices/0/state")
        self.assertEqual(status, 200, st)
        self.assertEqual(st["device_id"]["value"], 1)
        self.assertEqual(st["digital_outputs"]["read_back"]["value"], 0)
        self.assertIsNone(st["digital_outputs"]["commanded"])
        # The simulator's four outputs, read back when the port opened.
        self.assertEqual(sorted(st["analog_outputs"]), ["0", "1", "2", "3"])
        self.assertEqual(self.panel.command({"op": "do", "value": 0xA5})[0], 200)
        self.assertEqual(self.panel.command({"op": "da", "channel": 9, "value": 1})[0], 409)
        after = self.panel.get("/api/devices/0/state")[1]
        self.assertEqual(after["digital_outputs"]["read_back"]["value"], 0xA5)
        self.assertEqual(after["digital_outputs"]["commanded"]["value"], 0xA5)
        self.assertNotIn("9", after["analog_outputs"])  # refused: nothing changed
        self.assertEqual(after["last_failure"]["outcome"], "refused")
        self.assertGreater(after["seq"], st["seq"])

    def test_schedule_changes_what_is_sampled(self):
        status, r, _ = self.panel.request("POST", "/api/devices/0/schedule", body={
            "analog": [{"channel": 0, "range": 3}, {"channel": 5}, {"channel": 1}],
            "digital_inputs": False, "interval_ms": 20})
        self.assertEqual(status, 200, r)
        self.assertEqual([a["channel"] for a in r["schedule"]["analog"]], [0, 5, 1])
        self.assertEqual(r["schedule"]["interval_ms"], 20)
        _, d, _ = self.panel.get("/api/devices/0")
        self.assertAlmostEqual(d["scale"][0][0], -10000.0, delta=1)
        self.assertAlmostEqual(d["scale"][0][1], 10000.0, delta=1)
        _, events = self.panel.stream(blocks=3)
        e = events[-1]
        self.assertEqual(len(e["analog"]), 3)
        self.assertTrue(all(v is None for v in e["digital"]))
        # 20 ms apart: a block at the display's rate holds a sample or two.
        self.assertLessEqual(len(e["t"]), 10)

    def test_refusals_of_the_device_are_reported(self):
        # Channel 9 does not exist on a device with 4 outputs.
        status, r, _ = self.panel.command({"op": "da", "channel": 9, "value": 1})
        self.assertEqual(status, 409)
        self.assertEqual(r["error"], "refused")
        self.assertIn("refused the analog output write of channel 9",
                      r["message"])
        st = self.panel.status()
        self.assertGreaterEqual(st["refused"], 1)
        self.assertIn("refused", st["last_error"])
        self.assertEqual(st["link"], "up")


class AlarmApiTest(PanelTest):
    """The channel file's alarms: their states, and acknowledgement."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ports = self.tmp.name
        self.eeprom = os.path.join(self.ports, "eeprom.bin")
        self.sims = {}
        self.start_sim(3)
        # Channel 0 reads 0x1234, some 355 mV at range 0; bit 4 is set.
        path = os.path.join(self.ports, "alarms.json")
        with open(path, "w") as f:
            json.dump({"inputs": [{"name": "a", "channel": 0, "range": 0,
                                   "alarms": [
                                       {"name": "a_high", "above": 300,
                                        "severity": "high"},
                                       {"name": "a_low", "below": 100}]}],
                       "digital_inputs": [{"name": "door", "bit": 4,
                                           "alarm": {"name": "door_open",
                                                     "when": 1}}]}, f)
        self.panel = Panel(self.ports, "--port", "3", "--channels", path)
        wait_for("the link", lambda: self.panel.status()["link"] == "up")

    def alarms(self):
        status, body, _ = self.panel.get("/api/devices/0/alarms")
        self.assertEqual(status, 200)
        return {a["name"]: a for a in body["alarms"]}

    def test_states_and_acknowledgement(self):
        wait_for("the alarms", lambda: self.alarms()["a_high"]["state"]
                 == "active")
        a = self.alarms()
        self.assertEqual(list(a), ["a_high", "a_low", "door_open"])
        self.assertEqual((a["a_high"]["severity"], a["a_high"]["above"],
                          a["a_high"]["input"]), ("high", 300, "a"))
        self.assertAlmostEqual(a["a_high"]["value"], 355.5, delta=1)
        self.assertEqual(a["a_low"]["state"], "normal")
        self.assertEqual(a["door_open"]["when"], 1)

        ack = "/api/devices/0/alarms/%s/ack"
        status, body, _ = self.panel.request("POST", ack % "a_high", body={})
        self.assertEqual((status, body),
                         (200, {"alarm": "a_high", "acknowledged": True}))
        self.assertEqual(self.alarms()["a_high"]["state"], "acknowledged")
        status, body, _ = self.panel.request("POST", ack % "a_high", body={})
        self.assertEqual(body["acknowledged"], False)
        status, body, _ = self.panel.request("POST", ack % "nonesuch",
                                             body={})
        self.assertEqual(status, 404)
        self.assertIn("no alarm nonesuch", body["message"])
        # The acknowledgement is an event of the device, as every front
        # end sees it.
        status, body, _ = self.panel.get("/api/devices/0/changes?from=1")
        texts = [c["event"]["text"] for c in body["changes"]
                 if c.get("event", {}).get("kind") == "alarm"]
        self.assertIn("a_high (high): acknowledged, a 355", "\n".join(texts))
        self.assertTrue(any("acknowledged through the panel" in t
                            for t in texts), texts)


class BadRequestTest(PanelTest):
    def test_bad_bodies_are_refused_with_the_reason(self):
        cmd = "/api/devices/0/command"
        cases = [
            (cmd, None, "not json", 400, "not valid JSON"),
            (cmd, [1, 2], None, 400, "must be a JSON object"),
            (cmd, {}, None, 400, "'op' is missing"),
            (cmd, {"op": "explode"}, None, 400, "unknown op 'explode'"),
            (cmd, {"op": "do"}, None, 400, "'value' is missing"),
            (cmd, {"op": "do", "value": 256}, None, 400, "from 0 to 255, not 256"),
            (cmd, {"op": "do", "value": "5"}, None, 400, "must be an integer"),
            (cmd, {"op": "do", "value": 1.5}, None, 400, "must be an integer"),
            (cmd, {"op": "da", "channel": 0, "value": 65536}, None, 400, "from 0 to 65535"),
            (cmd, {"op": "da", "channel": 256, "value": 1}, None, 400, "'channel' must be from 0 to 255"),
            (cmd, {"op": "ad", "channel": 0, "count": 101}, None, 400, "'count' must be from 0 to 100"),
            (cmd, {"op": "ad", "channel": 0, "flag": 1}, None, 400, "true or false"),
            (cmd, {"op": "eeprom-read", "address": -1}, None, 400, "'address' must be from 0 to 65535"),
            (cmd, {"op": "rdo", "value": 1}, None, 400, "'value' is not a field"),
            ("/api/devices/0/schedule", {"analog": 3}, None, 400, "must be a list"),
            ("/api/devices/0/schedule", {"analog": [{"channel": 0, "range": 4}]}, None, 400, "'range' must be from 0 to 3"),
            ("/api/devices/0/schedule", {"interval_ms": -1}, None, 400, "interval_ms"),
            ("/api/devices/0/schedule", {"rate": 5}, None, 400, "'rate' is not a field"),
            (cmd, {"op": "cal"}, None, 400, "\"confirm\": true"),
            (cmd, {"op": "cal", "confirm": False}, None, 400, "\"confirm\": true"),
            (cmd, {"op": "cal", "confirm": 1}, None, 400, "\"confirm\": true"),
            (cmd, {"op": "rdo", "confirm": True}, None, 400, "'confirm' is not a field"),
            ("/api/devices/7/command", {"op": "rdo"}, None, 404, "no device 7: this panel serves devices 0 to 0"),
        ]
        for path, body, raw, status, message in cases:
            with self.subTest(path=path, body=body, raw=raw):
                got, r, _ = self.panel.request("POST", path, body=body, raw=raw)
                self.assertEqual(got, status, r)
                self.assertIn(message, r["message"])
        # Nothing of that reached the device.
        self.assertEqual(self.panel.command({"op": "rdo"})[1]["value"], 0)

    def test_a_post_needs_a_json_content_type(self):
        got, r, _ = self.panel.request(
            "POST", "/api/devices/0/command", raw='{"op":"do","value":1}',
            headers={"Content-Type": "text/plain"})
        self.assertEqual(got, 415)
        self.assertIn("application/json", r["message"])
        got, r, _ = self.panel.request("GET", "/api/devices/0/eeprom?start=65535&count=2")
        self.assertEqual(got, 400)
        self.assertIn("65536", r["message"])


class GuardTest(PanelTest):
    def test_foreign_host_and_origin_are_refused(self):
        own = "http://" + self.panel.host
        cases = [
            ({"Host": "evil.example:%d" % self.panel.port}, 403, "Host"),
            ({"Origin": "http://evil.example"}, 403, "another site"),
            ({"Origin": "null"}, 403, "another site"),
            ({"Origin": own}, 200, None),
            ({"Host": "localhost:%d" % self.panel.port}, 200, None),
        ]
        for headers, status, message in cases:
            with self.subTest(headers=headers):
                got, r, _ = self.panel.command({"op": "do", "value": 3}, headers=headers)
                self.assertEqual(got, status, r)
                if message:
                    self.assertIn(message, r["message"])
                # The page and the stream are refused alike.
                got, _, _ = self.panel.get("/", headers=headers)
                self.assertEqual(got, status)

    def test_frames_are_refused_by_the_page(self):
        status, _, headers = self.panel.get("/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["X-Frame-Options"], "DENY")
        self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])


class TokenTest(PanelTest):
    PANEL_OPTIONS = PanelTest.PANEL_OPTIONS + ["--token"]

    def test_the_token_is_needed_everywhere(self):
        token = self.panel.token
        self.assertRegex(token, r"^[0-9a-f]{32}$")
        self.assertIn("?token=" + token, self.panel.url)
        wrong = token[:-1] + ("0" if token[-1] != "0" else "1")
        cases = [
            ({"X-Tavix-Token": None}, "", 403, "missing"),
            ({"X-Tavix-Token": wrong}, "", 403, "wrong access token"),
            ({"X-Tavix-Token": token[:-1]}, "", 403, "wrong access token"),
            ({"X-Tavix-Token": None}, "?token=" + wrong, 403, "wrong"),
            # A cookie would reach every port of this host: not taken.
            ({"X-Tavix-Token": None, "Cookie": "tavix_panel_%d=%s" % (self.panel.port, token)}, "", 403, "missing"),
            ({"X-Tavix-Token": None, "Cookie": "tavix_panel=%s" % token}, "", 403, "missing"),
            ({"X-Tavix-Token": wrong}, "?token=" + token, 403, "wrong access token"),
            ({"X-Tavix-Token": None}, "?token=" + token, 200, None),
            ({}, "", 200, None),
        ]
        for headers, query, status, message in cases:
            with self.subTest(headers=headers, query=query):
                got, r, _ = self.panel.get("/api/devices" + query, headers=headers)
                self.assertEqual(got, status, r)
                if message:
                    self.assertIn(message, r["message"])
        # The page's files hold no secret and need no token; the page takes
        # the token from its address into its memory, and no cookie.
        for path in ("/", "/?token=" + token, "/panel.js"):
            with self.subTest(path=path):
                got, _, h = self.panel.get(path, headers={"X-Tavix-Token": None})
                self.assertEqual(got, 200)
                self.assertNotIn("Set-Cookie", h)
        saved = self.panel.token
        self.panel.token = None
        self.assertEqual(self.panel.stream(blocks=1)[0], 403)
        self.panel.token = saved
        self.assertEqual(self.panel.stream(blocks=1)[0], 200)

    def test_any_address_but_the_loopback_gets_a_token(self):
        other = Panel(self.ports, "--port", "4", listen="0.0.0.0:0")
        try:
            self.assertRegex(other.url, r"\?token=[0-9a-f]{32}$")
            self.assertNotEqual(other.token, self.panel.token)
            got, r, _ = other.get("/api/devices", headers={
                "X-Tavix-Token": None, "Host": "127.0.0.1:%d" % other.port})
            self.assertEqual(got, 403, r)
            got, r, _ = other.get("/api/devices", headers={
                "Host": "127.0.0.1:%d" % other.port})
            self.assertEqual(got, 200, r)
        finally:
            self.assertEqual(other.stop(), 0)


class DeviceLifeTest(PanelTest):
    def test_a_killed_simulator_is_reported_and_taken_up_again(self):
        self.sims[3]._proc.kill()
        self.sims[3]._proc.wait()
        st = wait_for("the failure", lambda: (lambda s: s if s["link"] in ("gone", "no-reply") else None)(self.panel.status()))
        self.assertIn("COM3", st["link_text"])
        wait_for("the port to count as gone", lambda: self.panel.status()["link"] == "gone")
        status, r, _ = self.panel.command({"op": "rdo"})
        self.assertEqual(status, 503)
        self.assertEqual(r["error"], "not-open")
        self.assertIn("not open", r["message"])
        self.sims[3].stop()
        os.unlink(os.path.join(self.ports, "COM3"))  # left by the killed one
        self.start_sim(3, "--id", "0x0777")
        st = wait_for("the link back", lambda: (lambda s: s if s["link"] == "up" else None)(self.panel.status()))
        self.assertEqual(st["device_id"], 0x777)
        self.assertEqual(st["opens"], 2)
        _, events = self.panel.stream(blocks=2)
        self.assertEqual(events[-1]["analog"][0][-1], 0x1234)

    def test_ctrl_c_ends_the_panel_and_closes_the_port(self):
        self.assertEqual(self.panel.stop(), 0)
        r = subprocess.run([CLI, "rdo", "--port", "3"], capture_output=True,
                           text=True, timeout=30,
                           env=dict(os.environ, TAVIX_PORT_DIR=self.ports))
        self.assertEqual(r.returncode, 0, r.stderr)


class TwoDevicesTest(PanelTest):
    PANEL_OPTIONS = ["--port", "3", "--port", "4", "--channel", "0"]

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.ports = self.tmp.name
        self.eeprom = os.path.join(self.ports, "eeprom.bin")
        self.sims = {}
        self.start_sim(3, "--id", "33")
        self.start_sim(4, "--id", "44")
        self.panel = Panel(self.ports, *self.PANEL_OPTIONS)
        for d in (0, 1):
            wait_for("the link", lambda: self.panel.status(d)["link"] == "up")

    def test_each_device_has_its_own_service(self):
        _, r, _ = self.panel.get("/api/devices")
        self.assertEqual([d["status"]["device_id"] for d in r["devices"]], [33, 44])
        self.assertEqual(self.panel.command({"op": "do", "value": 1}, device=0)[0], 200)
        self.assertEqual(self.panel.command({"op": "do", "value": 2}, device=1)[0], 200)
        self.assertEqual(self.panel.command({"op": "rdo"}, device=0)[1]["value"], 1)
        self.assertEqual(self.panel.command({"op": "rdo"}, device=1)[1]["value"], 2)
        for d in (0, 1):
            self.assertEqual(self.panel.stream(device=d, blocks=1)[0], 200)

    def test_a_device_by_its_path(self):
        self.panel.stop()
        self.panel = Panel(self.ports, "--device", self.sims[4].path,
                           "--port", "3")
        for d in (0, 1):
            wait_for("the link", lambda: self.panel.status(d)["link"] == "up")
        _, r, _ = self.panel.get("/api/devices")
        self.assertEqual([d["status"]["device_id"] for d in r["devices"]], [33, 44])
        self.assertEqual(r["devices"][1]["status"]["name"], self.sims[4].path)

    def test_port_numbers_are_decimal_as_everywhere_in_the_tool(self):
        self.panel.stop()
        self.start_sim(10, "--id", "100")
        self.panel = Panel(self.ports, "--port", "010", "--channel", "00,01")
        self.assertEqual(self.panel.status()["name"],
                         "port 10 (%s)" % os.path.join(self.ports, "COM10"))
        wait_for("the link", lambda: self.panel.status()["link"] == "up")
        self.assertEqual(self.panel.status()["device_id"], 100)

    def test_without_ports_every_answering_device_is_served(self):
        self.panel.stop()
        self.panel = Panel(self.ports)
        _, r, _ = self.panel.get("/api/devices")
        self.assertEqual(len(r["devices"]), 2)
        self.assertTrue(all(re.search(r"COM[34]", d["status"]["name"]) for d in r["devices"]))


if __name__ == "__main__":
    unittest.main()
