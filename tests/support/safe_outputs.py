"""What the front ends' safe-state tests share: a channel file that
declares safe values, the outputs commanded before the loss, and the
device's outputs read back through the library (`tavix rdo`, `tavix rda`)
once the front end has let go of the port."""

import json
import os
import subprocess
import threading
import time

# Bit 0 safe at 0, bit 2 at 1, bit 5 none; analog output 3 safe at 12.5 %
# (raw 1250), output 4 none.
CHANNELS = {
    "outputs": [
        {"name": "valve", "channel": 3, "unit": "%", "scale": {"gain": 0.01},
         "safe": 12.5},
        {"name": "heater", "channel": 4},
    ],
    "digital_outputs": [
        {"name": "pump", "bit": 0, "safe": 0},
        {"name": "lamp", "bit": 2, "safe": 1},
        {"name": "fan", "bit": 5},
    ],
}
# What the tests command before the loss, and what the safe state leaves.
COMMANDED = (0xFB, {3: 40000, 4: 30000})
SAFE = (0xFE, {3: 1250, 4: 30000})


def write_channels(folder):
    path = os.path.join(folder, "safe.json")
    with open(path, "w") as f:
        json.dump(CHANNELS, f)
    return path


def device_outputs(cli, env, port):
    """(digital outputs, {channel: raw value}) as the device reads them back."""
    def ask(*args):
        done = subprocess.run([cli] + list(args) + ["--port", str(port),
                                                    "--json"],
                              env=env, capture_output=True, text=True,
                              timeout=30, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            raise AssertionError("tavix %s: %s" % (args[0], done.stderr))
        return json.loads(done.stdout)["value"]
    return (ask("rdo"), {c: ask("rda", "--channel", str(c))
                         for c in COMMANDED[1]})


class Lines:
    """A stream's lines, read on a thread, waited for by their text."""

    def __init__(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,),
                                        daemon=True)
        self._thread.start()

    def _read(self, stream):
        for line in stream:
            with self._cond:
                self.lines.append((time.monotonic(), line))
                self._cond.notify_all()

    def wait_for(self, text, timeout=30, after=0):
        """The time of the first line from index `after` holding `text`."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for when, line in self.lines[after:]:
                    if text in line:
                        return when
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line with %r in:\n%s" % (
                        text, "".join(l for _, l in self.lines)))
                self._cond.wait(left)

    def text(self):
        with self._cond:
            return "".join(l for _, l in self.lines)

    def join(self):
        self._thread.join(10)
