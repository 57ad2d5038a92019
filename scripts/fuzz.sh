#!/usr/bin/env bash
# A fuzzing campaign: builds the fuzz targets with clang's libFuzzer (ASan + UBSan, in build/fuzz) and
# runs one of them for SECONDS, starting from its checked-in corpus. New inputs go to
# build/fuzz/corpus/TARGET, crashes to build/fuzz/artifacts/TARGET. The last line gives the executions
# and the coverage reached.
#
#   scripts/fuzz.sh TARGET SECONDS     TARGET: suite, value_text, profile, command_line, expression,
#                                      console_request, run_log, merge, ini_settings
#   scripts/fuzz.sh all 0              SECONDS 0: each input of the corpus once, nothing new (CI)
#
# Keep what a campaign found for every later replay (scripts/test.sh runs the corpora):
#   build/fuzz/bin/fuzz_TARGET -merge=1 tests/fuzz/corpus/TARGET build/fuzz/corpus/TARGET
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."
if [ $# -ne 2 ]; then
    sed -n '2,13p' "$script" | sed 's/^# \{0,1\}//'
    exit 2
fi
target=$1
seconds=$2
if [ "$target" = all ]; then
    for t in suite value_text profile command_line expression console_request run_log merge ini_settings; do
        bash "$script" "$t" "$seconds"
    done
    exit 0
fi
if [ ! -d "tests/fuzz/corpus/$target" ]; then
    echo "fuzz.sh: no fuzz target '$target' (see tests/fuzz/CMakeLists.txt)" >&2
    exit 2
fi
jobs=${ZTSUITE_JOBS:-$(nproc)}
cc=$(command -v clang || command -v clang-14 || true)
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
    echo "fuzz.sh: clang is needed (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 2
fi
dir=build/fuzz
cmake -S . -B "$dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DZTSUITE_FUZZ=ON \
    -DZTSUITE_TESTS=OFF -DZTSUITE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j"$jobs" --target "fuzz_$target"
mkdir -p "$dir/corpus/$target" "$dir/artifacts/$target"
log=$dir/fuzz_$target.log
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
set +e
limit=(-max_total_time="$seconds")
[ "$seconds" = 0 ] && limit=(-runs=0)
"$dir/bin/fuzz_$target" "${limit[@]}" -print_final_stats=1 -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/artifacts/$target/" "$dir/corpus/$target" "tests/fuzz/corpus/$target" \
    2>&1 | tee "$log" | grep -aE '^(#[0-9]+ +(INITED|DONE|pulse))|ERROR|==[0-9]+==|stat::'
status=${PIPESTATUS[0]}
set -e
execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
corpus=$(find "$dir/corpus/$target" "tests/fuzz/corpus/$target" -type f | wc -l)
cov=$(grep -aoE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
echo "fuzz_$target: ${execs:-?} executions in ${seconds} s, ${cov:-no coverage line} (edges and features), $corpus inputs in the corpora, exit status $status"
exit "$status"
