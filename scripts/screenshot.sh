#!/usr/bin/env bash
# Makes docs/screenshot.png and docs/ppu-view.png from the running program: starts scripts/run.sh [ROM]
# on a private Xvfb server, presses Space to run the console, waits a few seconds and takes a shot of
# the window; then holds Right on controller 1 for a second (the demo ROM scrolls), opens the PPU view
# with V and takes a shot of that window.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshot.png"
ppu_out="$root/docs/ppu-view.png"
[ $# -eq 0 ] || set -- "$(realpath -- "$1")"

"$root/scripts/install-deps.sh"

tmp=$(mktemp -d)
server=""
app=""
cleanup() {
    [ -z "$app" ] || kill "$app" 2>/dev/null || true
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# The first display from :90 up that no live server holds; it is ours once its lock file names our
# Xvfb and a client can connect.
display=""
for n in $(seq 90 189); do
    lock=/tmp/.X$n-lock
    if [ -e "$lock" ] && kill -0 "$(tr -d ' ' <"$lock")" 2>/dev/null; then
        continue
    fi
    Xvfb ":$n" -nolisten tcp -noreset -screen 0 1280x1024x24 2>/dev/null &
    server=$!
    for _ in $(seq 100); do
        kill -0 "$server" 2>/dev/null || break
        if [ "$(tr -d ' ' <"$lock" 2>/dev/null)" = "$server" ] &&
            DISPLAY=":$n" xdotool getdisplaygeometry >/dev/null 2>&1; then
            display=":$n"
            break
        fi
        sleep 0.1
    done
    [ -z "$display" ] || break
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
done
[ -n "$display" ] || {
    echo "could not start Xvfb" >&2
    exit 1
}
export DISPLAY=$display

"$root/scripts/run.sh" "$@" &
app=$!
window=$(timeout 900 xdotool search --sync --onlyvisible --name '^NES emulator$' | head -n 1)
sleep 1
xdotool key --window "$window" space
sleep 3
mkdir -p "$(dirname "$out")"
import -window "$window" "png24:$out"
echo "wrote $out"

# The controller follows the keyboard while the window has the focus, which it has from the start.
xdotool keydown Right
sleep 1
xdotool keyup Right
xdotool key --window "$window" v
ppu=$(timeout 60 xdotool search --sync --onlyvisible --name '^NES emulator: PPU$' | head -n 1)
sleep 1
import -window "$ppu" "png24:$ppu_out"
echo "wrote $ppu_out"
