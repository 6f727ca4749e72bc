#!/usr/bin/env bash
# Instructions executed per emulated frame under callgrind: a headless run of FRAMES frames (default 60)
# of nestest's menu, minus a run of 0 frames (loading and start-up), divided by FRAMES; with the default
# runner both for frames run the fast way and for frames ticked (--tick). Arguments after FRAMES go to the
# runner. BUILD_DIR chooses the build tree (default build-release), ROM overrides the
# image, and RUNNER the program (default nes-bench-run; nes-bench-debug-run runs the frames through the
# debugger, with --watch HEX or --plain).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-release}
frames=${1:-60}
shift || true
extra=("$@")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNES_BUILD_BENCH=ON >/dev/null
runner=${RUNNER:-nes-bench-run}
cmake --build "$build" -j8 --target "$runner" >/dev/null
rom=${ROM:-$(sed -n 's/^NES_TEST_ROMS_DIR:PATH=//p' "$build/CMakeCache.txt")/nestest.nes}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The instructions callgrind counts in a run of $1 frames, with the extra arguments and then $2 ("" or
# --tick); the profile is kept as callgrind.$1$2.
collected() {
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$1${2:-}" \
        "$build/bench/$runner" "$rom" "$1" "${extra[@]}" ${2:+"$2"} 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p'
}
base=$(collected 0)
run=$(collected "$frames")
echo "callgrind: $(basename -- "$rom"), $frames frames: $run instructions, start-up $base"
echo "instructions per emulated frame: $(((run - base) / frames))"
cp "$out/callgrind.$frames" "$build/callgrind.out"
echo "profile of the $frames-frame run: callgrind_annotate $build/callgrind.out"
if [ "$runner" = nes-bench-run ]; then
    ticked=$(collected "$frames" --tick)
    echo "instructions per emulated frame, ticked: $(((ticked - base) / frames))"
    cp "$out/callgrind.$frames--tick" "$build/callgrind-ticked.out"
    echo "profile of the ticked run: callgrind_annotate $build/callgrind-ticked.out"
fi
