#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own tree and runs each for a
# while on its seeds, its saved regressions and its growing corpus.
#
# usage: run.sh [--build DIR] [--parallel] [SECONDS_PER_TARGET] [TARGET...]
#   DIR        build tree (default build/fuzz in the repository)
#   --parallel run the targets at the same time, one process each
#   TARGET     sfx inflate zipcrypto desfile (default: all)
# Exit status 1 when a target found something; the input is then in
# DIR/artifacts/<target>/ (copy it to tests/fuzz/regressions/<target>/ with a
# regression test once it is understood). The last line per target gives the
# executions and executions per second.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build="$repo/build/fuzz"
parallel=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --parallel) parallel=1; shift ;;
        *) break ;;
    esac
done
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(sfx inflate zipcrypto desfile)

cxx=$(command -v clang++ || command -v clang++-14)
cc=$(command -v clang || command -v clang-14)
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_FUZZ=ON >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$build" -j 4 "${build_targets[@]}" >/dev/null
if [ ! -d "$build/seeds" ]; then
    cmake --build "$build" -j 4 --target mksfx >/dev/null 2>&1 || true
    mksfx="$build/mksfx"
    [ -x "$mksfx" ] || mksfx=""
    bash "$here/make_seeds.sh" "$build/seeds.tmp" "$mksfx" && mv "$build/seeds.tmp" "$build/seeds"
fi

run_one() {
    local t=$1 log="$build/logs/$1.log" rc=0
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs" "$here/regressions/$t"
    # -timeout: an input that runs this long is a hang. -max_len bounds what a
    # deflated input can make the program write.
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" "$build/seeds/$t" "$here/regressions/$t" >"$log" 2>&1 || rc=$?
    local execs rate
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    echo "fuzz_$t: ${execs:-?} executions, ${rate:-?}/s, exit $rc (log $log)"
    if [ $rc -ne 0 ]; then
        grep -E "ERROR|SUMMARY|path guard|fuzz_[a-z]+:|Test unit written" "$log" | head -20 || true
    fi
    return $rc
}

status=0
if [ $parallel = 1 ]; then
    pids=()
    for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || status=1; done
else
    for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
