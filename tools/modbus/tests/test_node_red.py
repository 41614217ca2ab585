"""Node-RED with node-red-contrib-modbus (pinned in node_red/package-lock.json,
installed with npm ci by scripts/test.d/node-red.sh) against
`tavix modbus` on the simulator: the flow of node_red/flows.json, which
docs/modbus.md describes, reads analog input 0 as millivolts, the digital
inputs and the status, and switches digital output 0 on.

Environment: TAVIX_CLI, TAVIX_SIM, and the folder of simproc.py on
PYTHONPATH.
"""

import json
import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest

from pymodbus.client import ModbusTcpClient
from simproc import SimProcess
from tool_process import ToolProcess

CLI = os.environ.get("TAVIX_CLI", "tavix")
SIM = os.environ.get("TAVIX_SIM", "tavix-sim")
HERE = os.path.dirname(os.path.abspath(__file__))
NODE_RED = os.path.join(HERE, "node_red", "node_modules", "node-red", "red.js")


@unittest.skipUnless(os.path.exists(NODE_RED) and shutil.which("node"),
                     "Node-RED is not installed (npm ci in node_red/)")
class NodeRedTest(unittest.TestCase):
    def test_the_documented_flow(self):
        with tempfile.TemporaryDirectory() as tmp:
            ports = os.path.join(tmp, "ports")
            os.mkdir(ports)
            user = os.path.join(tmp, "user")
            os.mkdir(user)
            for name in ("flows.json", "settings.js"):
                shutil.copy(os.path.join(HERE, "node_red", name), user)
            env = dict(os.environ, TAVIX_PORT_DIR=ports)
            sim = SimProcess(SIM, ports, 3, "--pad", "--ain", "0=0x4000",
                             "--di", "0xA5C3", "--id", "0x1234")
            self.addCleanup(sim.stop)
            server = self.start([CLI, "modbus", "--port", "3", "--listen",
                                 "127.0.0.1:0", "--channel", "0:1"], env)
            port = int(server.stdout.readline().split(":")[1])
            red = self.start(["node", NODE_RED, "--userDir", user,
                              "--settings", os.path.join(user, "settings.js")],
                             dict(env, TAVIX_MODBUS_PORT=str(port)))
            said = self.lines_until(red, ("ai0 ", "di ", "status ",
                                          "do0 written"))
            expected = json.loads(subprocess.run(
                [CLI, "adv", "--json", "-r", "1", "0x4000"],
                capture_output=True, text=True, check=True).stdout)
            self.assertAlmostEqual(float(said["ai0 "]),
                                   expected["millivolts"], places=2)
            self.assertEqual(said["di "],
                             "".join(str(0xA5C3 >> i & 1) for i in range(16)))
            status = [int(w) for w in said["status "].split(",")]
            self.assertEqual(status[:3], [1, 1, 0x1234])
            c = ModbusTcpClient("127.0.0.1", port=port, timeout=10)
            self.assertTrue(c.connect())
            self.addCleanup(c.close)
            self.assertEqual(c.read_coils(0, 1, slave=1).bits[0], True)

    def start(self, argv, env):
        p = ToolProcess(argv, env=env, stderr=subprocess.STDOUT)
        self.addCleanup(p.end)
        return p

    def lines_until(self, proc, keys, timeout=60):
        """The text after each of `keys` in the first warnings that hold them."""
        found = {}
        seen = []
        deadline = time.monotonic() + timeout
        while len(found) < len(keys) and time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
            for key in keys:
                at = line.find("] " + key)
                if at >= 0 and key not in found:
                    found[key] = line[at + 2 + len(key):].strip()
        self.assertEqual(sorted(found), sorted(keys), "".join(seen[-30:]))
        return found


if __name__ == "__main__":
    unittest.main()
