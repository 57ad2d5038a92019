#!/usr/bin/env bash
# Builds ztsuite and runs the bundled example suite through `ztsuite run`; extra arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/example
cmake -S . -B "$dir" -DZTSUITE_TESTS=OFF -DZTSUITE_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target ztsuite_cli psu_tests >/dev/null
exec "$dir/bin/ztsuite" run "$dir/examples/power-supply.xml" --ini "$dir/examples/bench.ini" --logs "$dir/logs" "$@"
