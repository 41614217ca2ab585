#!/usr/bin/env bash
# The demo installs what the tool and the simulator need and nothing else:
# no cross compilers, no Wine, no test libraries; and that is enough to
# configure and build them (a build without tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
line=$(grep -E '^scripts/install-deps.sh' "$root/scripts/demo.sh")
lists=${line#scripts/install-deps.sh}
# shellcheck disable=SC2086
packages=$("$root/scripts/install-deps.sh" --print $lists)
echo "the demo installs:" $packages
for unwanted in mingw wine gtest gmock benchmark; do
  if grep -q "$unwanted" <<<"$packages"; then
    echo "the demo would install $unwanted" >&2
    exit 1
  fi
done
for needed in cmake ninja-build libcli11-dev nlohmann-json3-dev; do
  grep -qx "$needed" <<<"$packages" || { echo "the demo lacks $needed" >&2; exit 1; }
done
# Configured as the demo does, the build needs no test package.
grep -q -- '--preset demo' "$root/scripts/demo.sh"
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
cmake --no-warn-unused-cli -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF \
  -DGTest_DIR=/nonexistent -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
echo "configured without the test packages"
