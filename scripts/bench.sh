#!/usr/bin/env bash
# The benchmark command: builds the library and the benchmark (Release) in
# build/bench and prints every figure side by side, with its target.
# Arguments go to the benchmark, e.g. --benchmark_repetitions=15, or
# --quick for fewer timeout runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
exec build/bench/bench/tavix_bench --benchmark_color=false "$@"
