#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test (unit, ROM and window
# tests). With --sanitize: a clang build with AddressSanitizer and UndefinedBehaviorSanitizer that runs
# the tests without the window ones.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
"$(pwd)/scripts/install-deps.sh"
jobs=$(nproc)

if [ "$mode" = "--sanitize" ]; then
    build=build-sanitize
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
        -DNES_WERROR=ON -DNES_SANITIZE=ON -DNES_BUILD_BENCH=OFF
    cmake --build "$build" -j "$jobs"
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE 'window|soak'
else
    build=build
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNES_WERROR=ON
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
fi
