#!/usr/bin/env bash
# The wheel of make_wheel.py: its RECORD matches its files, and pip alone
# installs it into a fresh virtual environment without system packages,
# setuptools or wheel, of a Python other than Debian's when the PATH has one
# (TAVIX_WHEEL_PYTHON picks one), else of Debian's. There the README's
# Python example runs against a simulated device on its own bundled library.
#
# Usage: test_wheel.sh BUILD_DIR SIMULATOR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
sim=$2
debian=/usr/bin/python3

# The first Python 3.8 or later on the PATH that is not Debian's.
python=${TAVIX_WHEEL_PYTHON:-}
if [ -z "$python" ]; then
  for candidate in $(type -ap python3 python3.8 python3.9 python3.10 \
                       python3.11 python3.12 python3.13); do
    "$candidate" -c 'import sys; sys.exit(not (sys.version_info >= (3, 8)
      and sys.base_prefix != "/usr"))' 2>/dev/null || continue
    python=$candidate
    break
  done
fi
python=${python:-$debian}
echo "Python: $python ($("$python" -c 'import sys; print(sys.version.split()[0], sys.base_prefix)'))"

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wheel=$("$debian" "$root/python/make_wheel.py" --build-dir "$build" --out "$work/dist")
echo "wheel: ${wheel##*/}"
"$debian" - "$wheel" "$root" <<'PY'
import base64, hashlib, sys, zipfile

wheel, root = sys.argv[1], sys.argv[2]
sys.path.insert(0, root + "/python")
import package_parts

version = package_parts.project_version()
name = "tavix-%s-py3-none-linux_" % version
assert wheel.rsplit("/", 1)[1].startswith(name), wheel
with zipfile.ZipFile(wheel) as z:
    info = "tavix-%s.dist-info/" % version
    rows = [line.split(",") for line in
            z.read(info + "RECORD").decode().splitlines()]
    recorded = {path for path, _, _ in rows}
    assert recorded == set(z.namelist()), recorded ^ set(z.namelist())
    for path, digest, size in rows:
        if path == info + "RECORD":
            assert digest == size == "", (path, digest, size)
            continue
        data = z.read(path)
        want = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
        assert digest == "sha256=" + want.rstrip(b"=").decode(), path
        assert int(size) == len(data), path
    assert b"MIT" in z.read(info + "LICENSE")
    metadata = z.read(info + "METADATA").decode()
    assert "\nVersion: %s\n" % version in metadata, metadata
    assert "Tag: py3-none-" in z.read(info + "WHEEL").decode()
    assert "tavix/libtavix.so.1" in recorded, recorded
print("RECORD: %d files, every hash and size right" % (len(rows) - 1))
PY

# pip and nothing else: no system packages, no setuptools, no wheel.
"$python" -m venv "$work/venv"
venv=$work/venv/bin/python
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
"$venv" -m pip uninstall -y -q setuptools wheel >/dev/null 2>&1 || true
! "$venv" -c 'import setuptools' 2>/dev/null || { echo "setuptools left" >&2; exit 1; }
! "$venv" -c 'import wheel' 2>/dev/null || { echo "wheel left" >&2; exit 1; }
"$venv" -m pip install -q "$wheel" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; exit 1; }

# A device on COM3 in a port folder of its own.
mkdir "$work/ports"
"$sim" --link-dir "$work/ports" --port 3 --id 0x1234 --ain 0=0x8000 --pad \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
[ -s "$work/sim.out" ] || { cat "$work/sim.err"; exit 1; }

# The README's example: the first Python block of its Python section.
awk '/^## Python/ {section = 1; next} /^## / {section = 0}
     section && /^```python/ {block = 1; next}
     block && /^```/ {exit}
     block {print}' "$root/README.md" >"$work/example.py"
[ -s "$work/example.py" ] || { echo "no Python example in README.md" >&2; exit 1; }

cd "$work"
run() {
  env -u TAVIX_LIBRARY -u PYTHONPATH -u TAVIX_BUILD_DIR \
    TAVIX_PORT_DIR="$work/ports" PYTHONDONTWRITEBYTECODE=1 "$venv" "$@"
}
run example.py >"$work/example.out"
cat "$work/example.out"
grep -qx 'Info(device_id=4660, info_word=[0-9]*)' "$work/example.out" ||
  { echo "the example did not identify the device" >&2; exit 1; }
# Input code 0x8000 on the 0 V to 5 V range.
awk '$2 == "mV" && $1 > 2499 && $1 < 2501 {found = 1} END {exit !found}' \
  "$work/example.out" ||
  { echo "the example did not read analog input 0" >&2; exit 1; }

run - "$work" "$root" <<'PY'
import os
import sys

import tavix

work, root = sys.argv[1], sys.argv[2]
package = os.path.dirname(os.path.realpath(tavix.__file__))
assert package.startswith(os.path.realpath(work)), package
library = os.path.realpath(tavix.library()._name)
assert library == os.path.join(package, "libtavix.so.1"), library
assert tavix.__version__ == tavix.library_version(), tavix.__version__
print("tavix %s from the wheel in %s, on %s" % (tavix.__version__, package,
                                                 sys.version.split()[0]))
PY
