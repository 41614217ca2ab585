#!/usr/bin/env bash
# Node-RED (pinned in tools/modbus/tests/node_red/package-lock.json,
# installed with npm ci) with its Modbus nodes against tavix modbus, and
# with the bridge's flow (examples/node-red-bridge-flow.json) against a
# real Mosquitto and tavix bridge, both on tavix-sim of the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cmake --preset default >/dev/null
cmake --build --preset default --target tavix_cli tavix-sim -j "$(nproc)"
# Installed again only when the lock file is newer than the install; the
# serial port module is optional for the Modbus nodes: TCP needs none.
(cd tools/modbus/tests/node_red &&
  if [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --omit=optional --no-audit --no-fund --loglevel=error
  fi)

export TAVIX_CLI=$root/build/default/tools/cli/tavix
export TAVIX_SIM=$root/build/default/tools/sim/tavix-sim
export PYTHONDONTWRITEBYTECODE=1
# Each test from its own folder, with its harness on PYTHONPATH.
(cd tools/modbus/tests &&
  PYTHONPATH=$root/tests/support \
    /usr/bin/python3 -m unittest -v test_node_red </dev/null)
(cd tools/bridge/tests &&
  PYTHONPATH=$root/tests/support:$root/tools/bridge/tests \
    /usr/bin/python3 -m unittest -v test_node_red </dev/null)
