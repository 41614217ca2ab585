"""The Node-RED flow of examples/node-red-bridge-flow.json (docs/bridge.md),
loaded into Node-RED headless (the pinned install of
tools/modbus/tests/node_red, npm ci by scripts/test.d/node-red.sh)
against a real Mosquitto and `tavix bridge` on the simulator: its readings
arrive in the channel file's unit, its mqtt out switches digital output 0
(read back from the device), and the answer reaches its result view.

Environment: TAVIX_CLI, TAVIX_SIM, and the folders of simproc.py and
mqtt_harness.py on PYTHONPATH.
"""

import json
import os
import select
import shutil
import subprocess
import time
import unittest

from test_bridge import BridgeTestCase
from tool_process import ToolProcess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..", "..")
FLOW = os.path.join(ROOT, "examples", "node-red-bridge-flow.json")
CHANNELS = os.path.join(ROOT, "examples", "channels.json")
NODE_RED = os.path.join(ROOT, "tools", "modbus", "tests", "node_red",
                        "node_modules", "node-red", "red.js")


@unittest.skipUnless(os.path.exists(NODE_RED) and shutil.which("node"),
                     "Node-RED is not installed (npm ci in "
                     "tools/modbus/tests/node_red)")
class NodeRedFlowTest(BridgeTestCase):
    def test_the_documented_flow(self):
        broker = self.broker()
        watcher = self.client(broker)
        self.sim(3, "--ain", "0=0xC000")
        self.start_bridge(broker.url, "--port", 3, "--name", "lab1",
                          "--channels", CHANNELS, "--interval", 0.1)
        self.wait_online(watcher, "lab1")
        self.assertEqual(self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/lab1/state/do"))["value"] & 1, 0)

        user = self.folder("node-red")
        with open(FLOW) as f:
            flow = json.load(f)
        for node in flow:
            # The test's broker, and the "output 0 on" button pressed once.
            if node["type"] == "mqtt-broker":
                node["broker"], node["port"] = "127.0.0.1", str(broker.port)
            if node.get("name") == "output 0 on":
                node["once"], node["onceDelay"] = True, "1"
        with open(os.path.join(user, "flows.json"), "w") as f:
            json.dump(flow, f)
        shutil.copy(os.path.join(HERE, "node_red", "settings.js"), user)
        red = ToolProcess(["node", NODE_RED, "--userDir", user, "--settings",
                           os.path.join(user, "settings.js")], env=self.env,
                          stderr=subprocess.STDOUT)
        self.addCleanup(red.end)

        said = self.lines_until(red, {
            "reading": "tavix/lab1/ai/0 ",
            "result": '"command":"set/do/0"',
            "output state": "tavix/lab1/state/do/0 ON"})
        with open(CHANNELS) as f:
            supply = json.load(f)["inputs"][0]
        shown = self.payload(watcher.wait_for(
            lambda m: m.topic == "tavix/lab1/ai/0"))
        self.assertEqual(said["reading"], "tavix/lab1/ai/0 %.*f %s" % (
            supply["decimals"], shown["value"], supply["unit"]))
        self.assertTrue(json.loads(said["result"])["ok"], said["result"])
        # The device's read-back, as the bridge's state reports it.
        watcher.wait_for(lambda m: m.topic == "tavix/lab1/state/do"
                         and json.loads(m.payload)["value"] & 1,
                         what="output 0 read back on")

    def lines_until(self, proc, wanted, timeout=60):
        """For each debug node named in `wanted`, the first line it logs
        that holds the text given."""
        found = {}
        seen = []
        deadline = time.monotonic() + timeout
        while len(found) < len(wanted) and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
            for name, text in wanted.items():
                head = "[debug:%s] " % name
                at = line.find(head)
                if name not in found and at >= 0 and text in line:
                    found[name] = line[at + len(head):].strip()
        self.assertEqual(sorted(found), sorted(wanted), "".join(seen[-30:]))
        # No node of the flow failed on its way (a function that threw, a
        # broker refused).
        self.assertEqual([line for line in seen if "[error]" in line], [])
        return found


if __name__ == "__main__":
    unittest.main()
