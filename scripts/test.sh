#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, then
# builds and tests the plain build, the sanitizer builds, and every further
# suite in scripts/test.d/. Ends with the time each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage starts with "=== name"; the summary is printed however the
# suite ends, so a failed run still says where its time went.
stage=""
stage_start=$SECONDS
times=()
end_stage() {
  if [ -n "$stage" ]; then
    times+=("$(printf '%6d s  %s' $((SECONDS - stage_start)) "$stage")")
  fi
  stage=""
}
begin_stage() {
  end_stage
  stage=$1
  stage_start=$SECONDS
  echo "=== $stage"
}
summary() {
  end_stage
  echo "=== time per stage"
  printf '%s\n' "${times[@]}"
  printf '%6d s  in all\n' "$SECONDS"
}
trap summary EXIT

begin_stage install-deps
scripts/install-deps.sh

jobs=$(nproc)
# Most tests wait on a peer (a simulator, a broker, a browser) more than
# they compute: twice as many tests as processors keeps the processors busy.
test_jobs=$((jobs * 2))
for preset in default asan tsan; do
  begin_stage "$preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  begin_stage "$preset: tests"
  ctest --preset "$preset" -j "$test_jobs"
done

for suite in scripts/test.d/*.sh; do
  [ -e "$suite" ] || continue
  begin_stage "$suite"
  bash "$suite"
done
end_stage
echo "all tests passed"
