"""Each front end's --metrics on a simulated device, read by Prometheus's
own tools: `promtool check metrics` finds nothing in a real scrape, and a
Prometheus started here scrapes the endpoint and answers a query on it.

Environment: TAVIX_CLI (the tool), TAVIX_SIM (the simulator), PROMTOOL and
PROMETHEUS (Debian's prometheus package), and the folder of simproc.py on
PYTHONPATH.
"""

import json
import os
import pwd
import re
import select
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from simproc import SimProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")
PROMTOOL = os.environ.get("PROMTOOL", "promtool")
PROMETHEUS = os.environ.get("PROMETHEUS", "prometheus")
MOSQUITTO = os.environ.get("MOSQUITTO", "")  # empty: no bridge here
METRICS_LINE = re.compile(r"metrics at (http://\S+/metrics)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.headers.get("Content-Type"), r.read().decode()


class FrontEndCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        sim = SimProcess(SIM, self.ports, 3, "--pad", "--ain", "0=16384")
        self.addCleanup(sim.stop)
        self.channels = os.path.join(tmp.name, "channels.json")
        with open(self.channels, "w") as f:
            json.dump({"inputs": [
                {"name": "supply", "channel": 0, "range": 0},
                {"name": "tank", "channel": 1, "range": 0, "unit": "degC",
                 "scale": {"gain": 0.1},
                 "alarms": [{"name": "tank_high", "above": 80}]}]}, f)

    def start(self, *args):
        """Starts `tavix ARGS --metrics 127.0.0.1:0`; returns the process's
        end (also a cleanup) and the URL its report names."""
        proc = subprocess.Popen(
            [CLI] + [str(a) for a in args] +
            ["--port", "3", "--baud", "115200", "--metrics", "127.0.0.1:0"],
            env=self.env, cwd=self.tmp, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

        def end():
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.stderr.close()
        self.addCleanup(end)
        deadline = time.monotonic() + 20
        seen = []
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stderr], [], [], 1)
            if not ready:
                continue
            line = proc.stderr.readline()
            if not line:
                break
            seen.append(line)
            m = METRICS_LINE.search(line)
            if m:
                return end, m.group(1)
        self.fail("no metrics address reported: %s" % "".join(seen))

    def broker(self):
        """A mosquitto on loopback for the bridge; its URL."""
        port = free_port()
        conf = os.path.join(self.tmp, "mosquitto.conf")
        with open(conf, "w") as f:
            # As root, mosquitto would drop to a user that cannot read it.
            f.write("listener %d 127.0.0.1\nallow_anonymous true\nuser %s\n"
                    % (port, pwd.getpwuid(os.getuid()).pw_name))
        proc = subprocess.Popen([MOSQUITTO, "-c", conf],
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

        def end():
            proc.terminate()
            proc.wait(10)
        self.addCleanup(end)
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", port), 0.2).close()
                return "mqtt://127.0.0.1:%d" % port
            except OSError:
                time.sleep(0.05)
        self.fail("mosquitto does not listen")

    def scrape_until(self, url, pattern):
        """The scrape, once it holds `pattern` (the device answers, the
        first sweeps are in)."""
        text = ""
        for _ in range(100):
            content_type, text = get(url)
            self.assertEqual(content_type, "text/plain; version=0.0.4")
            if re.search(pattern, text, re.M):
                return text
            time.sleep(0.1)
        self.fail("no %s in: %s" % (pattern, text))

    def promtool(self, text):
        r = subprocess.run([PROMTOOL, "check", "metrics"], input=text,
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout + r.stderr, "")


class PromtoolTest(FrontEndCase):
    # A front end, its arguments, and a line its scrape must come to hold
    # (one that follows an exchange: the device has answered).
    FRONT_ENDS = {
        "scpi": (["scpi", "--listen", "127.0.0.1:0"],
                 r'^tavix_device_up\{device="COM3"\} 1$'),
        "panel": (["panel", "--listen", "127.0.0.1:0", "--channels",
                   "CHANNELS"],
                  r'^tavix_input_volts\{device="COM3",channel="supply"\} '),
        "log": (["log", "--channels", "CHANNELS", "--interval", "0.05",
                 "--output", "LOG"],
                r'^tavix_log_rows_total\{device="COM3"\} [1-9]'),
        "modbus": (["modbus", "--listen", "127.0.0.1:0", "--channels",
                    "CHANNELS"],
                   r'^tavix_input_value\{device="COM3",channel="tank",'
                   r'unit="degC"\} '),
    }

    BRIDGE = (["bridge", "--broker", "BROKER", "--channels", "CHANNELS",
               "--interval", "0.05"],
              # The bridge's device is its name on the broker: HOST-COM3.
              r'^tavix_input_volts\{device="[^"]*COM3",channel="supply"\} ')

    def test_every_front_end_passes_promtool(self):
        front_ends = dict(self.FRONT_ENDS)
        if MOSQUITTO:
            front_ends["bridge"] = self.BRIDGE
        for name, (args, pattern) in front_ends.items():
            with self.subTest(front_end=name):
                if "BROKER" in args:
                    args[args.index("BROKER")] = self.broker()
                args = [a.replace("CHANNELS", self.channels).replace(
                    "LOG", os.path.join(self.tmp, name + ".csv"))
                    for a in args]
                end, url = self.start(*args)
                text = self.scrape_until(url, pattern)
                self.assertRegex(text, re.compile(
                    r'^tavix_device_exchanges_total\{device="[^"]*COM3"\} '
                    r'[1-9]', re.M))
                self.promtool(text)
                end()  # the port is free for the next


class PrometheusTest(FrontEndCase):
    def test_prometheus_scrapes_a_front_end(self):
        _, url = self.start("scpi", "--listen", "127.0.0.1:0")
        target = url[len("http://"):-len("/metrics")]
        config = os.path.join(self.tmp, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: tavix\n"
                    "    static_configs:\n      - targets: ['%s']\n" % target)
        web = "127.0.0.1:%d" % free_port()
        prometheus = subprocess.Popen(
            [PROMETHEUS, "--config.file", config,
             "--storage.tsdb.path", os.path.join(self.tmp, "tsdb"),
             "--web.listen-address", web],
            cwd=self.tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

        def end():
            prometheus.terminate()
            try:
                prometheus.wait(30)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
        self.addCleanup(end)
        query = "http://%s/api/v1/query?query=tavix_device_up" % web
        result = []
        for _ in range(120):
            time.sleep(0.5)
            try:
                _, body = get(query, timeout=5)
            except OSError:
                continue  # not listening yet
            result = json.loads(body)["data"]["result"]
            if result and result[0]["value"][1] == "1":
                break
        self.assertTrue(result, "Prometheus holds no tavix_device_up")
        self.assertEqual(result[0]["metric"]["device"], "COM3")
        self.assertEqual(result[0]["metric"]["job"], "tavix")
        self.assertEqual(result[0]["value"][1], "1")


if __name__ == "__main__":
    unittest.main()
