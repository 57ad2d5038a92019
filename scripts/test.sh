#!/usr/bin/env bash
# Builds and runs every test twice: a plain build and an AddressSanitizer + UBSan build.
# Fails on any test failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for cfg in plain sanitize; do
    dir=build/$cfg
    flags=(-DZTSUITE_WERROR=ON -DZTSUITE_BENCH=OFF)
    if [ "$cfg" = sanitize ]; then
        flags+=(-DZTSUITE_SANITIZE=ON)
    fi
    echo "== $cfg build"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "== $cfg tests"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done
