// The test library the document tests' suites run against: a small bench with a power supply, a
// frequency sweep and a lamp. Every call is recorded with its arguments, so that a test can compare the
// whole order of calls a parsed suite made; some functions read the variable store or write back
// through by-reference parameters, as real tests do. With ZT_BENCH_RECORD set, every call is also
// appended to that file, which a test reads when the calls run in a worker process.
#include "services/OutputBuffer.h"
#include "ztsuite/TestLibrary.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {
std::mutex g_Mutex;
std::string g_Calls;
std::string g_CallsCopy;

const char* RecordFile() {
    const char* path = std::getenv("ZT_BENCH_RECORD");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls += call + "\n";
    if (const char* path = RecordFile()) {
        if (std::FILE* file = std::fopen(path, "a")) {
            std::fputs((call + "\n").c_str(), file);
            std::fclose(file);
        }
    }
}

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

// What a test writes into its own log when it fails.
void LogFailure(const std::string& text) {
    ZTLogMessage(TS_FAILED, text.c_str());
}
} // namespace

extern "C" {

void BenchReset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.clear();
    if (const char* path = RecordFile())
        std::remove(path);
}
// One line per call, oldest first; valid until the next call of this function or of the reset.
const char* BenchCalls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_CallsCopy = g_Calls;
    return g_CallsCopy.c_str();
}

// Power-cycle bench.
TEST_STATUS Connect(std::uint32_t port) {
    Record("Connect(" + Number(port) + ")");
    return TS_PASSED;
}
TEST_STATUS Disconnect() {
    Record("Disconnect");
    return TS_PASSED;
}
TEST_STATUS PowerOn(std::uint32_t cycle) {
    Record("PowerOn(" + Number(cycle) + ")");
    return TS_PASSED;
}
TEST_STATUS PowerOff() {
    Record("PowerOff");
    return TS_PASSED;
}
// The meter reads what the suite's "supply" variable says the supply delivers.
TEST_STATUS ReadVoltage(std::uint32_t* millivolts) {
    *millivolts = CVariableList::GetLong(L"supply");
    Record("ReadVoltage->" + Number(*millivolts));
    return TS_PASSED;
}
TEST_STATUS CheckRange(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    Record("CheckRange(" + Number(value) + "," + Number(low) + "," + Number(high) + ")");
    if (value >= low && value <= high)
        return TS_PASSED;
    LogFailure(Number(value) + " mV is outside " + Number(low) + ".." + Number(high) + " mV");
    return TS_FAILED;
}

// Frequency sweep.
TEST_STATUS Measure(std::uint32_t band, std::uint32_t step) {
    Record("Measure(" + Number(band) + "," + Number(step) + ")");
    // The top of the last band is marginal.
    return band == 2 && step == 8 ? TS_WARNING : TS_PASSED;
}
TEST_STATUS Calibrate(std::uint32_t band) {
    Record("Calibrate(" + Number(band) + ")");
    return TS_PASSED;
}
TEST_STATUS TryLock(std::uint32_t* attempts) {
    ++*attempts;
    Record("TryLock->" + Number(*attempts));
    return TS_PASSED;
}
TEST_STATUS CountSamples(std::uint64_t* samples) {
    *samples = 0x1122334455667788ULL;
    Record("CountSamples");
    return TS_PASSED;
}
TEST_STATUS Report(std::uint32_t total) {
    Record("Report(" + Number(total) + ")");
    return TS_PASSED;
}

// Lamp check.
TEST_STATUS SwitchLamp(bool on) {
    Record(std::string("SwitchLamp(") + (on ? "on" : "off") + ")");
    return TS_PASSED;
}
// Tells the operator the reading through the output pane the suite handed over.
TEST_STATUS MeasureBrightness(std::uint32_t* brightness, void* pane) {
    *brightness = 42;
    Record("MeasureBrightness");
    if (auto* buffer = static_cast<COutputBuffer*>(pane))
        buffer->AddItem("Brightness: 42 cd\n", nullptr);
    return TS_PASSED;
}
TEST_STATUS ReportDark() {
    Record("ReportDark");
    LogFailure("the lamp stayed dark");
    return TS_FAILED;
}

} // extern "C"
