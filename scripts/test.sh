#!/usr/bin/env bash
# Builds everything and runs every test (each test binary whole, its tests in
# one process in a shuffled order; the long suites in a few such processes),
# then builds the fuzz targets with clang and sanitizers in a second build
# directory and runs each over its seeds and for a short, fixed number of
# runs (a crash fails). With FROSTMERE_SANITIZE=1 the unit suites also run under
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/sanitize.sh).
# Each stage prints its wall and CPU seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

stage() {
  local TIMEFORMAT="== stage $1: %0R s wall, %0U s user + %0S s system CPU"
  shift
  time "$@"
}

# The fuzzing build below replays every seed, so this build needs no replay
# programs of its own.
stage configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFROSTMERE_FUZZ_SEEDS=OFF
stage build cmake --build build --parallel "$jobs"
# Each test alone (label "alone") runs the same tests once more, one process
# each: `ctest --test-dir build -L alone` when that is wanted.
stage ctest ctest --test-dir build --output-on-failure --no-label-summary --parallel "$jobs" --timeout 1500 \
  -LE alone || { status=$?; bash scripts/ctest-failures.sh build; exit "$status"; }

stage fuzz-configure cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DFROSTMERE_FUZZ=ON
stage fuzz-build cmake --build build-fuzz --target fuzz_all --parallel "$jobs"
stage fuzz-run ctest --test-dir build-fuzz -L fuzz --output-on-failure --no-label-summary --parallel "$jobs" \
  --timeout 600 || { status=$?; bash scripts/ctest-failures.sh build-fuzz; exit "$status"; }

if [ "${FROSTMERE_SANITIZE:-0}" = 1 ]; then
  stage sanitize bash scripts/sanitize.sh
fi
