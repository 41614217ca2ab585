#!/usr/bin/env bash
# Runs the resource tests (1000 opens and closes, 20 searches over 63
# ports) once under valgrind: any leak or memory error fails the suite.
# Builds without sanitizers in build/valgrind.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build/valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVIX_SANITIZED=OFF >/dev/null
cmake --build build/valgrind --target tavix_fault_tests -j "$(nproc)"
valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --errors-for-leak-kinds=definite,indirect,possible --track-fds=yes \
  build/valgrind/tests/fault/tavix_fault_tests --gtest_filter='ResourcesTest.*'
