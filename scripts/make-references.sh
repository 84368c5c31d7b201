#!/usr/bin/env bash
# Makes the references of the tour test again from the program as it is now:
# a picture of each shot and the loudness envelope of the sound, in
# tests/App_tour/references/. Builds the program and the test, runs the tour
# twice (both runs must take the same shots), and writes the references. For
# each shot that changed, build/tests/App_tour/tour-differences/ gets the old
# and the new picture (old-NN.png, new-NN.png) and their difference
# (changed-NN.png: four times brighter, the region that changed most in red).
# Look at them before committing the new references.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFROSTMERE_FUZZ_SEEDS=OFF
fi
cmake --build build --target frostmere test_App_tour
rm -rf build/tests/App_tour/tour-differences
FROSTMERE_TOUR_MAKE_REFERENCES=1 build/tests/App_tour/test_App_tour
if [ -n "$(ls -A build/tests/App_tour/tour-differences 2>/dev/null)" ]; then
  echo "The changed shots, old and new, and their differences: build/tests/App_tour/tour-differences/"
fi
git status --short tests/App_tour/references
