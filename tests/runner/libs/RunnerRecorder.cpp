// The test library of the runner's end-to-end tests. Every call appends one line, its name and the
// arguments it received, to the file that ZT_RUNNER_RECORD names, so that the test process reads what
// the library got after the ztsuite process has ended (or while it still runs).
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "ztsuite/ztsuite.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

using u64 = std::uint64_t;

namespace {

// Opened and closed per call: the line is on disk before the function returns, even when the process
// is ended right afterwards.
void Record(const std::string& line) {
    const char* path = std::getenv("ZT_RUNNER_RECORD");
    if (!path || !*path)
        return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

std::string Setting(const char* section, const char* key) {
    const CIniArgs* args = CAppState::m_sTheApp ? CAppState::m_sTheApp->m_pIniArgs : nullptr;
    std::string value;
    if (!args || !args->GetArg(section, key, value))
        return std::string(section) + "." + key + " missing";
    return std::string(section) + "." + key + "=" + value;
}

} // namespace

extern "C" {

TEST_STATUS Pass() {
    Record("Pass");
    return TS_PASSED;
}

// Passes, tagged so that a test tells the calls of one suite apart.
TEST_STATUS Note(u64 tag) {
    Record("Note(" + std::to_string(tag) + ")");
    return TS_PASSED;
}

TEST_STATUS Warn() {
    Record("Warn");
    ZTLogMessage(TS_WARNING, "a warning from the test library");
    return TS_PASSED | TS_WARNING;
}

TEST_STATUS Fail() {
    Record("Fail");
    ZTLogMessage(TS_FAILED, "a failure from the test library");
    return TS_FAILED;
}

TEST_STATUS Abort() {
    Record("Abort");
    return TS_ABORTED;
}

// Fails, with a message that names the value, when value equals bad; passes otherwise.
TEST_STATUS FailOn(u64 value, u64 bad) {
    Record("FailOn(" + std::to_string(value) + ")");
    if (value != bad)
        return TS_PASSED;
    ZTLogMessage(TS_FAILED, ("out of range at " + std::to_string(value)).c_str());
    return TS_FAILED;
}

// By-value arguments as the library receives them (64-bit slots, in hexadecimal).
TEST_STATUS Values(u64 a, u64 b, u64 c) {
    char text[96];
    std::snprintf(text, sizeof text, "Values(0x%llx,0x%llx,0x%llx)", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
    Record(text);
    return TS_PASSED;
}

// A LONG passed by reference: records what it holds and adds 10, which the suite sees after the call.
TEST_STATUS Bump(u64 ref) {
    auto* value = reinterpret_cast<std::uint32_t*>(ref);
    if (!value) {
        Record("Bump(null)");
        return TS_ABORTED;
    }
    Record("Bump(" + std::to_string(*value) + ")");
    *value += 10;
    return TS_PASSED;
}

// One step of a long group.
TEST_STATUS Slow() {
    Record("Slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return TS_PASSED;
}

// Records its start, then sleeps the given milliseconds.
TEST_STATUS Sleep(u64 ms) {
    Record("Sleep(" + std::to_string(ms) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return TS_PASSED;
}

// What the argument store holds for two settings of the bench.
TEST_STATUS Settings() {
    Record("Settings(" + Setting("Bench", "Port") + ";" + Setting("Bench", "Operator") + ")");
    return TS_PASSED;
}

// Changes the working folder to the one ZT_RUNNER_WANDER names, as some libraries do.
TEST_STATUS Wander() {
    const char* to = std::getenv("ZT_RUNNER_WANDER");
    Record(std::string("Wander(") + (to ? to : "") + ")");
    return to && ::chdir(to) == 0 ? TS_PASSED : TS_ABORTED;
}

// Puts a folder where each run folder under ZT_RUNNER_LOGS will have its report and summary, so that
// neither can be written.
TEST_STATUS BlockReports() {
    Record("BlockReports");
    const char* logs = std::getenv("ZT_RUNNER_LOGS");
    if (!logs)
        return TS_ABORTED;
    std::error_code ec;
    for (const auto& run : std::filesystem::directory_iterator(logs, ec))
        for (const char* name : {"report.xml", "summary.txt"})
            std::filesystem::create_directory(run.path() / name, ec);
    return TS_PASSED;
}

} // extern "C"
