"""The tavix package with the library it was made for, built by Debian's
setuptools (python/make_wheel.py makes the same package as a wheel without
it).

    cmake --preset default && cmake --build --preset default
    python3 -m pip install --no-build-isolation ./python

The package carries the built library (TAVIX_BUILD_DIR, default
build/default), copies of the headers whose figures the package reads, and
the project's version figure from the top-level CMakeLists.txt.
"""

import os
import shutil
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import package_parts as parts  # noqa: E402


class BuildWithLibrary(build_py):
    """The package's modules, plus the library, the headers and the version
    figure as the installed package needs them."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, parts.NAME)
        shutil.copyfile(parts.built_library(),
                        os.path.join(target, parts.LIBRARY))
        for header in parts.HEADERS:
            shutil.copyfile(os.path.join(parts.ROOT, "include", header),
                            os.path.join(target, header))
        with open(os.path.join(target, "_version.py"), "w",
                  encoding="utf-8") as f:
            f.write(parts.version_module(parts.project_version()))


class BinaryDistribution(Distribution):
    """The wheel holds a native library: it is for one platform."""

    def has_ext_modules(self):
        return True


setup(
    name=parts.NAME,
    version=parts.project_version(),
    description=parts.SUMMARY,
    license=parts.LICENSE,
    classifiers=list(parts.CLASSIFIERS),
    packages=[parts.NAME],
    python_requires=parts.REQUIRES_PYTHON,
    cmdclass={"build_py": BuildWithLibrary},
    distclass=BinaryDistribution,
    zip_safe=False,
)
