#!/usr/bin/env bash
# Node-RED and its Modbus nodes (pinned in
# tools/modbus/tests/node_red/package-lock.json, installed with npm ci)
# against tavix modbus on tavix-sim, the default build's.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset default >/dev/null
cmake --build --preset default --target tavix_cli tavix-sim -j "$(nproc)"
# The serial port module is optional for the Modbus nodes: TCP needs none.
(cd tools/modbus/tests/node_red &&
  npm ci --omit=optional --no-audit --no-fund --loglevel=error)

export TAVIX_CLI=$PWD/build/default/tools/cli/tavix
export TAVIX_SIM=$PWD/build/default/tools/sim/tavix-sim
export PYTHONPATH=$PWD/python/tests PYTHONDONTWRITEBYTECODE=1
cd tools/modbus/tests
/usr/bin/python3 -m unittest -v test_node_red </dev/null
