#!/usr/bin/env bash
# Builds the emulator in release mode and starts it on a ROM: our demo ROM when none is given.
# The program reads "nestest.nes" and "arial.ttf" from its working directory, so the ROM and Liberation
# Sans are copied under those names into run/ in the checkout, and the emulator is started there.
set -euo pipefail

usage() { echo "usage: scripts/run.sh [ROM]" >&2; }
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
esac
[ $# -le 1 ] || {
    usage
    exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
font=/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf
rom=$build/tests/roms/demo.nes
if [ $# -eq 1 ]; then
    [ -f "$1" ] || {
        echo "ROM not found: $1" >&2
        exit 1
    }
    rom=$(realpath -- "$1") # relative to where the script was called from
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNES_BUILD_TESTS=OFF -DNES_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

if [ ! -f "$rom" ]; then
    echo "ROM not found: $rom" >&2
    exit 1
fi

mkdir -p "$root/run"
cp -- "$rom" "$root/run/nestest.nes"
cp -- "$font" "$root/run/arial.ttf"
cd "$root/run"
exec "$build/src/nes-emulator"
