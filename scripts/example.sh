#!/usr/bin/env bash
# Builds ztsuite and runs the bundled example suite through `ztsuite run`; extra arguments go to it.
# Installs what a Debian machine lacks first (see scripts/prerequisites.sh); ZTSUITE_JOBS sets the
# build's parallelism on a shared machine (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/prerequisites.sh
ztsuite_need build
jobs=${ZTSUITE_JOBS:-$(nproc)}
dir=build/example
echo "== configuring $dir"
cmake -S . -B "$dir" -DZTSUITE_TESTS=OFF -DZTSUITE_BENCH=OFF >/dev/null
echo "== building ztsuite and the example ($jobs jobs)"
cmake --build "$dir" -j"$jobs" --target ztsuite_cli psu_tests
echo "== running the example suite"
exec "$dir/bin/ztsuite" run "$dir/examples/power-supply.xml" --ini "$dir/examples/bench.ini" --logs "$dir/logs" "$@"
