// The test library of the browser tests: each function has one outcome, one is slow enough to cancel
// in the middle of, one is fast enough for a long run, one never returns and one takes its process down. Each takes a parameter: the engine shows the
// result colours of a function only after a call made with parameters.
#include "ztsuite/ztsuite.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

using u64 = std::uint64_t;

extern "C" {

TEST_STATUS Pass(u64) {
    return TS_PASSED;
}

TEST_STATUS Fail(u64) {
    ZTLogMessage(TS_FAILED, "the reading is out of range");
    return TS_FAILED;
}

TEST_STATUS Warn(u64) {
    ZTLogMessage(TS_WARNING, "the reading is close to its limit");
    return TS_PASSED | TS_WARNING;
}

// Passes when the value it is given is not 0: the answer to a question decides its outcome.
TEST_STATUS PassIf(u64 value) {
    return value != 0 ? TS_PASSED : TS_FAILED;
}

TEST_STATUS Slow(u64 milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return TS_PASSED;
}

// Only the engine ending its worker ends this call.
TEST_STATUS Hang(u64) {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_STATUS Crash(u64) {
    std::raise(SIGSEGV);
    return TS_PASSED;
}

// Its step aborts through the exception the engine catches around every call.
TEST_STATUS Throw(u64) {
    throw std::runtime_error("the meter did not answer");
}

// Measures an output of 3.25 V + 40 mV per channel against 3.25 V to 3.35 V: channels 3 and up fail.
TEST_STATUS MeasureOutput(u64 channel) {
    ZTMeasureNumber("vout", 3.25 + 0.04 * static_cast<double>(channel), "V", ZT_CMP_BETWEEN, 3.25, 3.35);
    ZTMeasureText("range", "10 V", nullptr, ZT_TEXT_EXACT);
    return TS_PASSED;
}

// A reading that settles: 3.41 V on the first call, 3.31 V on the next (against 3.25 V to 3.35 V), its
// by-reference counter telling the calls apart, so that a retried step fails once, then passes.
TEST_STATUS MeasureSettling(u64 calls) {
    auto* n = reinterpret_cast<std::uint32_t*>(calls);
    ZTMeasureNumber("vout", *n == 0 ? 3.41 : 3.31, "V", ZT_CMP_BETWEEN, 3.25, 3.35);
    *n += 1;
    return TS_PASSED;
}

// Fails in the socket of that number (Station.Socket) and passes in every other, saying which unit
// (Station.Serial) it tested where, and measures a ripple of 10 mV per socket number: a units console's
// cards differ by their socket alone.
TEST_STATUS FailInSocket(u64 socket) {
    const std::string here = ztsuite::GetSetting("Station", "Socket").value_or("none");
    const std::string said = "unit " + ztsuite::GetSetting("Station", "Serial").value_or("none") + " in socket " + here;
    const bool fails = here == std::to_string(socket);
    // A reading that differs by socket, without limits: which unit's measurements a view shows.
    ZTMeasureNumber("ripple", 10.0 * std::strtod(here.c_str(), nullptr), "mV", ZT_CMP_NONE, 0, 0);
    ZTLogMessage(fails ? TS_FAILED : TS_PASSED, said.c_str());
    return fails ? TS_FAILED : TS_PASSED;
}

// Fails with a message that holds control characters (a bell, a screen clear, a C1 escape) and a
// broken UTF-8 sequence, as a careless test library writes one.
TEST_STATUS Noisy(u64) {
    ZTLogMessage(TS_FAILED, "bell\x07 then \x1b[2Jcleared \xff\xfe and \xc2\x9b end");
    ZTMeasureText("mode\x1b[K", "dc\x07", nullptr, ZT_TEXT_EXACT);
    return TS_FAILED;
}

TEST_STATUS Step(u64 value) {
    return value != 0xFFFFFFFFu ? TS_PASSED : TS_FAILED;
}

} // extern "C"
