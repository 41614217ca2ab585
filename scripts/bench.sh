#!/usr/bin/env bash
# The benchmark command: builds the library and the benchmark (Release) in
# build/bench and prints every figure side by side, with its target.
# Arguments go to the benchmark, e.g. --benchmark_repetitions=15, or
# --quick for fewer timeout runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DTAVIX_SANITIZED=OFF >/dev/null
cmake --build build/bench --target tavix_bench -j "$(nproc)"
exec build/bench/bench/tavix_bench --benchmark_color=false "$@"
