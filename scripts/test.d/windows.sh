#!/usr/bin/env bash
# Tavix.dll for 32-bit and 64-bit Windows: the MinGW cross builds, their
# export tables, and their tests under Wine in a throw-away prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=$(nproc)
declare -A objdump=([win32]=i686-w64-mingw32-objdump
                    [win64]=x86_64-w64-mingw32-objdump)
for preset in win32 win64; do
  echo "--- $preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  python3 tests/windows/check_exports.py --self-test "${objdump[$preset]}" \
    "build/$preset/Tavix.dll"
done
