#!/usr/bin/env bash
# Fuzzes the command exchange on the scripted fake for a bounded time
# (TAVIX_FUZZ_SECONDS, 60 by default), built with clang, libFuzzer, ASan and
# UBSan in build/fuzz. Starts from the seeds in fuzz/corpus; what it finds on
# the way stays in build/fuzz, and a failing input is left there as crash-*.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${TAVIX_FUZZ_SECONDS:-60}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ missing (scripts/apt/bench.txt)" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=build/fuzz/corpus
mkdir -p "$work"
build/fuzz/fuzz/tavix_fuzz_exchange -max_total_time="$seconds" \
  -print_final_stats=1 -artifact_prefix=build/fuzz/ "$work" fuzz/corpus
