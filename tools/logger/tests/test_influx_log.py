"""`tavix log --influx` against Debian's VictoriaMetrics, started here on
loopback: every row of the log's CSV file is in the database exactly once,
across an outage of the endpoint, a stopped run and a batch sent twice.

Environment: TAVIX_CLI, TAVIX_SIM, the folder of simproc.py on PYTHONPATH;
victoria-metrics on PATH (Debian's victoria-metrics).
"""

import csv
import datetime
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from simproc import SimProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")
VM = shutil.which("victoria-metrics")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class VictoriaMetrics:
    """A VictoriaMetrics server on loopback whose storage outlives a stop.
    Samples of one series at one millisecond are kept once
    (-dedup.minScrapeInterval), as the log's docs advise."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [VM, "-storageDataPath=" + self.folder,
             "-httpListenAddr=127.0.0.1:%d" % self.port,
             "-dedup.minScrapeInterval=1ms", "-search.latencyOffset=0s",
             "-loggerLevel=ERROR"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(self.url("/health"), timeout=2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("victoria-metrics did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def export(self, match):
        """{metric name: [(ms, value), ...]} of the series `match` selects."""
        urllib.request.urlopen(self.url("/internal/force_flush"), timeout=10)
        body = urllib.parse.urlencode({"match[]": match}).encode()
        with urllib.request.urlopen(self.url("/api/v1/export"), body,
                                    timeout=10) as r:
            series = {}
            for line in r.read().decode().splitlines():
                s = json.loads(line)
                series[s["metric"]["__name__"]] = list(
                    zip(s["timestamps"], s["values"]))
            return series


def csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def ms(utc_text):
    t = datetime.datetime.strptime(utc_text, "%Y-%m-%dT%H:%M:%S.%fZ")
    t = t.replace(tzinfo=datetime.timezone.utc)
    return t.timestamp() * 1000


class InfluxLogTest(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(VM, "victoria-metrics is missing: "
                             "scripts/install-deps.sh logger installs it")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        sim = SimProcess(SIM, self.ports, 3, "--pad", "--ain",
                         "0=ramp:700:1000:60000", "--di", "0xA5")
        self.addCleanup(sim.stop)
        self.vm = VictoriaMetrics(os.path.join(tmp.name, "vm"))
        self.addCleanup(self.vm.stop)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)
        self.endpoint = self.vm.url("/write?db=test")

    def log(self, output, *args):
        return subprocess.Popen(
            [CLI, "log", "-p", "3", "-c", "0:1", "--di", "-t", "0.05",
             "-o", output, "--influx", self.endpoint] + list(args),
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)

    def assertStoredOnce(self, rows):
        """Each row's ai0 and di in the database once, at the row's time.
        What the server took shows in its search within a few seconds."""
        deadline = time.monotonic() + 20
        while True:
            stored = self.vm.export('{db="test"}')
            ai0 = stored.get("COM3_ai0", [])
            di = stored.get("COM3_di", [])
            if len(ai0) >= len(rows) or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        self.assertEqual(len(ai0), len(rows))
        self.assertEqual(len(di), len(rows))
        for row, (t, v), (_, bits) in zip(rows, ai0, di):
            self.assertAlmostEqual(t, ms(row["utc_time [ISO 8601]"]), delta=1)
            self.assertAlmostEqual(v, float(row["ai0 [mV]"]), delta=0.0005)
            self.assertEqual(bits, 0xA5)

    def test_an_outage_of_the_endpoint_loses_nothing(self):
        self.vm.start()
        out = os.path.join(self.tmp, "run.csv")
        log = self.log(out, "--duration", "8")
        time.sleep(1.5)
        self.vm.stop()  # down for about three seconds of the run
        time.sleep(3)
        self.vm.start()
        stdout, stderr = log.communicate(timeout=60)
        self.assertEqual(log.returncode, 0, stderr)
        rows = csv_rows(out)
        self.assertGreater(len(rows), 100)
        self.assertIn("is not answering", stderr)
        self.assertIn("influx: %d of %d lines sent" % (len(rows), len(rows)),
                      stdout)
        self.assertStoredOnce(rows)
        self.assertEqual(os.listdir(out + ".influx"), [])

    def test_a_stopped_run_and_a_batch_sent_twice_store_each_row_once(self):
        spool = os.path.join(self.tmp, "spool")
        first = os.path.join(self.tmp, "first.csv")
        log = self.log(first, "-n", "40", "--influx-spool", spool)
        stdout, stderr = log.communicate(timeout=60)
        self.assertEqual(log.returncode, 0, stderr)
        self.assertRegex(stdout, r"influx: 0 of 40 lines sent, \d+ batches "
                         r"wait in the spool for the next run")
        # The same batches, to be sent once more by a third run.
        again = os.path.join(self.tmp, "again")
        shutil.copytree(spool, again)
        self.vm.start()
        second = os.path.join(self.tmp, "second.csv")
        log = self.log(second, "-n", "20", "--influx-spool", spool)
        stdout, stderr = log.communicate(timeout=60)
        self.assertEqual(log.returncode, 0, stderr)
        self.assertIn("influx: 60 of 60 lines sent, 40 of them left by an "
                      "earlier run", stdout)
        self.assertEqual(os.listdir(spool), [])
        third = os.path.join(self.tmp, "third.csv")
        log = self.log(third, "-n", "1", "--influx-spool", again)
        log.communicate(timeout=60)
        self.assertEqual(log.returncode, 0)
        self.assertStoredOnce(
            csv_rows(first) + csv_rows(second) + csv_rows(third))


if __name__ == "__main__":
    unittest.main()
