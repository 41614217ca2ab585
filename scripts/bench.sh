#!/usr/bin/env bash
# The benchmark command: builds the library, the benchmark, the tool and the
# simulator (Release) in build/bench and prints every figure side by side,
# with its target; then the bridge's figures (bench/bridge_bench.py).
# Arguments go to the benchmark, e.g. --benchmark_repetitions=15, or
# --quick for fewer timeout runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench --target tavix_bench tavix_cli tavix-sim -j "$(nproc)"
build/bench/bench/tavix_bench --benchmark_color=false "$@"
# The bridge's figures, with a local Mosquitto broker (Debian's python3 has
# paho-mqtt).
/usr/bin/python3 bench/bridge_bench.py build/bench
