"""Runs tavix-sim as a child process for the tests: a simulated device
linked as COM<port> in a folder that the library finds via TAVIX_PORT_DIR."""

import os
import select
import subprocess


class SimProcess:
    """tavix-sim --link-dir DIR --port N [options]; stop() ends it."""

    def __init__(self, exe, link_dir, port, *options):
        self.link = os.path.join(link_dir, "COM%d" % port)
        self._proc = subprocess.Popen(
            [exe, "--link-dir", link_dir, "--port", str(port)]
            + [str(o) for o in options],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        # The first line is the pseudo-terminal's path, printed once the
        # link exists.
        ready, _, _ = select.select([self._proc.stdout], [], [], 10)
        line = self._proc.stdout.readline() if ready else b""
        if not line:
            self.stop()
            raise RuntimeError(
                "tavix-sim did not start: %s" % self._proc.stderr.read().decode()
            )
        self.path = line.decode().strip()

    def stop(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        for stream in (self._proc.stdout, self._proc.stderr):
            stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
