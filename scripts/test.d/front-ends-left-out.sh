#!/usr/bin/env bash
# The tool without its panel and its bridge, as on a machine without
# cpp-httplib, npm or libmosquitto: it builds, its tests and the host
# layer's pass, and --help says what was left out. Built in
# build/no-front-ends, only the targets those tests need.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/no-front-ends
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIX_WITH_PANEL=OFF -DTAVIX_WITH_BRIDGE=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tavix_cli tavix-sim \
  tavix_cli_tests tavix_host_tests
help=$("$dir/tools/cli/tavix" --help)
for name in panel bridge; do
  if ! grep -q "Left out of this build: .*$name (needs" <<<"$help"; then
    echo "front-ends-left-out: --help does not say $name is left out" >&2
    exit 1
  fi
done
ctest --test-dir "$dir" -L '^(cli|host)$' -j "$(nproc)" --output-on-failure
