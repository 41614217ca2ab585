#!/usr/bin/env python3
"""check_layers.py on a small house of its own: clean, it passes; each
broken rule is named."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                     "check_layers.py")
DESIGN = """# Design
```layers
cli
panel modbus      # the front ends
recording
host
sim (tests)
```
"""
FILES = {
    "cli/main.cpp": '#include "panel/run.h"\n#include "modbus/run.h"\n',
    "panel/run.h": '#include "recording/writer.h"\n#include "tavix.h"\n',
    "panel/server.h": '#include "host/port.h"\n',
    "modbus/run.h": '#include "host/port.h"\n',
    "modbus/server.h": "",
    "recording/writer.h": '#include "host/port.h"\n',
    "recording/tests/writer_test.cpp": '#include "sim/device.h"\n',
    "host/port.h": "",
    "sim/device.h": "",
}


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tavix-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "docs"))
        with open(os.path.join(self.root, "docs", "design.md"), "w") as f:
            f.write(DESIGN)
        for name, text in FILES.items():
            self.write(name, text)

    def write(self, name, text):
        path = os.path.join(self.root, "tools", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as f:
            f.write(text)

    def check(self):
        return subprocess.run([sys.executable, CHECK, self.root],
                              capture_output=True, text=True)

    def test_the_house_as_drawn_passes(self):
        r = self.check()
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_each_broken_rule_is_named(self):
        cases = [
            ("modbus/run.h", '#include "panel/server.h"\n',
             '"panel/server.h": panel/ is beside modbus/'),
            ("host/port.h", '#include "recording/writer.h"\n',
             '"recording/writer.h": recording/ is above host/'),
            ("recording/writer.h", '#include "cli/main.h"\n',
             "cli/ is above recording/"),
            ("host/port.cpp", '#include "sim/device.h"\n',
             "sim/ is for tests only"),
            ("panel/run.cpp", '#include "port.h"\n',
             'write it from tools/ ("host/port.h")'),
            ("panel/run.cpp", '#include "host/gone.h"\n', "no such header"),
            ("metrics/run.h", "", "metrics/: a folder of tools/ on no floor"),
        ]
        for name, text, says in cases:
            with self.subTest(name=name, says=says):
                self.setUp()
                self.write(name, text)
                r = self.check()
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(says, r.stdout)


if __name__ == "__main__":
    unittest.main()
