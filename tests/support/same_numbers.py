"""One channel file and one simulated device for the check that every
front end (tavix watch, tavix log, the bridge, the panel) shows a reading
as the same number: each front end's test reads this device through this
file and compares its values with those of `tavix watch`."""

import csv
import json
import subprocess

# The simulator's input codes: tavix-sim options.
SIM_OPTIONS = ["--ain", "0=40000", "--ain", "2=13107"]

CHANNELS = {"inputs": [
    {"name": "level", "channel": 0, "range": 1, "unit": "%",
     "scale": {"gain": 0.0125, "offset": -25}, "decimals": 2},
    {"name": "temp", "channel": 2, "range": 0, "unit": "degC",
     "scale": {"table": [[500, -20], [1500, 10], [2500, 45]]},
     "decimals": 1}]}

# An input that averages (a noisy channel, eight conversions per reading):
# each front end shows the mean of one reading's conversions, inside their
# min and max, where those are given.
AVERAGED_SIM_OPTIONS = ["--ain", "4=noise:1000:1000:60000"]
AVERAGED = {"name": "noisy", "channel": 4, "range": 0, "average": 8}
CHANNELS_AVERAGED = {"inputs": CHANNELS["inputs"] + [AVERAGED]}


def write_channels(path, channels=CHANNELS):
    with open(path, "w") as f:
        json.dump(channels, f)


def watch_values(cli, env, port, channels):
    """{input name: value text} from one `tavix watch --csv` reading."""
    r = subprocess.run([cli, "watch", "--port", str(port), "--channels",
                        channels, "-n", "1", "--csv"], env=env,
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("tavix watch: " + r.stderr)
    return {row["channel"]: row["value"]
            for row in csv.DictReader(r.stdout.splitlines())}
