"""The panel with a channel file, and recording on the server through the
logger: started, stopped and downloaded over the API, the files read back
with Python's csv module and h5py as `tavix log`'s tests read theirs."""

import csv
import datetime
import io
import json
import os
import re
import subprocess
import tempfile
import unittest

import h5py

import same_numbers
from simproc import SimProcess
from test_api import CLI, SIM, Panel, wait_for

# The device and channel file every front end's test reads (its channel 0
# is AI0_CODE).
AI0_CODE = 40000
SIM_OPTIONS = ["--pad", *same_numbers.SIM_OPTIONS,
               *same_numbers.AVERAGED_SIM_OPTIONS, "--di", "0xA5"]
CHANNELS = same_numbers.CHANNELS
# The logger's naming rule: the device's label and the UTC start.
FILE_NAME = r"^COM%d-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(_\d+)?\.(csv|h5)$"


def millivolts(range_, code):
    r = subprocess.run([CLI, "adv", "--range", str(range_), str(code),
                        "--json"], capture_output=True, text=True)
    return json.loads(r.stdout)["millivolts"]


def utc(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


class PanelWithFiles(unittest.TestCase):
    """Simulated devices on PORTS, one panel over them with the channel
    file, a recordings folder and a token, shared by the class's cases."""

    PORTS = [3]
    WATCH = False  # `tavix watch` reads the first device before the panel
    CHANNELS = CHANNELS

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.ports = os.path.join(cls.tmp.name, "ports")
        cls.records = os.path.join(cls.tmp.name, "records")
        os.mkdir(cls.ports)
        os.mkdir(cls.records)
        cls.channels = os.path.join(cls.tmp.name, "channels.json")
        same_numbers.write_channels(cls.channels, cls.CHANNELS)
        cls.sims = [SimProcess(SIM, cls.ports, p, *SIM_OPTIONS)
                    for p in cls.PORTS]
        if cls.WATCH:
            cls.shown = same_numbers.watch_values(
                CLI, dict(os.environ, TAVIX_PORT_DIR=cls.ports), cls.PORTS[0],
                cls.channels)
        args = []
        for p in cls.PORTS:
            args += ["--port", str(p)]
        cls.panel = Panel(cls.ports, *args, "--channels", cls.channels,
                          "--record-dir", cls.records, "--token")
        for d in range(len(cls.PORTS)):
            wait_for("the link", lambda: cls.panel.status(d)["link"] == "up")

    @classmethod
    def tearDownClass(cls):
        # SIGINT stops the recordings and ends the panel cleanly (also
        # under the sanitizers, which would end it otherwise).
        code = cls.panel.stop()
        errors = cls.panel.errors
        for s in cls.sims:
            s.stop()
        cls.tmp.cleanup()
        if code != 0:
            raise AssertionError("tavix panel ended with %s: %s" % (code, errors))

    def post(self, path, body=None, **kw):
        return self.panel.request("POST", path, body={} if body is None
                                  else body, **kw)

    def start(self, device=0, **body):
        status, r, _ = self.post("/api/devices/%d/recording/start" % device,
                                 body)
        self.assertEqual(status, 200, r)
        self.addCleanup(self.stop_quietly, device)
        return r["recording"]

    def stop_quietly(self, device):
        self.post("/api/devices/%d/recording/stop" % device)

    def record(self, rows, device=0, **body):
        """A recording of at least `rows` rows, stopped: its status."""
        started = self.start(device, **body)
        self.assertEqual(started["state"], "recording")
        wait_for("%d rows" % rows, lambda: self.panel.get(
            "/api/devices/%d/recording" % device)[1]["recording"]["rows"]
            >= rows)
        status, r, _ = self.post("/api/devices/%d/recording/stop" % device)
        self.assertEqual(status, 200, r)
        return r["recording"]

    def download(self, rec, k):
        """(status, bytes, headers) of file k of recording `rec`."""
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", self.panel.port,
                                       timeout=30)
        try:
            c.request("GET", "/api/recordings/%d/files/%d" % (rec["id"], k),
                      headers={"Host": self.panel.host,
                               "X-Tavix-Token": self.panel.token})
            r = c.getresponse()
            return r.status, r.read(), dict(r.getheaders())
        finally:
            c.close()


