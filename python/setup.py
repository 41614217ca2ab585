"""The tavix package with the library it was made for.

    cmake --preset default && cmake --build --preset default
    python3 -m pip install --no-build-isolation ./python

The wheel carries the built library (TAVIX_BUILD_DIR, default
build/default), copies of the headers whose figures the package reads, and
the project's version figure from the top-level CMakeLists.txt.
"""

import os
import re
import shutil
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
HEADERS = ("tavix.h", "tavix_limits.h")
if os.name == "nt":
    LIBRARY = "Tavix.dll"
elif sys.platform == "darwin":
    LIBRARY = "libtavix.1.dylib"
else:
    LIBRARY = "libtavix.so.1"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Tavix\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise SystemExit("no project(Tavix VERSION ...) in CMakeLists.txt")
    return found.group(1)


def built_library():
    build = os.environ.get("TAVIX_BUILD_DIR",
                           os.path.join(ROOT, "build", "default"))
    path = os.path.join(build, LIBRARY)
    if not os.path.exists(path):
        raise SystemExit(
            "%s is not built: run `cmake --preset default && cmake --build "
            "--preset default` first, or set TAVIX_BUILD_DIR to the build "
            "folder" % path)
    return path


class BuildWithLibrary(build_py):
    """The package's modules, plus the library, the headers and the version
    figure as the installed package needs them."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "tavix")
        shutil.copyfile(built_library(), os.path.join(target, LIBRARY))
        for header in HEADERS:
            shutil.copyfile(os.path.join(ROOT, "include", header),
                            os.path.join(target, header))
        with open(os.path.join(target, "_version.py"), "w",
                  encoding="utf-8") as f:
            f.write('"""The library version this package was made for."""\n\n'
                    'VERSION = "%s"\n' % project_version())


class BinaryDistribution(Distribution):
    """The wheel holds a native library: it is for one platform."""

    def has_ext_modules(self):
        return True


setup(
    name="tavix",
    version=project_version(),
    description="Python binding of the Tavix data-acquisition device library",
    packages=["tavix"],
    python_requires=">=3.7",
    cmdclass={"build_py": BuildWithLibrary},
    distclass=BinaryDistribution,
    zip_safe=False,
)
