#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs the whole set: micro-benchmarks, whole runs
# of generated suites beside GoogleTest, instruction counts, and load figures. Prints one table and
# writes build/bench/results.json (and results.md).
#
#   bench/run.sh                 the full set (about six minutes on a quiet 15-core machine)
#   bench/run.sh --quick         small sizes and few repetitions, to try the set out
#   bench/run.sh [options]       any option of bench/run_bench.py (--cpu N, --sizes ..., --only ...)
#
# Pin to a quiet processor (--cpu N, default the last of those the run was given, as by taskset -c):
# wall times on a busy machine drift.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZTSUITE_BENCH_BUILD:-build/bench}
jobs=${ZTSUITE_BENCH_JOBS:-8}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZTSUITE_BENCH=ON -DZTSUITE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target ztsuite_cli zt_microbench zt_loadbench bench_tests \
    bench_gtest_registered bench_gtest_generated zt_peakrss bench_catch2 bench_doctest

args=()
if [ "${1:-}" = --quick ]; then
    shift
    args=(--sizes 1000,10000 --reps 3 --micro-reps 1 --micro-time 0.05 --load-mb 1 --flat-steps 10000 --nested-groups 5000,10000 --memory-steps 100000 --user-nodes 10000 --upload-steps 10000 --history-steps 100000 --unit-steps 10000)
fi
exec python3 bench/run_bench.py --bin "$build/bin" --suites "$build/bench/suites" --work "$build/bench/work" \
    --out "$build/results.json" "${args[@]}" "$@"
