#!/usr/bin/env bash
# The bridge's Node-RED flow (examples/node-red-bridge-flow.json) in
# Node-RED (the pinned install of tools/modbus/tests/node_red, npm ci)
# against a real Mosquitto and tavix bridge on tavix-sim, the default
# build's.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset default >/dev/null
cmake --build --preset default --target tavix_cli tavix-sim -j "$(nproc)"
# Installed again only when the lock file is newer than the install.
(cd tools/modbus/tests/node_red &&
  if [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --omit=optional --no-audit --no-fund --loglevel=error
  fi)

export TAVIX_CLI=$PWD/build/default/tools/cli/tavix
export TAVIX_SIM=$PWD/build/default/tools/sim/tavix-sim
export PYTHONPATH=$PWD/python/tests:$PWD/tools/bridge/tests
export PYTHONDONTWRITEBYTECODE=1
cd tools/bridge/tests
/usr/bin/python3 -m unittest -v test_node_red </dev/null
