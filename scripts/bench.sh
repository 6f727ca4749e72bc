#!/usr/bin/env bash
# Builds the benchmarks in a Release tree and runs them on one core, then prints the peak memory of a
# headless 10,000-frame run. Extra arguments go to nes-bench (e.g. --benchmark_filter=Frames); nes-bench-reverse
# runs after it.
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
# The history's cost and the reverse runs' speed (docs/performance.md, "Going backwards").
"${pin[@]}" "$build/bench/nes-bench-reverse"

# Peak memory of a headless 10,000-frame run of nestest and of the assembled picture ROM: through nes-run
# when the build has it, else through the benchmarks' own runner.
roms=$(sed -n 's/^NES_TEST_ROMS_DIR:PATH=//p' "$build/CMakeCache.txt")
report=$(mktemp)
trap 'rm -f "$report"' EXIT
for rom in "$roms/nestest.nes" "$build/tests/roms/picture.nes"; do
    if [ -x "$build/tools/nes-run" ]; then
        run=("$build/tools/nes-run" "$rom" --frames 10000)
    else
        run=("$build/bench/nes-bench-run" "$rom" 10000)
    fi
    if ! /usr/bin/time -v -o "$report" "${pin[@]}" "${run[@]}" >/dev/null; then
        echo "peak memory: ${run[*]} failed" >&2
        continue
    fi
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
    echo "peak memory, $(basename -- "${run[0]}") $(basename -- "$rom"), 10000 frames: ${peak} KB"
done
