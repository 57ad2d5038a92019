// Test library of the example suite: a simulated bench power supply with four output channels.
// Each exported function is one step of the suite; it returns its TEST_STATUS.
#include "ztsuite/ztsuite.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Channel {
    std::uint32_t setMillivolts = 0;
};

bool g_Connected = false;
Channel g_Channels[4];

// The simulated supply reads back a little high, most on its last channel.
std::uint32_t Measure(std::uint32_t channel) {
    const std::uint32_t set = g_Channels[channel].setMillivolts;
    return channel == 3 ? set + 30 : set + channel * 5;
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

extern "C" {

// Opens the connection to the supply.
TEST_STATUS PsuConnect() {
    g_Connected = true;
    ZTLogMessage(TS_PASSED, "Connected to the simulated supply.");
    return TS_PASSED;
}

// Sets a channel's output voltage in millivolts.
TEST_STATUS PsuSetVoltage(std::uint64_t channel, std::uint64_t millivolts) {
    if (!g_Connected || channel >= 4) {
        ZTLogMessage(TS_ABORTED, "The supply is not connected or the channel does not exist.");
        return TS_ABORTED;
    }
    g_Channels[channel].setMillivolts = static_cast<std::uint32_t>(millivolts);
    return TS_PASSED;
}

// Measures a channel and writes the reading into the variable passed by reference.
TEST_STATUS MeasureVoltage(std::uint64_t channel, std::uint64_t measuredRef) {
    auto* measured = reinterpret_cast<std::uint32_t*>(measuredRef);
    if (!g_Connected || channel >= 4 || !measured)
        return TS_ABORTED;
    *measured = Measure(static_cast<std::uint32_t>(channel));
    ZTLogMessage(TS_PASSED, Format("Channel %u reads %u mV.", static_cast<std::uint32_t>(channel), *measured).c_str());
    return TS_PASSED;
}

// Compares a reading with its set point: fails beyond the tolerance.
TEST_STATUS CheckTolerance(std::uint64_t expected, std::uint64_t measured, std::uint64_t tolerance) {
    const auto e = static_cast<std::uint32_t>(expected), m = static_cast<std::uint32_t>(measured);
    const std::uint32_t deviation = m > e ? m - e : e - m;
    if (deviation > tolerance) {
        ZTLogMessage(TS_FAILED, Format("Deviation %u mV exceeds the tolerance of %u mV (set %u mV).", deviation,
                                       static_cast<std::uint32_t>(tolerance), e).c_str());
        return TS_FAILED;
    }
    return TS_PASSED;
}

// Ripple under load: passes with a warning when it is above the recommended level.
TEST_STATUS CheckRipple(std::uint64_t limitMillivolts) {
    const std::uint32_t ripple = 12;
    if (ripple > limitMillivolts) {
        ZTLogMessage(TS_WARNING, Format("Ripple %u mV is above the recommended %u mV.", ripple,
                                        static_cast<std::uint32_t>(limitMillivolts)).c_str());
        return TS_PASSED | TS_WARNING;
    }
    return TS_PASSED;
}

// Switches every channel off and closes the connection.
TEST_STATUS PsuDisconnect() {
    for (Channel& c : g_Channels)
        c.setMillivolts = 0;
    g_Connected = false;
    return TS_PASSED;
}

} // extern "C"
