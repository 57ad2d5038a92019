// The test library of the runner's end-to-end tests. Every call appends one line, its name and the
// arguments it received, to the file that ZT_RUNNER_RECORD names, so that the test process reads what
// the library got after the ztsuite process has ended (or while it still runs).
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/OutputBuffer.h"
#include "ztsuite/ztsuite.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <pthread.h>
#include <termios.h>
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

// Given the pane variable (RT_DISPLAY_TEXT) by value and by reference: records whether the value, the
// store's reading of it and the referenced slot are one address, and only then writes through each.
TEST_STATUS PaneAddresses(u64 byValue, u64 byRef) {
    void* read = nullptr;
    const bool got = ZTGetPVoid("pane", &read) == ZT_OK;
    const u64 slot = *reinterpret_cast<u64*>(byRef);
    const bool agree = got && reinterpret_cast<u64>(read) == byValue && slot == byValue;
    Record(std::string("PaneAddresses ") + (agree ? "agree" : "differ"));
    if (!agree)
        return TS_FAILED;
    for (const char* how : {"by value\n", "read from the store\n", "through the reference\n"})
        reinterpret_cast<COutputBuffer*>(byValue)->AddItem((std::string("written to the pane ") + how).c_str(), nullptr);
    return TS_PASSED;
}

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

// A LONG passed by reference, written with 8 bytes too many, as a function that takes a LONGLONG
// pointer for it would.
TEST_STATUS Overrun(u64 ref) {
    Record("Overrun");
    reinterpret_cast<std::uint64_t*>(ref)[1] = 0xDEADBEEFDEADBEEFull;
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

// Fails with a message of two lines whose first holds what a terminal obeys (an erase of the line, a
// bell) and a byte that is no UTF-8.
TEST_STATUS FailWithControls() {
    Record("FailWithControls");
    ZTLogMessage(TS_FAILED, "erased\x1b[2K\x07 here \xff!\nsecond line");
    return TS_FAILED;
}

// Passes with a message of the given bytes, unrecorded: a step that fills its log quickly.
TEST_STATUS Chatter(u64 bytes) {
    ZTLogMessage(TS_PASSED, std::string(static_cast<std::size_t>(bytes), 'x').c_str());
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

// The ways a test function takes its process down, for the worker's tests. Each records first, so
// that a test sees how far the call got.
namespace {
bool g_Connected = false;

[[noreturn]] void Segfault() {
    // The first page is never mapped: a member of a null struct pointer, as real faults are (a
    // plain null store would be reported by the undefined-behaviour checker before it faults).
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{8});
    *nowhere = 1;
    std::abort(); // not reached
}

// How many lines of the record file are exactly `line`.
int Recorded(const std::string& line) {
    const char* path = std::getenv("ZT_RUNNER_RECORD");
    int count = 0;
    if (std::FILE* f = path ? std::fopen(path, "r") : nullptr) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, f))
            count += line + "\n" == buffer ? 1 : 0;
        std::fclose(f);
    }
    return count;
}
} // namespace

