"""`tavix log --database` into a throwaway PostgreSQL started here: every
row of the log's CSV file is in the table `readings` exactly once, across a
database that is down, a batch sent twice, a run started again on the spool
of the one before, and two loggers writing one table.

Environment: TAVIX_CLI, TAVIX_SIM, tests/support on PYTHONPATH; Debian's
postgresql and python3-psycopg2.
"""

import csv
import datetime
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from pgproc import PostgresProcess
from simproc import SimProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")

# ctest's timeout ends the test with SIGTERM: the cleanups still run.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))


def csv_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def utc(text):
    t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return t.replace(tzinfo=datetime.timezone.utc)


class DatabaseLogTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.ports = os.path.join(tmp.name, "ports")
        os.mkdir(self.ports)
        self.sims = {}
        for port in (3, 4):
            sim = SimProcess(SIM, self.ports, port, "--pad", "--ain",
                             "0=ramp:700:1000:60000", "--di", "0xA5")
            self.addCleanup(sim.stop)
        self.pg = PostgresProcess()
        self.addCleanup(self.pg.remove)
        self.env = dict(os.environ, TAVIX_PORT_DIR=self.ports)

    def log(self, output, *args, port=3):
        return subprocess.Popen(
            [CLI, "log", "-p", str(port), "-c", "0:1", "--di", "-t", "0.05",
             "-o", output, "--database", self.pg.uri()] + list(args),
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)

    def finish(self, log):
        stdout, stderr = log.communicate(timeout=90)
        self.assertEqual(log.returncode, 0, stderr)
        return stdout, stderr

    def stored(self, device="COM3"):
        """{(run, seq): {channel: (time, value, unit)}} and the row count."""
        with self.pg.connect() as conn, conn.cursor() as cur:
            cur.execute("SELECT run, seq, channel, time, value, unit "
                        "FROM readings WHERE device = %s", (device,))
            rows = cur.fetchall()
        by = {}
        for run, seq, channel, t, value, unit in rows:
            by.setdefault((run, seq), {})[channel] = (t, value, unit)
        return by, len(rows)

    def assertStoredOnce(self, rows_per_run, device="COM3"):
        """Each CSV row's ai0 and di, once, at the row's time."""
        by, count = self.stored(device)
        runs = sorted({run for run, _ in by})
        self.assertEqual(len(runs), len(rows_per_run))
        total = 0
        for run, rows in zip(runs, rows_per_run):
            for seq, row in enumerate(rows):
                values = by[(run, seq)]
                t, v, unit = values["ai0"]
                self.assertEqual(unit, "mV")
                self.assertAlmostEqual(v, float(row["ai0 [mV]"]), delta=0.0005)
                self.assertAlmostEqual(
                    (t - utc(row["utc_time [ISO 8601]"])).total_seconds(), 0,
                    delta=0.001)
                self.assertEqual(values["di"][1], 0xA5)
            total += 2 * len(rows)
        self.assertEqual(count, total)

    def test_a_stopped_run_and_a_batch_sent_twice_store_each_value_once(self):
        spool = os.path.join(self.tmp, "spool")
        first = os.path.join(self.tmp, "first.csv")
        stdout, _ = self.finish(self.log(first, "-n", "40",
                                         "--database-spool", spool))
        self.assertRegex(stdout, r"database: 0 of 40 sweeps stored, \d+ "
                         r"batches wait in the spool for the next run")
        again = os.path.join(self.tmp, "again")
        shutil.copytree(spool, again)
        self.pg.start()
        second = os.path.join(self.tmp, "second.csv")
        stdout, stderr = self.finish(self.log(second, "-n", "20",
                                              "--database-spool", spool))
        self.assertIn("database: created the tables", stderr)
        self.assertIn("database: 60 of 60 sweeps stored, 40 of them left by "
                      "an earlier run", stdout)
        self.assertEqual(os.listdir(spool), [])
        # The first run's batches once more, and a third run.
        third = os.path.join(self.tmp, "third.csv")
        stdout, stderr = self.finish(self.log(third, "-n", "1",
                                              "--database-spool", again))
        self.assertNotIn("created the tables", stderr)
        self.assertIn("database: 41 of 41 sweeps stored", stdout)
        self.assertStoredOnce([csv_rows(p) for p in (first, second, third)])

    def test_a_database_stopped_mid_run_loses_nothing(self):
        self.pg.start()
        out = os.path.join(self.tmp, "run.csv")
        log = self.log(out, "--duration", "8")
        time.sleep(2)
        self.pg.stop()  # down for about three seconds of the run
        time.sleep(3)
        self.pg.start()
        stdout, stderr = self.finish(log)
        rows = csv_rows(out)
        self.assertGreater(len(rows), 60)
        self.assertIn("is not answering", stderr)
        self.assertIn("database: %d of %d sweeps stored" % (len(rows),
                                                            len(rows)), stdout)
        self.assertStoredOnce([rows])
        self.assertEqual(os.listdir(out + ".database"), [])

    def test_a_password_on_the_command_line_is_refused(self):
        out = os.path.join(self.tmp, "never.csv")
        for uri in ("postgresql://tavix:secret@127.0.0.1:%d/postgres",
                    "postgresql://tavix@127.0.0.1:%d/postgres?password=x"):
            log = subprocess.run(
                [CLI, "log", "-p", "3", "-n", "1", "-o", out,
                 "--database", uri % self.pg.port],
                env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                text=True, timeout=30)
            self.assertNotEqual(log.returncode, 0)
            self.assertIn("a password is never taken on the command line",
                          log.stderr)
            self.assertFalse(os.path.exists(out))

    def test_two_loggers_write_one_table(self):
        self.pg.start()
        outs = [os.path.join(self.tmp, "com%d.csv" % p) for p in (3, 4)]
        logs = [self.log(out, "-n", "60", port=p)
                for out, p in zip(outs, (3, 4))]
        made = [self.finish(log)[1] for log in logs]
        # Each found the tables missing or made by the other, under a lock.
        self.assertTrue(any("created the tables" in e for e in made), made)
        for out, device in zip(outs, ("COM3", "COM4")):
            self.assertStoredOnce([csv_rows(out)], device)


if __name__ == "__main__":
    unittest.main()
