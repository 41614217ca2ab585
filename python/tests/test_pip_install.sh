#!/usr/bin/env bash
# pip installs the package with the library into a fresh virtual environment,
# offline (Debian's setuptools and wheel, no build isolation), and the
# installed package works from outside the source tree, on its own library.
#
# Usage: test_pip_install.sh BUILD_DIR SIMULATOR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
sim=$2
# Debian's interpreter, whose setuptools and wheel the environment sees.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# pip builds in the folder it is given: a copy of the parts of the tree the
# package needs, so that the source tree stays clean.
mkdir "$work/src"
cp -r "$root/python" "$root/include" "$root/CMakeLists.txt" "$work/src/"
rm -rf "$work/src/python/build" "$work/src/python"/*.egg-info

"$python" -m venv --system-site-packages "$work/venv"
PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 TAVIX_BUILD_DIR=$build \
  "$work/venv/bin/python" -m pip install --no-build-isolation --no-index \
  "$work/src/python" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }

# A device on COM3 in a port folder of its own.
mkdir "$work/ports"
"$sim" --link-dir "$work/ports" --port 3 --id 0x1234 --pad \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
[ -s "$work/sim.out" ] || { cat "$work/sim.err"; exit 1; }

cd "$work"
env -u TAVIX_LIBRARY -u PYTHONPATH TAVIX_PORT_DIR="$work/ports" \
  PYTHONDONTWRITEBYTECODE=1 "$work/venv/bin/python" - "$work" "$root" <<'PY'
import os
import sys

import tavix

work, root = sys.argv[1], sys.argv[2]
package = os.path.dirname(os.path.realpath(tavix.__file__))
assert package.startswith(os.path.realpath(work)), package
library = os.path.realpath(tavix.library()._name)
assert library == os.path.join(package, "libtavix.so.1"), library
assert not library.startswith(os.path.realpath(root)), library
assert tavix.__version__ == tavix.library_version(), tavix.__version__
with tavix.Device(3, 9600) as dev:
    assert dev.info().device_id == 0x1234
print("installed tavix %s from %s works" % (tavix.__version__, package))
PY
