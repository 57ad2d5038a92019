#!/usr/bin/env bash
# The benchmarks pin to the processors they were given (taskset, a CI share of the machine), never to
# one outside them:  BenchProcessorsTest.sh RUN_BENCH.PY
set -euo pipefail
bench=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Two processors this test may use itself; the benchmark is started on them alone.
read -r first second < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:2])')
args=(--bin "$tmp/no-bin" --suites "$tmp" --work "$tmp/work" --out "$tmp/out.json")

bench_on() { # CPUS [ARGS...]: the benchmark's first line; it then stops for want of built programs
    local cpus=$1
    shift
    { taskset -c "$cpus" python3 "$bench" "${args[@]}" "$@" 2>&1 || true; } | head -1
}
expect() { # WHAT GOT WANTED
    if [ "$2" != "$3" ]; then
        printf 'FAIL: %s\n  got:    %s\n  wanted: %s\n' "$1" "$2" "$3"
        exit 1
    fi
}
if [ -n "$second" ]; then
    expect "two processors given" "$(bench_on "$first,$second")" \
        "processors given: $first,$second; pinned to $second, the worker's runs to $first,$second"
    expect "--cpu the first of two" "$(bench_on "$first,$second" --cpu "$first")" \
        "processors given: $first,$second; pinned to $first, the worker's runs to $first,$second"
fi
expect "one processor given" "$(bench_on "$first")" \
    "processors given: $first; pinned to $first, the worker's runs to it too"
outside=$({ taskset -c "$first" python3 "$bench" "${args[@]}" --cpu $((first + 1)) 2>&1 || true; } | tail -1)
expect "--cpu outside what was given" "$outside" \
    "run_bench.py: error: --cpu $((first + 1)) is not among the processors this run was given ($first)"
echo "the benchmarks keep to the processors they were given"
