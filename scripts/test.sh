#!/usr/bin/env bash
# Builds and runs every test twice: a plain build and an AddressSanitizer + UBSan build; then the tests
# that use threads once more under ThreadSanitizer. Fails on any test failure or sanitizer report.
# Installs what a Debian machine lacks first (scripts/packages.txt, see scripts/prerequisites.sh);
# ZTSUITE_JOBS sets the build and test parallelism on a shared machine (default: every processor).
#
#   scripts/test.sh           everything
#   scripts/test.sh --plain   the plain build and its tests only (no sanitizer builds)
set -euo pipefail
cd "$(dirname "$0")/.."
plain_only=false
case "${1:-}" in
    "") ;;
    --plain) plain_only=true ;;
    *) echo "test.sh: unknown argument '$1' (only --plain)" >&2; exit 2 ;;
esac
source scripts/prerequisites.sh
ztsuite_need build test
# The browser tests' browser, where the script may install it; elsewhere they are skipped without it.
if [ "$(id -u)" -eq 0 ]; then
    ztsuite_need browser
fi
jobs=${ZTSUITE_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# The layering first: a back-edge fails at once, before anything is built.
echo "== layering check"
bash scripts/check_layers.sh
# The browser tests' driver (tests/browser/package-lock.json), when npm is there to install it.
if [ ! -d tests/browser/node_modules/playwright-core ] && command -v npm >/dev/null; then
    npm ci --prefix tests/browser --no-audit --no-fund --silent || echo "npm ci failed: the browser tests are skipped"
fi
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
    if $plain_only; then
        echo "== the plain build passed (--plain: no sanitizer builds)"
        exit 0
    fi
done

# Data races: the suites whose tests run real threads against the output pane, the node locations, the
# output queue, the logs, the run's cancel and the console's event fan-out.
threaded=(nodes_tests services_tests display_tests engine_tests console_tests)
echo "== thread sanitizer build"
cmake -S . -B build/tsan -DZTSUITE_WERROR=ON -DZTSUITE_BENCH=OFF -DZTSUITE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" >/dev/null
cmake --build build/tsan -j"$jobs" --target "${threaded[@]}" runner_tests
echo "== thread sanitizer tests"
for t in "${threaded[@]}"; do
    build/tsan/bin/"$t" --gtest_brief=1
done
# The terminal's live area draws from a thread of its own. Only its own tests: the rest of runner_tests
# runs the installed program, which this build does not install.
build/tsan/bin/runner_tests --gtest_brief=1 --gtest_filter='LiveArea.*'
