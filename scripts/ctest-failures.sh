#!/usr/bin/env bash
# Prints what failed in the last ctest run of a build directory, briefly:
# each failed test's own lines (from its "[ RUN ]" to its "[  FAILED  ]"),
# and the last lines of a test binary that failed without one (a crash, a
# time-out). A whole test binary prints thousands of lines; this is what to
# read first.
set -euo pipefail
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo "== what failed (from $log)"
awk '
  function flush_tail(   i, from) {
    from = n > 40 ? n - 40 : 0
    for (i = from; i < n; ++i) print tail[i % 40]
  }
  { tail[n % 40] = $0; ++n }
  /^[0-9]+\/[0-9]+ Testing: / { name = $3; n = 0; run = ""; shown = 0; next }
  /^Output:$/ { n = 0; next }
  /^\[ RUN      \] / { run = $0 "\n"; lines = 1; next }
  /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$/ {
    if (run != "") { printf "-- %s\n%s%s\n", name, run, $0; shown = 1 }
    run = ""; next
  }
  /^Test Failed\.|^Test time out|^Test \*\*\*/ {
    if (!shown) { printf "-- %s: its last lines\n", name; flush_tail() }
    next
  }
  run != "" && lines < 120 { run = run $0 "\n"; ++lines }
' "$log"
