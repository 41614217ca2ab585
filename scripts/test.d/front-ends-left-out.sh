#!/usr/bin/env bash
# The tool without its front ends, as on a machine without cpp-httplib,
# npm, libmosquitto, HDF5 or libmodbus: it builds, its tests and the host
# layer's pass, --help says what was left out, and the log writes CSV
# only. Kept cheap for a 2-core machine: built in build/no-front-ends with
# no build type (neither optimised nor with debug information, no
# sanitizer), only the targets those tests need.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/no-front-ends
# PkgConfig off leaves out the front ends found through it (the panel's
# cpp-httplib, the bridge's libmosquitto, the Modbus server's libmodbus).
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DTAVIX_WITH_PANEL=OFF -DTAVIX_WITH_BRIDGE=OFF -DTAVIX_WITH_MODBUS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_HDF5=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavix_cli tavix-sim \
  tavix_cli_tests tavix_host_tests
help=$("$dir/tools/cli/tavix" --help)
for name in panel bridge modbus; do
  if ! grep -q "Left out of this build: .*$name (needs" <<<"$help"; then
    echo "front-ends-left-out: --help does not say $name is left out" >&2
    exit 1
  fi
done
# Without HDF5 the log is there, writing CSV only, and says so.
if grep -q "Left out of this build: .*log (needs" <<<"$help" ||
   ! "$dir/tools/cli/tavix" log --help | grep -q "no hdf5: this build has no HDF5"; then
  echo "front-ends-left-out: the log is not there as a CSV-only log" >&2
  exit 1
fi
# The demo's dependency check reads no build: the presets run it.
ctest --test-dir "$dir" -L '^(cli|host)$' -E '^cli\.demo_dependencies$' \
  -j "$(nproc)" --output-on-failure
