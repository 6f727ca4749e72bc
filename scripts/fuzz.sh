#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS] [TARGET...]
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each named
# TARGET (default: all of them) for SECONDS (default 60) on a copy of its seed corpus in fuzz/corpus/.
# Fails when any target finds a crash, a sanitizer report, a leak, a hang or runaway memory; the inputs
# are kept under build-fuzz/findings/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every target of fuzz/CMakeLists.txt, each with its seeds in fuzz/corpus/TARGET/.
all_targets=(fuzz_cartridge fuzz_console fuzz_labels fuzz_conditions fuzz_suite_lines fuzz_state_file
             fuzz_debug_file fuzz_dap_reader)

usage() {
    echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]   targets: ${all_targets[*]}" >&2
    exit 2
}
seconds=60
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
    seconds=$1
    shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $target "* ]] || usage
done

"$(pwd)/scripts/install-deps.sh"
build=build-fuzz
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DNES_WERROR=ON \
    -DNES_FUZZ=ON -DNES_BUILD_TESTS=OFF -DNES_BUILD_BENCH=OFF -DNES_BUILD_GUI=OFF
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    cp fuzz/corpus/"$target"/* "$corpus"/

    echo "== $target: $seconds s"
    status=0
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" || status=$?
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
        echo "== $target: FINDING (exit status $status); inputs in $findings:" >&2
        ls -l "$findings" >&2
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found problems in: ${failed[*]}" >&2
    exit 1
fi
echo "fuzzing: no findings"
