#!/usr/bin/env bash
# Builds the test build (Debug, AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test,
# then the fuzz targets over their seeds when clang is present (scripts/fuzz.sh --seeds).
set -euo pipefail
cd "$(dirname "$0")"
# Xvfb runs the tests of what only an X server shows (the text fields' X11 keys).
JOX_WITH_X=1 bash scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJOX_SANITIZE=ON -DJOX_BUILD_BENCH=OFF >/dev/null
cmake --build build-test -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 300
cd ..
# The fuzz targets (clang only) are built and run once over their seeds, so that none stops
# compiling or starts failing on its own inputs unnoticed.
bash scripts/fuzz.sh --seeds
echo "test.sh: all tests passed"
