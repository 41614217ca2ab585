#!/usr/bin/env bash
# Runs the resource tests (1000 opens and closes, 20 searches over 63
# ports) once under valgrind: any leak or memory error fails the suite.
# Builds without sanitizers in build/valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind -j "$(nproc)"
valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes \
  build/valgrind/tests/fault/tavix_fault_tests --gtest_filter='ResourcesTest.*'
