#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and runs them on one core, then prints the peak memory of a
# headless 10,000-frame run. Extra arguments go to nes-bench (e.g. --benchmark_filter=Frames).
# BUILD_DIR chooses the build tree (default build-release), CPU the core to pin to (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
core=${CPU:-2}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNES_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 >/dev/null

pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")

"${pin[@]}" "$build/bench/nes-bench" "$@"

# Peak memory: the headless runner of the tools when the build has one, else the benchmarks' own.
roms=$(sed -n 's/^NES_TEST_ROMS_DIR:PATH=//p' "$build/CMakeCache.txt")
runner=("$build/bench/nes-bench-run")
if [ -x "$build/tools/nes-run" ] && "$build/tools/nes-run" --help 2>&1 | grep -q -- '--frames'; then
    runner=("$build/tools/nes-run" --frames)
    runner_args() { echo "10000 $1"; }
else
    runner_args() { echo "$1 10000"; }
fi
for rom in "$roms/nestest.nes" --picture; do
    [ "$rom" = --picture ] && [ "${runner[0]}" != "$build/bench/nes-bench-run" ] && continue
    # shellcheck disable=SC2046
    peak=$(/usr/bin/time -v "${pin[@]}" "${runner[@]}" $(runner_args "$rom") 2>&1 >/dev/null |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak memory, 10000 frames headless, $(basename -- "$rom"): ${peak} KB ($((peak / 1024)) MB)"
done
