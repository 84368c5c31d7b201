#!/usr/bin/env bash
# A fuzzing campaign over every libFuzzer target (or those named):
#   bash scripts/fuzz.sh [target ...]
# FUZZ_SECONDS per target (default 60), FUZZ_JOBS targets at a time (default 4).
# Builds the targets in build-fuzz (clang, address and undefined-behaviour
# sanitizers), runs each over its seeds and what earlier campaigns found, and
# prints executions, coverage, crashes and the slowest input (seconds, shown
# when one took a second or more) per target. Logs and crash inputs
# go to build-fuzz/campaign/<target>/. Exits non-zero when a target crashed
# or an input took a second or more.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-4}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DFROSTMERE_FUZZ=ON "${launcher[@]}" >/dev/null
selected=("$@")
# Only the named targets are built when some are named.
build_targets=(fuzz_all)
if [ ${#selected[@]} -gt 0 ]; then build_targets=("${selected[@]/#/fuzz_}"); fi
cmake --build "$BUILD" --target "${build_targets[@]}" --parallel "${FUZZ_BUILD_JOBS:-$JOBS}"

campaign="$BUILD/campaign"
mkdir -p "$campaign"
entries=()
while IFS='|' read -r name program seeds found maxlen dict; do
  [ -n "$name" ] || continue
  if [ ${#selected[@]} -gt 0 ] && [[ ! " ${selected[*]} " == *" $name "* ]]; then continue; fi
  entries+=("$name|$program|$seeds|$found|$maxlen|$dict")
done <"$BUILD/fuzz-targets.txt"

run_one() {
  IFS='|' read -r name program seeds found maxlen dict <<<"$1"
  local out="$campaign/$name"
  rm -rf "$out" && mkdir -p "$out" "$found"
  # A private home for each target: none of them touches the user's files.
  FROSTMERE_HOME="$(mktemp -d)" ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/fuzz/lsan.supp" "$program" -max_total_time="$SECONDS_PER_TARGET" \
    -max_len="$maxlen" -timeout=20 -report_slow_units=1 -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$out/" $dict \
    "$found" "$seeds" >"$out/log.txt" 2>&1 || true
}

running=0
for entry in "${entries[@]}"; do
  run_one "$entry" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
printf '%-22s %12s %8s %8s %8s %8s\n' target executions coverage features crashes slowest
for entry in "${entries[@]}"; do
  name=${entry%%|*}
  log="$campaign/$name/log.txt"
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1 || true)
  cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || true)
  ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -1 | grep -Eo '[0-9]+' || true)
  crashes=$(find "$campaign/$name" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  slow=$(grep -Eo 'Slowest unit: [0-9]+ s' "$log" | grep -Eo '[0-9]+' | sort -n | tail -1 || true)
  if [ "$crashes" -gt 0 ] || [ -n "$slow" ] || ! grep -q 'Done [0-9]* runs' "$log"; then status=1; fi
  printf '%-22s %12s %8s %8s %8s %8s\n' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$crashes" "${slow:--}"
done
exit $status
