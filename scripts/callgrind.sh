#!/usr/bin/env bash
# Instructions executed per emulated frame under callgrind: a headless run of FRAMES frames (default 60)
# of nestest's menu, minus a run of 0 frames (loading and start-up), divided by FRAMES; for frames run the
# fast way (runFrame) and one master tick at a time (tickFrame).
# BUILD_DIR chooses the build tree (default build-release); ROM overrides the image.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
frames=${1:-60}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNES_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target nes-bench-run >/dev/null
rom=${ROM:-$(sed -n 's/^NES_TEST_ROMS_DIR:PATH=//p' "$build/CMakeCache.txt")/nestest.nes}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The instructions callgrind counts in a run of $1 frames (more arguments go to nes-bench-run).
collected() {
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$1${2:-}" \
        "$build/bench/nes-bench-run" "$rom" "$@" 2>&1 >/dev/null | sed -n 's/.*Collected : //p'
}
base=$(collected 0)
run=$(collected "$frames")
ticked=$(collected "$frames" --tick)
echo "callgrind: $(basename -- "$rom"), $frames frames: $run instructions (ticked $ticked), start-up $base"
echo "instructions per emulated frame: $(((run - base) / frames))"
echo "instructions per emulated frame, ticked: $(((ticked - base) / frames))"
cp "$out/callgrind.$frames" "$build/callgrind.out"
cp "$out/callgrind.$frames--tick" "$build/callgrind-ticked.out"
echo "profiles of the $frames-frame runs: callgrind_annotate $build/callgrind.out (or callgrind-ticked.out)"
