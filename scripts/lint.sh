#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy (the bugprone and performance groups) on the C++ sources
# under the given folders or files (default: everything under src/ and tools/), with the
# compile commands of a build, and fails on any finding. Headers are checked through the sources that
# include them.
# BUILD_DIR chooses the build tree (default build; configured here when it has no compile_commands.json),
# JOBS the number of clang-tidy processes (default 8).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
jobs=${JOBS:-8}
[ $# -gt 0 ] || set -- src tools
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" >/dev/null

mapfile -t files < <(git ls-files -- "$@" | grep "\.cpp$")
if [ ${#files[@]} -eq 0 ]; then
    echo "lint: no C++ sources under $*" >&2
    exit 2
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! run-clang-tidy -p "$build" -quiet -j "$jobs" "${files[@]}" >"$report" 2>&1; then
    # run-clang-tidy colours its findings even into a file; each is shown once.
    sed 's/\x1b\[[0-9;]*m//g' "$report" | grep -E '(warning|error):' | sort -u >&2 || cat "$report" >&2
    echo "lint: the findings above (${#files[@]} files checked)" >&2
    exit 1
fi
echo "lint: clean (${#files[@]} files)"
