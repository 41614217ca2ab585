#!/usr/bin/env bash
# The benchmark command: builds the library, the benchmark, the tool and the
# simulator (Release) in build/bench and prints every figure side by side,
# with its target; then the bridge's figures (bench/bridge_bench.py), the
# Modbus server's (bench/modbus_bench.py), the SCPI server's
# (bench/scpi_bench.py), the logger's (bench/log_bench.py)
# and the panel's (bench/panel_bench.mjs: the tool, the simulator and the
# page in headless Chromium, about two minutes; bench/panel_catchup_bench.py:
# its memory under readers far behind).
# Arguments go to the benchmark, e.g. --benchmark_repetitions=15, or
# --quick for fewer timeout runs; --no-panel leaves the panel out;
# --reconnect runs the device service's reconnection figures alone
# (bench/reconnect_bench.cpp, about three minutes); --panel-only runs the
# panel's figures alone (about four minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
panel=1
reconnect_only=0
others=1
args=()
for a in "$@"; do
  case "$a" in
    --no-panel) panel=0 ;;
    --reconnect) reconnect_only=1 ;;
    --panel-only) others=0 ;;
    *) args+=("$a") ;;
  esac
done
targets=(tavix_cli tavix-sim tavix_sweep_rate)
[ "$others" -eq 0 ] ||
  targets+=(tavix_bench tavix_modbus_load tavix_scpi_load tavix_alarm_bench
    tavix_metrics_bench
    tavix_log_size_bench)
[ "$others" -eq 0 ] && [ "$reconnect_only" -eq 0 ] ||
  targets+=(tavix_reconnect_bench)
cmake --preset bench >/dev/null
cmake --build --preset bench --target "${targets[@]}" -j "$(nproc)"
if [ "$reconnect_only" -eq 1 ]; then
  exec build/bench/bench/tavix_reconnect_bench
fi
if [ "$others" -eq 1 ]; then
  build/bench/bench/tavix_bench --benchmark_color=false "${args[@]}"
  # Reopening a device that was unplugged, 1000 cycles, the model's cost.
  build/bench/bench/tavix_reconnect_bench
  # What a log takes on disk per row, CSV and HDF5, under a second.
  build/bench/bench/tavix_log_size_bench
  # The sampling rate with 32 alarms against none, about a minute.
  build/bench/bench/tavix_alarm_bench
  # A Prometheus scrape every second against none, about a minute.
  build/bench/bench/tavix_metrics_bench
  # The bridge's figures, with a local Mosquitto broker (Debian's python3
  # has paho-mqtt).
  /usr/bin/python3 bench/bridge_bench.py build/bench
  # The Modbus server's figures, loaded by libmodbus clients.
  /usr/bin/python3 bench/modbus_bench.py build/bench
  # From a loss of control to the output at its safe value (Modbus,
  # SIGTERM, the broker killed, a lease run out), about two minutes.
  /usr/bin/python3 bench/safe_bench.py build/bench
  # The SCPI server's figures against the library alone on the same
  # simulator, about half a minute.
  /usr/bin/python3 bench/scpi_bench.py build/bench
  # The logger's figures (h5py reads its HDF5 files), about six minutes.
  /usr/bin/python3 bench/log_bench.py build/bench
fi
[ "$panel" -eq 1 ] || exit 0

(cd tools/panel/tests && npm ci --no-audit --no-fund --loglevel=error)
TAVIX_CLI=$PWD/build/bench/tools/cli/tavix \
TAVIX_SIM=$PWD/build/bench/tools/sim/tavix-sim \
TAVIX_SWEEP_RATE=$PWD/build/bench/bench/tavix_sweep_rate \
  node bench/panel_bench.mjs </dev/null
# Four devices on the page of all devices; eight streams on one device.
TAVIX_CLI=$PWD/build/bench/tools/cli/tavix \
TAVIX_SIM=$PWD/build/bench/tools/sim/tavix-sim \
TAVIX_SWEEP_RATE=$PWD/build/bench/bench/tavix_sweep_rate \
  node bench/panel_stream_bench.mjs </dev/null
# The panel's memory while 16 streams catch up from sequence number 0 on a
# device of 64 inputs, and after they closed.
/usr/bin/python3 bench/panel_catchup_bench.py build/bench
