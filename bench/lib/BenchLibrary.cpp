// The test library of the benchmarks: trivial exported functions, so that what a run measures is the
// engine around the call and not the call itself.
#include "ztsuite/TestStatus.h"

#include <cstdint>

using u64 = std::uint64_t;

extern "C" {

__attribute__((visibility("default"))) std::uint32_t Step0() {
    return TS_PASSED;
}

__attribute__((visibility("default"))) std::uint32_t Step4(u64, u64, u64, u64) {
    return TS_PASSED;
}

__attribute__((visibility("default"))) std::uint32_t Step8(u64, u64, u64, u64, u64, u64, u64, u64) {
    return TS_PASSED;
}

__attribute__((visibility("default"))) std::uint32_t
Step20(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64) {
    return TS_PASSED;
}

// Two values in, two LONG variables written back by reference: what a measuring step typically does.
__attribute__((visibility("default"))) std::uint32_t StepRef(u64 value, u64 out, u64 step, u64 total) {
    *reinterpret_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(value);
    *reinterpret_cast<std::uint32_t*>(total) += static_cast<std::uint32_t>(step);
    return TS_PASSED;
}

// A failure without a message of its own: the engine explains it, as for a test that only returns one.
__attribute__((visibility("default"))) std::uint32_t StepFail() {
    return TS_FAILED;
}

} // extern "C"
