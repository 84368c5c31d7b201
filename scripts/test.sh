#!/usr/bin/env bash
# Builds everything and runs every test, then builds the fuzz targets with
# clang and sanitizers in a second build directory and runs each for a short,
# fixed number of runs (a crash fails).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DFROSTMERE_FUZZ=ON
cmake --build build-fuzz --target fuzz_all --parallel "$(nproc)"
ctest --test-dir build-fuzz -L fuzz --output-on-failure --parallel "$(nproc)" --timeout 600
