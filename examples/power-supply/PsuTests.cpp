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

// Measures a channel: the reading is written into the variable passed by reference, and recorded as
// the measurement "vout" in volts. The call gives no limits: they come from the station's INI file
// ([Limits]), so a product variant changes them without a new build of this library. The measurement's
// verdict is the step's: outside its limits it logs the failure that fails the step.
TEST_STATUS MeasureVoltage(std::uint64_t channel, std::uint64_t measuredRef) {
    auto* measured = reinterpret_cast<std::uint32_t*>(measuredRef);
    if (!g_Connected || channel >= 4 || !measured)
        return TS_ABORTED;
    *measured = Measure(static_cast<std::uint32_t>(channel));
    ztsuite::Measure("vout", *measured / 1000.0, "V");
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
