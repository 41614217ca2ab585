"""A throwaway PostgreSQL for the tests: initdb and postgres in a folder of
their own, listening on a loopback port and a socket in that folder, trust
authentication, as a user that is not root (initdb refuses root: Debian's
postgres user, through runuser). stop() keeps the data for a start();
remove() ends the server and deletes the folder."""

import os
import shutil
import socket
import subprocess
import tempfile
import time

BIN = "/usr/lib/postgresql/15/bin"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PostgresProcess:
    def __init__(self, user="tavix"):
        self.folder = tempfile.mkdtemp(prefix="tavix-pg-")
        os.chmod(self.folder, 0o755)
        self.data = os.path.join(self.folder, "data")
        self.sockets = os.path.join(self.folder, "sockets")
        self.user = user
        self.port = free_port()
        self.proc = None
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["runuser", "-u", "postgres", "--"]
            for d in (self.data, self.sockets):
                os.mkdir(d, 0o700)
                shutil.chown(d, "postgres", "postgres")
        else:
            os.mkdir(self.sockets, 0o700)
        subprocess.run(
            self.as_user + [os.path.join(BIN, "initdb"), "-D", self.data,
                            "-A", "trust", "-U", user, "--no-sync"],
            check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)

    def uri(self, database="postgres"):
        return "postgresql://%s@127.0.0.1:%d/%s" % (self.user, self.port,
                                                    database)

    def start(self):
        self.proc = subprocess.Popen(
            self.as_user + [os.path.join(BIN, "postgres"), "-D", self.data,
                            "-h", "127.0.0.1", "-p", str(self.port),
                            "-k", self.sockets, "-c", "fsync=off"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("postgres ended at its start")
            r = subprocess.run(
                [os.path.join(BIN, "pg_isready"), "-h", "127.0.0.1", "-p",
                 str(self.port), "-q"], stdin=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("postgres did not start")

    def stop(self):
        """A fast shutdown: the clients are cut off, the data kept."""
        if self.proc and self.proc.poll() is None:
            # To the group: runuser does not pass SIGINT on to postgres.
            os.killpg(self.proc.pid, 2)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()
            # runuser may end before postgres has let go of its folder.
            pid_file = os.path.join(self.data, "postmaster.pid")
            deadline = time.monotonic() + 30
            while os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.05)
        self.proc = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def connect(self):
        import psycopg2
        return psycopg2.connect(host="127.0.0.1", port=self.port,
                                user=self.user, dbname="postgres")
