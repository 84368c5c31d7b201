#!/usr/bin/env bash
# Builds the unit suites with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-sanitize and runs each suite whole, in one process; any report
# fails the run. The suites that start the whole program (App, Shell, Install)
# and the ThreadSanitizer suite are left out.
#   bash scripts/sanitize.sh [regex of suite names, e.g. "test_Utils|test_Units"]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${SANITIZE_JOBS:-$(nproc)}
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFROSTMERE_SOUND_TSAN=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
skip='^test_(App|Shell|Shell_crash|Install)$'
only="^(${1:-.*})\$"
suites=()
for name in $(ctest --test-dir "$BUILD" -N -L whole | sed -n 's/^ *Test *#[0-9]*: \(.*\)\.whole\(\.[0-9]*\)\{0,1\}$/\1/p' | sort -u); do
  if [[ $name =~ $only ]] && ! [[ $name =~ $skip ]]; then suites+=("$name"); fi
done
[ ${#suites[@]} -gt 0 ] || { echo "sanitize.sh: no suite matches" >&2; exit 2; }
cmake --build "$BUILD" --target "${suites[@]}" --parallel "$jobs"

regex="^($(IFS='|'; echo "${suites[*]}"))\\.whole(\\.[0-9]+)?\$"
# The heap tests measure glibc's own allocator, which AddressSanitizer replaces.
export GTEST_FILTER='-HugePageHeap.*:SceneLoadHeap.*'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/fuzz/lsan.supp" \
  ctest --test-dir "$BUILD" -R "$regex" --output-on-failure --parallel "$jobs" --timeout 3600
