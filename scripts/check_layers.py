#!/usr/bin/env python3
"""The tools' layers, from their includes: each folder of tools/ includes
only its own headers and those of the floors below it, never one of its
own floor (the front ends side by side, the shared rooms side by side).
The floors are docs/design.md's block "```layers", top first; a folder
marked "(tests)" there is included only by tests. Every include is written
from tools/ ("host/channels.h"); a bare one that names a header of tools/
is a fault too. Usage: check_layers.py [REPOSITORY]; exit 1 on a fault."""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..")
tools = os.path.join(root, "tools")


def floors_of_design():
    text = open(os.path.join(root, "docs", "design.md")).read()
    block = re.search(r"^```layers\n(.*?)^```", text, re.M | re.S)
    if not block:
        sys.exit("check_layers: docs/design.md has no ```layers block")
    floors, tests_only = [], set()
    for line in block.group(1).splitlines():
        words = line.split("#")[0].split()
        if not words:
            continue
        if words[-1] == "(tests)":
            words = words[:-1]
            tests_only.update(words)
        floors.append(words)
    return floors, tests_only


floors, tests_only = floors_of_design()
floor_of = {name: i for i, names in enumerate(floors) for name in names}
parts = sorted(e for e in os.listdir(tools)
               if os.path.isdir(os.path.join(tools, e)))
faults = [p + "/: a folder of tools/ on no floor of docs/design.md"
          for p in parts if p not in floor_of]
faults += [p + ": on a floor of docs/design.md but no folder of tools/"
           for p in floor_of if p not in parts]
basenames = {}
for d, _, files in os.walk(tools):
    for f in files:
        basenames.setdefault(f, os.path.relpath(os.path.join(d, f), tools))

include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
for d, _, files in os.walk(tools):
    for f in sorted(files):
        if not f.endswith((".h", ".cpp")):
            continue
        path = os.path.join(d, f)
        rel = os.path.relpath(path, tools)
        part = rel.split(os.sep)[0]
        is_test = "tests" in rel.split(os.sep)[1:-1]
        text = open(path, encoding="utf-8").read()
        for n, name in enumerate(include.findall(text)):
            line = "tools/%s: \"%s\"" % (rel, name)
            target = name.split("/")[0]
            if "/" not in name or target not in parts:
                if "/" not in name and name in basenames and not \
                        os.path.exists(os.path.join(d, name)):
                    faults.append(line + ": write it from tools/ (\"%s\")"
                                  % basenames[name])
                continue  # the library's, or the tests' support
            if not os.path.exists(os.path.join(tools, name)):
                faults.append(line + ": no such header")
            if target == part or part not in floor_of or target not in floor_of:
                continue
            if target in tests_only and not is_test:
                faults.append(line + ": %s/ is for tests only" % target)
            elif floor_of[target] <= floor_of[part] and not (
                    is_test and target in tests_only):
                faults.append(line + ": %s/ is %s %s/ (docs/design.md)" % (
                    target, "beside" if floor_of[target] == floor_of[part]
                    else "above", part))
for f in faults:
    print("check_layers:", f)
sys.exit(1 if faults else 0)
