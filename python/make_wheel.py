#!/usr/bin/env python3
"""Makes the wheel tavix-<version>-py3-none-<platform>.whl: the package's
modules, the built library, the headers it reads and its metadata, with
the standard library alone (a wheel is a zip file with a dist-info folder),
so neither setuptools nor wheel is needed to make it or to install it.

    python3 python/make_wheel.py [--build-dir DIR] [--out DIR]

The package is for any Python 3 (it loads the library through ctypes) on
the platform the library was built for; the platform tag is this
interpreter's (linux_x86_64 on 64-bit x86 Linux). The wheel is the same
bytes for the same inputs: entries sorted, with fixed times.
"""

import argparse
import base64
import hashlib
import os
import sys
import sysconfig
import zipfile

import package_parts as parts

HERE = os.path.dirname(os.path.abspath(__file__))
# Zip entries carry no time of their own: the earliest a zip file holds.
_ENTRY_TIME = (1980, 1, 1, 0, 0, 0)


def platform_tag():
    """The wheel tag of the platform, as pip compares it."""
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def package_files(build_dir, version):
    """(name in the wheel, bytes, executable) of the package's files."""
    package = os.path.join(HERE, parts.NAME)
    files = []
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") and name != "_version.py":
            with open(os.path.join(package, name), "rb") as f:
                files.append((name, f.read(), False))
    files.append(("_version.py", parts.version_module(version).encode(), False))
    for header in parts.HEADERS:
        with open(os.path.join(parts.ROOT, "include", header), "rb") as f:
            files.append((header, f.read(), False))
    # The file itself, not the link the build made to it.
    with open(os.path.realpath(parts.built_library(build_dir)), "rb") as f:
        files.append((parts.LIBRARY, f.read(), True))
    return [("%s/%s" % (parts.NAME, name), data, executable)
            for name, data, executable in sorted(files)]


def metadata(version):
    lines = ["Metadata-Version: 2.1", "Name: " + parts.NAME,
             "Version: " + version, "Summary: " + parts.SUMMARY,
             "License: " + parts.LICENSE]
    lines += ["Classifier: " + c for c in parts.CLASSIFIERS]
    lines += ["Requires-Python: " + parts.REQUIRES_PYTHON]
    return ("\n".join(lines) + "\n").encode()


def wheel_info(tag):
    # Root-Is-Purelib false: the library is native, the package goes to the
    # platform's folder.
    return ("Wheel-Version: 1.0\nGenerator: tavix make_wheel.py\n"
            "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
    return "%s,sha256=%s,%d" % (name, digest.rstrip(b"=").decode(), len(data))


def make_wheel(build_dir, out_dir):
    version = parts.project_version()
    tag = "py3-none-" + platform_tag()
    dist_info = "%s-%s.dist-info" % (parts.NAME, version)
    with open(os.path.join(parts.ROOT, "LICENSE"), "rb") as f:
        licence = f.read()
    entries = package_files(build_dir, version) + [
        (dist_info + "/LICENSE", licence, False),
        (dist_info + "/METADATA", metadata(version), False),
        (dist_info + "/WHEEL", wheel_info(tag), False),
    ]
    record_name = dist_info + "/RECORD"
    record = "".join(record_line(n, d) + "\n" for n, d, _ in entries)
    record += record_name + ",,\n"
    entries.append((record_name, record.encode(), False))

    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "%s-%s-%s.whl" % (parts.NAME, version, tag))
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data, executable in entries:
            entry = zipfile.ZipInfo(name, _ENTRY_TIME)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            wheel.writestr(entry, data)
    os.replace(path + ".part", path)
    return path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", help="the build with the library "
                        "(default: TAVIX_BUILD_DIR, else build/default)")
    parser.add_argument("--out", default=os.path.join(parts.ROOT, "build",
                                                      "wheel"),
                        help="folder for the wheel (default: build/wheel)")
    args = parser.parse_args(argv[1:])
    print(make_wheel(args.build_dir, args.out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
