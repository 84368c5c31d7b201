#!/usr/bin/env bash
# Builds Frostmere and runs it. With a display it runs as the screensaver (any
# key or mouse button ends it); with no display it runs the testing mode
# headless and writes numbered JPEG screenshots into ./out.
# Extra arguments are passed to the program instead (e.g. /TESTINGMODE=10,1,5).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target frostmere
program="$PWD/build/app/frostmere"
mkdir -p out
cd out
if [ $# -gt 0 ]; then
  exec "$program" "$@"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program"
else
  # A headless run shows the scene at quality 3 unless told otherwise (a
  # software renderer would start at quality 1).
  FROSTMERE_GRAPHICS_QUALITY="${FROSTMERE_GRAPHICS_QUALITY:-3}" "$program" /TESTINGMODE=3,5,5
  echo "Screenshots written:"
  ls -1 "$PWD"/*.jpg
fi
