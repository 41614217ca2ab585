"""What an installed tavix package is made of, for setup.py and
make_wheel.py alike: the files beside its modules, its version module and
its metadata. Standard library only, so that a wheel can be made without
setuptools."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "tavix"
SUMMARY = "Python binding of the Tavix data-acquisition device library"
LICENSE = "MIT"
CLASSIFIERS = ("License :: OSI Approved :: MIT License",
               "Programming Language :: Python :: 3")
REQUIRES_PYTHON = ">=3.8"
# The headers whose figures the package reads (tavix/_headers.py).
HEADERS = ("tavix.h", "tavix_limits.h")
if os.name == "nt":
    LIBRARY = "Tavix.dll"
elif sys.platform == "darwin":
    LIBRARY = "libtavix.1.dylib"
else:
    LIBRARY = "libtavix.so.1"


def project_version():
    """The project's one version figure, project(Tavix VERSION ...)."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Tavix\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise SystemExit("no project(Tavix VERSION ...) in CMakeLists.txt")
    return found.group(1)


def version_module(version):
    """tavix/_version.py of an installed package: the figure itself."""
    return ('"""The library version this package was made for."""\n\n'
            'VERSION = "%s"\n' % version)


def built_library(build_dir=None):
    """The library of the build in build_dir (TAVIX_BUILD_DIR, default
    build/default)."""
    build = build_dir or os.environ.get(
        "TAVIX_BUILD_DIR", os.path.join(ROOT, "build", "default"))
    path = os.path.join(build, LIBRARY)
    if not os.path.exists(path):
        raise SystemExit(
            "%s is not built: run `cmake --preset default && cmake --build "
            "--preset default` first, or set TAVIX_BUILD_DIR to the build "
            "folder" % path)
    return path
