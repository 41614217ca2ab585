#!/usr/bin/env bash
# The panel's page in Debian's headless Chromium, driven by puppeteer-core
# (pinned in tools/panel/tests/package-lock.json, installed with npm ci), against
# tavix-sim and the tavix tool of the default build.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset default >/dev/null
cmake --build --preset default --target tavix_cli tavix-sim -j "$(nproc)"
(cd tools/panel/tests && npm ci --no-audit --no-fund --loglevel=error)

export TAVIX_CLI=$PWD/build/default/tools/cli/tavix
export TAVIX_SIM=$PWD/build/default/tools/sim/tavix-sim
cd tools/panel/tests
node --test browser_test.mjs </dev/null
