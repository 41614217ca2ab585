#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, then
# builds and tests the plain build, the sanitizer builds, and every further
# suite in scripts/test.d/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# Most tests wait on a peer (a simulator, a broker, a browser) more than
# they compute: twice as many tests as processors keeps the processors busy.
test_jobs=$((jobs * 2))
for preset in default asan tsan; do
  echo "=== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$test_jobs"
done

for suite in scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  echo "=== $suite"
  bash "$suite"
done
echo "all tests passed"
