#!/usr/bin/env bash
# Makes the Debian package from a build folder (default build/, as scripts/test.sh leaves it) and checks
# it: its name and layout, stripped programs, the dependencies dpkg-shlibdeps found; then, unpacked into
# a temporary folder, each program's --version, nes-run on the installed demo ROM, the window program
# started as the desktop entry starts it, each man page rendered, the desktop entry, the AppStream
# metadata and the bash completion validated; and lintian on the package, failing on any error or
# warning.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath "${1:-build}")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/nes-emulator_${version}_$(dpkg --print-architecture).deb"
programs=(nes-emulator nes-debug nes-run nes-trace)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "package-check: $*" >&2
    exit 1
}

rm -f "$deb"
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log" >&2
    fail "cpack failed"
}
[ -f "$deb" ] || fail "cpack made no $deb"
echo "package-check: $(basename "$deb")"

# Every file under /usr, the programs stripped, the libraries' packages among the dependencies.
outside=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v -e '^\./$' -e '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsfml-graphics libedit2 libfreetype6 libc6 fonts-liberation; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root="$tmp/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"
for p in "${programs[@]}"; do
    file -b "$usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file -b "$usr/bin/$p")"
    out=$("$usr/bin/$p" --version) || fail "$p --version failed"
    [[ $out == *"$version"* ]] || fail "$p --version printed \"$out\", not the version $version"
done
for f in copyright changelog.gz README.md LICENSE; do
    [ -f "$usr/share/doc/nes-emulator/$f" ] || fail "no /usr/share/doc/nes-emulator/$f"
done

# tests/roms/demo.s writes its title at row 13 of name table 0 during start-up.
demo="$usr/share/nes-emulator/demo.nes"
"$usr/bin/nes-run" "$demo" --frames 60 --text --expect-text 'NES EMULATOR' >"$tmp/run.txt" 2>&1 ||
    fail "nes-run on the installed demo ROM: $(cat "$tmp/run.txt")"

# The desktop entry's command (with no file: started from the menu) in an empty folder, for a few
# seconds on a private X server: it loads the demo ROM and the font, and reports no failure.
entry="$usr/share/applications/nes-emulator.desktop"
read -r -a command <<<"$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %f//')"
mkdir "$tmp/empty"
(cd "$tmp/empty" && timeout 3 xvfb-run -a "$usr/bin/${command[0]}" "${command[@]:1}" >/dev/null 2>"$tmp/window.txt") ||
    [ $? -eq 124 ] || fail "the desktop entry's command failed: $(cat "$tmp/window.txt")"
! grep -q Failed "$tmp/window.txt" || fail "the desktop entry's command: $(cat "$tmp/window.txt")"

# Each man page renders without a warning.
for p in "${programs[@]}"; do
    page="$usr/share/man/man1/$p.1.gz"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed"
    [ -z "$warnings" ] || fail "man -l $page: $warnings"
done

desktop=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $desktop"
if grep -v ': hint: ' <<<"$desktop" | grep -q .; then fail "desktop-file-validate: $desktop"; fi
appstreamcli validate --no-net --pedantic "$usr"/share/metainfo/*.metainfo.xml >"$tmp/appstream.txt" ||
    fail "appstreamcli validate: $(cat "$tmp/appstream.txt")"

# The completion offers nes-run's options from its --help.
completion=$(PATH="$usr/bin:$PATH" bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(nes-run --fra); COMP_CWORD=1; COMP_LINE="nes-run --fra"; COMP_POINT=${#COMP_LINE}
    _nes_emulator_programs nes-run --fra nes-run
    printf "%s\n" "${COMPREPLY[@]}"' _ "$usr/share/bash-completion/completions/nes-run")
[ "$completion" = "--frames" ] || fail "completing \"nes-run --fra\" gave \"$completion\""

status=0
lintian --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$tmp/lintian.txt" || true
[ $status -eq 0 ] || fail "lintian reports errors or warnings"
echo "package-check: $(basename "$deb") is good"
