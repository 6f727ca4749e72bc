#!/usr/bin/env bash
# Builds the emulator in release mode and starts it on a ROM (our demo ROM when none is given) with
# Liberation Sans as its font. Options after the ROM go to the emulator as they are, e.g.
#   scripts/run.sh game.nes --labels game.labels --break main_loop
set -euo pipefail

usage() { echo "usage: scripts/run.sh [ROM] [nes-emulator option]..." >&2; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
font=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
rom=$build/tests/roms/demo.nes
if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then
    rom=$1 # may be one the build makes, such as build-release/tests/roms/debug.nes
    shift
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNES_BUILD_TESTS=OFF -DNES_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

if [ ! -f "$rom" ]; then
    echo "ROM not found: $rom" >&2
    exit 1
fi

exec "$build/src/nes-emulator" "$rom" --font "$font" "$@"
