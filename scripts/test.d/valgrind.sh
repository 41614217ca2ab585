#!/usr/bin/env bash
# Runs the resource tests (1000 opens and closes, 20 searches over 63
# ports) once under valgrind: any leak or memory error fails the suite.
# On the default build, which has no sanitizer (valgrind cannot run
# sanitized code) and which the suite has built already.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset default >/dev/null
cmake --build --preset default --target tavix_fault_tests -j "$(nproc)"
valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes \
  build/default/tests/fault/tavix_fault_tests --gtest_filter='ResourcesTest.*'
