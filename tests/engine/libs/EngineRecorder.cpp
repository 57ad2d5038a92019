// The test library of the engine tests: every call is recorded with its arguments, and each function
// ends in one of the ways a test can (pass, warning, failure, abort, no result, its own logged failure).
// One function blocks until the test releases it, so that a test thread can act in the middle of a run.
#include "services/AppState.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "ztsuite/TestStatus.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

using u64 = std::uint64_t;

namespace {
std::mutex g_Mutex;
std::string g_Calls;
std::string g_CallsCopy;
std::atomic<bool> g_Entered{false};
std::atomic<bool> g_Release{false};

void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls += call + "\n";
}
} // namespace

extern "C" {

void EngineRecorderReset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.clear();
    g_Entered = false;
    g_Release = false;
}
// One line per call, oldest first; valid until the next call of this function or of the reset.
const char* EngineRecorderCalls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_CallsCopy = g_Calls;
    return g_CallsCopy.c_str();
}
bool EngineRecorderBlockEntered() {
    return g_Entered.load();
}
void EngineRecorderRelease() {
    g_Release = true;
}

TEST_STATUS Pass() {
    Record("Pass");
    return TS_PASSED;
}
TEST_STATUS PassArg(u64 value) {
    Record("PassArg(" + std::to_string(value) + ")");
    return TS_PASSED;
}
TEST_STATUS Fail() {
    Record("Fail");
    return TS_FAILED;
}
TEST_STATUS Abort() {
    Record("Abort");
    return TS_ABORTED;
}
TEST_STATUS Warn() {
    Record("Warn");
    return TS_WARNING;
}
TEST_STATUS NoResult() {
    Record("NoResult");
    return 0;
}
// Reports its failure through the test log itself, as a well-behaved test does.
TEST_STATUS FailLogged() {
    Record("FailLogged");
    if (CTestSuiteLog* suite = CAppState::m_sTheApp->m_pSuiteLog)
        if (CTestLog* log = suite->CurrentTestLog())
            log->Write(TS_FAILED, "FailLogged: value out of range\n");
    return TS_FAILED;
}
// Writes 7 through a by-reference LONG.
TEST_STATUS SetSeven(std::uint32_t* value) {
    Record("SetSeven");
    *value = 7;
    return TS_PASSED;
}
// Waits (at most 20 s) until the test releases it.
TEST_STATUS Block() {
    Record("Block");
    g_Entered = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_Release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_Release = false;
    g_Entered = false;
    return TS_PASSED;
}

// Installs the TU log whose address it receives, as a harness library does from its first function.
TEST_STATUS InstallTULog(void* log) {
    Record("InstallTULog");
    CAppState::m_sTheApp->m_pTULog = static_cast<CTULog*>(log);
    return TS_PASSED;
}
// Raises the UI updater's abort-function flag, as a harness does when the operator stops a function.
TEST_STATUS RequestAbortFunction() {
    Record("RequestAbortFunction");
    CUIUpdate::GetUIUpdate()->AbortFunction(true);
    return TS_PASSED;
}

} // extern "C"
