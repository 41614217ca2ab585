"""The version this package is made for: the project's one version figure,
project(Tavix VERSION ...) in the top-level CMakeLists.txt. An installed
package carries the figure itself (setup.py writes this file anew)."""

import os
import re


def _project_version():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, os.pardir, os.pardir, "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        found = re.search(r"project\(\s*Tavix\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise ImportError("no project(Tavix VERSION ...) in " + path)
    return found.group(1)


VERSION = _project_version()
