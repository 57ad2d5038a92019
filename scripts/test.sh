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
    # The plain run optimised as users build it; the sanitizer run at -O1, where its reports stay
    # precise and it builds faster.
    flags=(-DZTSUITE_WERROR=ON -DZTSUITE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    if [ "$cfg" = sanitize ]; then
        flags=(-DZTSUITE_WERROR=ON -DZTSUITE_BENCH=OFF -DZTSUITE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
               "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g")
    fi
    echo "== $cfg build"
    cmake -S . -B "$dir" "${flags[@]}" >/dev/null
    cmake --build "$dir" -j"$jobs"
    echo "== $cfg tests"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
done