class ChannelFileTest(PanelWithFiles):
    WATCH = True
    CHANNELS = same_numbers.CHANNELS_AVERAGED

    def test_the_api_stream_and_recording_give_the_numbers_watch_shows(self):
        _, d, _ = self.panel.get("/api/devices/0")
        self.assertEqual(d["channels"], [
            {"channel": 0, "name": "level", "unit": "%", "decimals": 2,
             "average": 1},
            {"channel": 2, "name": "temp", "unit": "degC", "decimals": 1,
             "average": 1},
            {"channel": 4, "name": "noisy", "unit": "mV", "decimals": 3,
             "average": 8}])
        # The noisy input's eight conversions one after another.
        self.assertEqual([(a["channel"], a["range"])
                          for a in d["schedule"]["analog"]],
                         [(0, 1), (2, 0)] + [(4, 0)] * 8)
        _, h, _ = self.panel.get("/api/devices/0/history?window_ms=500")
        self.assertEqual(h["channels"], d["channels"])
        # The file names no digital line and no output (the page's names of
        # them are the browser test's).
        self.assertEqual(self.panel.get("/api/devices")[1]["names"], {
            "digital_inputs": [], "digital_outputs": [],
            "analog_outputs": []})
        self.assertEqual(self.shown["level"],
                         "%.2f" % (0.0125 * millivolts(1, AI0_CODE) - 25))
        _, events = self.panel.stream(blocks=2)
        mv_per_code = millivolts(0, 65535) / 65535
        for e in events:
            for c, channel in enumerate(d["channels"][:2]):
                self.assertEqual(
                    {"%.*f" % (channel["decimals"], v)
                     for v in e["values"][c]},
                    {self.shown[channel["name"]]})
                self.assertIsNone(e["min"][c])
            # The noisy reading: the mean, min and max of the sample's
            # eight conversions (the stream's codes).
            for i, mean in enumerate(e["values"][2]):
                mvs = [mv_per_code * e["analog"][k][i] for k in range(2, 10)]
                self.assertAlmostEqual(mean, sum(mvs) / 8, places=6)
                self.assertAlmostEqual(e["min"][2][i], min(mvs), places=6)
                self.assertAlmostEqual(e["max"][2][i], max(mvs), places=6)
        rec = self.record(3)
        _, body, _ = self.download(rec, 0)
        reader = csv.DictReader(io.StringIO(body.decode()))
        rows = list(reader)
        # tavix log's columns on the same file.
        self.assertEqual(reader.fieldnames[4:], [
            "level [%]", "level_error [text]", "temp [degC]",
            "temp_error [text]", "noisy [mV]", "noisy_error [text]",
            "noisy_min [mV]", "noisy_max [mV]", "di [bits]",
            "di_error [text]"])
        self.assertGreaterEqual(len(rows), 3)
        for r in rows:
            self.assertEqual(r["level [%]"], self.shown["level"])
            self.assertEqual(r["temp [degC]"], self.shown["temp"])
            low, mean, high = (float(r["noisy%s [mV]" % s])
                               for s in ("_min", "", "_max"))
            self.assertLess(low, mean)
            self.assertLess(mean, high)

    def test_a_bad_file_or_folder_is_refused_before_anything_opens(self):
        bad = os.path.join(self.tmp.name, "bad.json")
        with open(bad, "w") as f:
            json.dump({"inputs": [{"name": "x", "channel": 0, "range": 4}]}, f)
        cases = [
            (["--channels", bad], 2, r"bad\.json: inputs\[0\]\.range"),
            (["--channels", bad, "--channel", "1"], 2, "excludes"),
            (["--record-dir", os.path.join(self.tmp.name, "none")], 1,
             "--record-dir: the folder .* does not exist"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                # Port 9 has no device: a panel that opened it would say so.
                r = subprocess.run(
                    [CLI, "panel", "--port", "9", "--listen", "127.0.0.1:0"]
                    + args, capture_output=True, text=True, timeout=30,
                    env=dict(os.environ, TAVIX_PORT_DIR=self.ports))
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertRegex(r.stderr, message)
                self.assertEqual(r.stdout, "")
                self.assertNotIn("COM9", r.stderr)


class RecordingTest(PanelWithFiles):
    PORTS = [3, 4, 5, 6, 7]

    def test_csv_recorded_on_the_server_reads_back_with_csv(self):
        rec = self.record(10, interval_s=0.02)
        self.assertEqual(rec["state"], "finished")
        self.assertEqual(rec["ended_by"], "request")
        self.assertEqual(rec["interval_s"], 0.02)
        names = [f["name"] for f in rec["files"]]
        self.assertRegex(names[0], FILE_NAME % 3)
        self.assertEqual(names[1], names[0] + ".json")
        self.assertLessEqual(set(names), set(os.listdir(self.records)))
        status, body, headers = self.download(rec, 0)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/csv")
        self.assertIn('filename="%s"' % names[0],
                      headers["Content-Disposition"])
        self.assertEqual(len(body), rec["files"][0]["bytes"])
        reader = csv.DictReader(io.StringIO(body.decode()))
        rows = list(reader)
        self.assertEqual(reader.fieldnames, [
            "utc_time [ISO 8601]", "monotonic [s]", "interval [s]",
            "seq [count]", "level [%]", "level_error [text]", "temp [degC]",
            "temp_error [text]", "di [bits]", "di_error [text]"])
        self.assertEqual(len(rows), rec["rows"])
        self.assertEqual([int(r["seq [count]"]) for r in rows],
                         list(range(len(rows))))
        level = "%.2f" % (0.0125 * millivolts(1, AI0_CODE) - 25)
        start = utc(rec["started_utc"])
        times = [float(r["monotonic [s]"]) for r in rows]
        self.assertEqual(sorted(times), times)
        self.assertGreaterEqual(times[0], 0)
        for r, t in zip(rows, times):
            self.assertEqual(r["level [%]"], level)
            self.assertEqual(r["di [bits]"], "165")
            # UTC is the start plus the monotonic time, to a millisecond.
            off = (utc(r["utc_time [ISO 8601]"]) - start).total_seconds()
            self.assertAlmostEqual(off, t, delta=0.001)
        intervals = sorted(float(r["interval [s]"]) for r in rows[1:])
        self.assertAlmostEqual(intervals[len(intervals) // 2], 0.02,
                               delta=0.01)
        status, body, _ = self.download(rec, 1)
        meta = json.loads(body)
        self.assertEqual([c["name"] for c in meta["channels"]],
                         ["level", "temp"])
        self.assertTrue(meta["finished"])

    def test_hdf5_recorded_on_the_server_reads_back_with_h5py(self):
        rec = self.record(5, device=1, format="hdf5")
        self.assertRegex(rec["files"][0]["name"], FILE_NAME % 4)
        self.assertEqual(len(rec["files"]), 1)
        status, body, _ = self.download(rec, 0)
        self.assertEqual(status, 200)
        path = os.path.join(self.tmp.name, "downloaded.h5")
        with open(path, "wb") as f:
            f.write(body)
        # The recording's size is the file's on disk, not its rows' before
        # any compression.
        self.assertEqual(rec["bytes"], len(body))
        with h5py.File(path, "r") as f:
            rows = f["COM4/rows"]
            self.assertEqual(rows.shape[0], rec["rows"])
            self.assertEqual(list(rows["seq"]), list(range(rec["rows"])))
            units = dict(zip(rows.dtype.names,
                             [u.decode() if isinstance(u, bytes) else u
                              for u in rows.attrs["units"]]))
            self.assertEqual(units["level"], "%")
            self.assertEqual(units["temp"], "degC")

    def test_one_recording_per_device_and_a_bound_on_all(self):
        for d in range(4):
            self.start(d)
        cases = [
            (0, 409, "conflict", "is recording"),
            (4, 503, "busy", "4 devices at most"),
        ]
        for device, status, kind, message in cases:
            with self.subTest(device=device):
                got, r, _ = self.post(
                    "/api/devices/%d/recording/start" % device)
                self.assertEqual((got, r["error"]), (status, kind), r)
                self.assertIn(message, r["message"])
        # A recording's columns are its schedule's: no change meanwhile.
        got, r, _ = self.post("/api/devices/0/schedule",
                              {"analog": [{"channel": 1}]})
        self.assertEqual(got, 409, r)
        _, limits, _ = self.panel.get("/api/limits")
        self.assertEqual(limits["panel"]["recordings"], 4)
        self.assertEqual(limits["panel"]["recording_bytes"], 10 ** 9)
        # Running: not to be downloaded yet.
        _, r, _ = self.panel.get("/api/devices/0/recording")
        self.assertEqual(self.download(r["recording"], 0)[0], 409)
        got, r, _ = self.post("/api/devices/0/recording/stop")
        self.assertEqual(got, 200, r)
        got, r, _ = self.post("/api/devices/0/recording/stop")
        self.assertEqual((got, r["error"]), (409, "conflict"))

    def test_the_client_names_no_path_and_gets_only_what_was_written(self):
        rec = self.record(1, device=2)
        refused = [
            ({"path": "/tmp/x.csv"}, "'path' is not a field"),
            ({"name": "../../x"}, "'name' is not a field"),
            ({"format": "xls"}, "'format' must be"),
            ({"format": ["csv"]}, "'format' must be"),
            ({"interval_s": -1}, "'interval_s' must be"),
            ({"interval_s": 1e9}, "'interval_s' must be"),
            ({"interval_s": "1"}, "'interval_s' must be"),
            ({"rotate": "7min"}, "7min"),
            ({"rotate": 60}, "'rotate' must be text"),
        ]
        for body, message in refused:
            with self.subTest(body=body):
                got, r, _ = self.post("/api/devices/2/recording/start", body)
                self.assertEqual(got, 400, r)
                self.assertIn(message, r["message"])
        for path in ["/api/recordings/%d/files/9" % rec["id"],
                     "/api/recordings/99999/files/0",
                     "/api/recordings/99999999999999999999/files/0",
                     "/api/recordings/%d/files/..%%2f..%%2fetc%%2fpasswd"
                     % rec["id"],
                     "/api/recordings/%d/files/-1" % rec["id"],
                     "/api/recordings/%2e%2e/files/0",
                     "/api/devices/9/recording"]:
            with self.subTest(path=path):
                got, r, _ = self.panel.get(path)
                self.assertEqual(got, 404, r)
        # The token, as for every command and the API.
        for method, path in [("POST", "/api/devices/2/recording/start"),
                             ("POST", "/api/devices/2/recording/stop"),
                             ("GET", "/api/recordings/%d/files/0" % rec["id"]),
                             ("GET", "/api/recordings")]:
            with self.subTest(path=path):
                got, _, _ = self.panel.request(
                    method, path, body={} if method == "POST" else None,
                    headers={"X-Tavix-Token": None})
                self.assertEqual(got, 403)
        _, listed, _ = self.panel.get("/api/recordings")
        self.assertIn(rec["id"], [r["id"] for r in listed["recordings"]])
        for name in os.listdir(self.records):
            self.assertRegex(name, r"^COM\d-.*Z(_\d+)?\.(csv|csv\.json|h5)$")


# Runs its arguments in a mount namespace of their own (no root needed
# where user namespaces are allowed) with a tmpfs of 8 KiB, filled up, on
# the folder given first: it is gone with the process, whatever ends it.
FULL_FOLDER = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
               'mount -t tmpfs -o size=8k tavix-full "$0" || exit 97; '
               'dd if=/dev/zero of="$0/fill" bs=1k count=64 2>/dev/null; '
               'exec "$@"']


def have_full_folder():
    with tempfile.TemporaryDirectory() as d:
        try:
            return subprocess.run(FULL_FOLDER + [d, "true"], timeout=30,
                                  capture_output=True).returncode == 0
        except OSError:
            return False


@unittest.skipUnless(have_full_folder(), "no user namespaces here")
class FullFolderTest(unittest.TestCase):
    def test_a_start_on_a_full_disk_is_insufficient_storage(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        records = os.path.join(tmp.name, "records")
        os.mkdir(records)
        sim = SimProcess(SIM, tmp.name, 3, "--pad")
        self.addCleanup(sim.stop)
        panel = Panel(tmp.name, "--port", "3", "--channel", "0",
                      "--record-dir", records, wrap=FULL_FOLDER + [records])
        self.addCleanup(panel.stop)
        wait_for("the link", lambda: panel.status(0)["link"] == "up")
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                status, r, _ = panel.request(
                    "POST", "/api/devices/0/recording/start", body={})
                self.assertEqual(status, 507, r)
                self.assertEqual(r["error"], "insufficient-storage")
                self.assertIn("the disk is full", r["message"])
        self.assertIsNone(panel.get("/api/devices/0/recording")[1]
                          ["recording"])
        self.assertEqual(panel.command({"op": "rdo"})[0], 200)
        self.assertEqual(panel.stop(), 0, panel.errors)


if __name__ == "__main__":
    unittest.main()