extern "C" {

// State an init function sets up and later steps rely on: only the process that ran Connect has it.
TEST_STATUS Connect() {
    Record("Connect");
    g_Connected = true;
    return TS_PASSED;
}
TEST_STATUS Connected() {
    Record(g_Connected ? "Connected" : "NotConnected");
    return g_Connected ? TS_PASSED : TS_FAILED;
}
// An init function that works once per record file, and fails when called again.
TEST_STATUS ConnectOnce() {
    const bool again = Recorded("ConnectOnce") > 0;
    Record("ConnectOnce");
    return again ? TS_FAILED : TS_PASSED;
}
// Fails the first time it is called for a record file and passes after: a flaky test.
TEST_STATUS FailsOnce() {
    const bool again = Recorded("FailsOnce") > 0;
    Record("FailsOnce");
    if (again)
        return TS_PASSED;
    ZTLogMessage(TS_FAILED, "the first reading was off");
    return TS_FAILED;
}
// For retries: fails (or, as CrashesFirst, takes its worker down) its first `fails` calls for a
// record file and passes after, so that a test sees which attempt passed.
TEST_STATUS FailsFirst(u64 fails) {
    const int call = Recorded("FailsFirst") + 1;
    Record("FailsFirst");
    if (static_cast<u64>(call) > fails)
        return TS_PASSED;
    ZTLogMessage(TS_FAILED, ("reading " + std::to_string(call) + " was off").c_str());
    return TS_FAILED;
}
TEST_STATUS CrashesFirst(u64 crashes) {
    const int call = Recorded("CrashesFirst") + 1;
    Record("CrashesFirst");
    if (static_cast<u64>(call) > crashes)
        return TS_PASSED;
    Segfault();
}
// A LONG by reference that each call adds 1 to: fails until it reaches `target`, so a retry that did
// not read the variable again would fail for ever.
TEST_STATUS CountTo(u64 ref, u64 target) {
    auto* value = reinterpret_cast<std::uint32_t*>(ref);
    Record("CountTo(" + std::to_string(*value) + ")");
    *value += 1;
    if (*value >= target)
        return TS_PASSED;
    ZTLogMessage(TS_FAILED, ("only " + std::to_string(*value)).c_str());
    return TS_FAILED;
}
TEST_STATUS Crash() {
    Record("Crash");
    Segfault();
}
TEST_STATUS AbortNow() {
    Record("AbortNow");
    std::abort();
}
TEST_STATUS Exit3() {
    Record("Exit3");
    std::exit(3);
}
// Never returns; records the process it runs in, so that a test can kill it.
TEST_STATUS Hang() {
    Record("Hang(" + std::to_string(::getpid()) + ")");
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
// Records the unit it tests (its socket and serial) and the socket's Fixture.Mode, then does what that
// says: fail, crash, hang, pass with a warning (warn), pass after a second and a half (slow), or pass.
TEST_STATUS Unit() {
    const std::string mode = "Fixture.Mode=" + CIniArgs::Unblanked(Setting("Fixture", "Mode").substr(13));
    Record("Unit " + Setting("Station", "Socket") + " " + Setting("Station", "Serial") + " " + mode);
    if (mode == "Fixture.Mode=crash")
        Segfault();
    if (mode == "Fixture.Mode=hang")
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    if (mode == "Fixture.Mode=warn") {
        ZTLogMessage(TS_WARNING, "the unit warned");
        return TS_PASSED | TS_WARNING;
    }
    if (mode == "Fixture.Mode=slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return TS_PASSED;
    }
    if (mode == "Fixture.Mode=fail") {
        ZTLogMessage(TS_FAILED, "the unit failed");
        return TS_FAILED;
    }
    return TS_PASSED;
}
// Passes, and records the process it runs in.
TEST_STATUS Pid() {
    Record("Pid(" + std::to_string(::getpid()) + ")");
    return TS_PASSED;
}
// Writes through its by-reference LONG, then crashes: the write must survive the crash.
TEST_STATUS BumpThenCrash(u64 ref) {
    *reinterpret_cast<std::uint32_t*>(ref) += 10;
    Record("BumpThenCrash");
    Segfault();
}
TEST_STATUS LogThenCrash() {
    Record("LogThenCrash");
    ZTLogMessage(TS_PASSED, "first line before the crash");
    ZTLogMessage(TS_WARNING, "second line before the crash");
    ZTLogMessage(TS_PASSED, "third line before the crash");
    Segfault();
}
TEST_STATUS ThrowError() {
    Record("ThrowError");
    throw CTestSuiteException("the bench is unplugged");
}

} // extern "C"

// What a library leaves running when its function has returned, and a recursion without end.
namespace {
extern "C" void* SleepThenReturn(void*) {
    // The thread wakes in the library's code after the run has long written its reports.
    ::usleep(300 * 1000);
    Record("ThreadWoke");
    return nullptr;
}

volatile int g_Depth = 0;

int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    g_Depth = depth;
    // The stop the compiler cannot see through never comes; the frame is used after the call, so
    // that the call is not turned into a loop.
    if (g_Depth < 0)
        return 0;
    return Recurse(depth + 1) + frame[0];
}
} // namespace

extern "C" {

// Starts a detached thread that outlives the call, as a library's watchdog or logger might.
TEST_STATUS StartThread() {
    Record("StartThread");
    pthread_t thread;
    if (pthread_create(&thread, nullptr, SleepThenReturn, nullptr) != 0)
        return TS_ABORTED;
    pthread_detach(thread);
    return TS_PASSED;
}

TEST_STATUS Overflow() {
    Record("Overflow");
    return static_cast<TEST_STATUS>(Recurse(0));
}

} // extern "C"

// What a library does with processes and the terminal, for the tests of what it leaves behind.
namespace {
// A child that waits for good; it keeps the dispositions it inherited (SIGTERM ignored in a worker).
pid_t StartChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    return child;
}
} // namespace

extern "C" {

// Forks a child (no setsid) and leaves it running, as a library that starts a helper might.
TEST_STATUS Spawn() {
    const pid_t child = StartChild();
    Record("Spawned(" + std::to_string(child) + ")");
    return child > 0 ? TS_PASSED : TS_ABORTED;
}

TEST_STATUS SpawnThenCrash() {
    Record("Spawned(" + std::to_string(StartChild()) + ")");
    Segfault();
}

// Sets the terminal on standard input as it finds it (a background process is stopped for that).
TEST_STATUS SetTerminal() {
    termios settings{};
    const bool done = ::tcgetattr(STDIN_FILENO, &settings) == 0 && ::tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
    Record(done ? "SetTerminal" : "SetTerminal(failed)");
    return done ? TS_PASSED : TS_FAILED;
}

// Reads one line from standard input, as a library that asks the operator might.
TEST_STATUS ReadLine() {
    std::string line;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line += c;
    Record("ReadLine(" + line + ")");
    return line.empty() ? TS_FAILED : TS_PASSED;
}

} // extern "C"
