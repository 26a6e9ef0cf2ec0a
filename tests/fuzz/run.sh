#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them for a bounded time.
#
#   tests/fuzz/run.sh [parser|handler|pipeline|all] [SECONDS] [more libFuzzer options...]
#
# Defaults: all targets, 60 s each. The targets are built through a main build directory
# (which generates config.h and builds them with clang into <build>/fuzz, target
# autologin_fuzz). The grown corpus is kept in <build>/fuzz/corpus/<target>, so a later
# session goes on from there; the committed seeds are only ever copied.
# Environment:
#   FUZZ_BUILD_DIR       main build directory (default: <repo>/build-fuzz)
#   FUZZ_SKIP_BUILD=1    use the binaries already built (the CTest runs)
#   FUZZ_FRESH_CORPUS=1  start from a temporary copy of the seeds (the CTest runs)
# Exit status: 0 when no target reported anything; otherwise 1, with the reproducer under
# <build>/fuzz/artifacts/ (replay it with: <build>/fuzz/<target>_fuzzer <file>).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
which=${1:-all}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))

case $which in
    all) targets=(parser handler pipeline) ;;
    parser | handler | pipeline) targets=("$which") ;;
    *)
        echo "usage: $0 [parser|handler|pipeline|all] [SECONDS] [libFuzzer options...]" >&2
        exit 2
        ;;
esac

if [[ ${FUZZ_SKIP_BUILD:-0} != 1 ]]; then
    if ! command -v clang++-14 >/dev/null && ! command -v clang++ >/dev/null; then
        echo "run.sh: clang++ not found; install it with: apt-get install -y clang libclang-rt-14-dev" >&2
        exit 1
    fi
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)" --target autologin_fuzz >/dev/null
fi
fuzz=$build/fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$fuzz/artifacts"

failed=0
for target in "${targets[@]}"; do
    binary=$fuzz/${target}_fuzzer
    if [[ ! -x $binary ]]; then
        echo "run.sh: $binary is missing (is clang installed? see the cmake warning)" >&2
        failed=1
        continue
    fi
    if [[ ${FUZZ_FRESH_CORPUS:-0} == 1 ]]; then
        corpus=$work/corpus-$target
    else
        corpus=$fuzz/corpus/$target
    fi
    mkdir -p "$corpus"
    for seed in "$here/corpus/$target/"*; do
        [[ -e $corpus/${seed##*/} ]] || cp "$seed" "$corpus/"
    done

    log=$work/$target.log
    status=0
    "$binary" "$corpus" -dict="$here/autologin.dict" -max_total_time="$seconds" \
        -rss_limit_mb=1024 -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$fuzz/artifacts/$target-" "$@" >"$log" 2>&1 || status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    if [[ $status -eq 0 ]]; then
        echo "$target: ok, ${runs:-?} runs in ${seconds} s, ${rate:-?} exec/s, $coverage," \
            "corpus $(ls "$corpus" | wc -l) files, peak RSS ${rss:-?} MB"
    else
        failed=1
        echo "$target: FAILED (exit status $status); libFuzzer's report:" >&2
        grep -v '^#[0-9]' "$log" | tail -n 60 >&2
    fi
done
exit $failed
