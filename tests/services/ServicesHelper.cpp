// The second process of the services tests:
//   killed-run <folder> <n>   closes n test logs in a suite log over folder, leaves one more open and
//                             kills itself, as a crash mid-run would
//   endless-run <folder>      closes test logs in a suite log over folder until it is killed; test i
//                             holds EndlessMessages(i) (TestSupport.h); "started" once the first is in
//   hold <lock> <folder>      takes the single-instance claim over lock and signals through files in
//                             folder: "held" (or "busy", exit 3); on "release" it frees the claim and
//                             writes "released"; on "quit" it exits
//   try <lock>                exit 0 when the claim could be taken, 3 when another holds it
//   killed-write <file>       writes a file replacing <file> and kills itself before it is in place, as
//                             a kill in the middle of writing the report would
#include "platform/File.h"
#include "services/LimitSingleExecute.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "EndlessRun.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Written under another name and renamed, so the test never sees half a signal file.
void Signal(const std::string& folder, const std::string& name) {
    const std::string temp = folder + "/." + name;
    std::ofstream(temp) << name;
    std::filesystem::rename(temp, folder + "/" + name);
}

int KilledRun(const std::string& folder, int count) {
    CTestSuiteLog suite(folder);
    suite.SetSuiteName("killed suite");
    for (int i = 1; i <= count; ++i) {
        CTestLog* log = suite.AddTestLog(("test " + std::to_string(i)).c_str());
        log->GenerateTempHeader();
        log->Write(i % 2 ? TS_FAILED : TS_PASSED, ("message <" + std::to_string(i) + ">\n\x01\xff").c_str());
        log->RecordStatus(i % 2 ? TS_FAILED : TS_PASSED);
        log->Close();
    }
    suite.AddTestLog("unfinished")->Write(TS_PASSED, "written but never closed");
    std::raise(SIGKILL);
    return 1; // not reached
}

int EndlessRun(const std::string& folder) {
    CTestSuiteLog suite(folder);
    for (std::uint64_t i = 1;; ++i) {
        CTestLog* log = suite.AddTestLog(("test " + std::to_string(i)).c_str());
        log->Write(TS_PASSED, EndlessMessages(i).c_str());
        log->RecordStatus(TS_PASSED);
        log->Close();
        if (i == 1)
            Signal(folder, "started");
    }
}

int KilledWrite(const std::string& file) {
    platform::CReplacingFile replacing(file);
    // More than the file's buffer holds, so that part of it has reached the file system.
    replacing.Write(std::string(200000, 'x'));
    std::raise(SIGKILL);
    return 1; // not reached
}

int Hold(const std::string& lock, const std::string& folder) {
    CLimitSingleExecute::SetLockPath(lock);
    const CLimitSingleExecute* guard = CLimitSingleExecute::GetSingleExecute();
    if (guard->IsAnotherInstanceRunning() || guard->IsUnusable()) {
        Signal(folder, "busy");
        return 3;
    }
    Signal(folder, "held");
    // Bounded, so that a test that forgets it does not leave it behind for long.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool released = false;
    while (std::chrono::steady_clock::now() < end) {
        if (!released && std::filesystem::exists(folder + "/release")) {
            CLimitSingleExecute::FreeSingleExecute();
            Signal(folder, "released");
            released = true;
        }
        if (std::filesystem::exists(folder + "/quit"))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 4;
}

int Try(const std::string& lock) {
    CLimitSingleExecute::SetLockPath(lock);
    const CLimitSingleExecute* guard = CLimitSingleExecute::GetSingleExecute();
    const bool busy = guard->IsAnotherInstanceRunning() || guard->IsUnusable();
    CLimitSingleExecute::FreeSingleExecute();
    return busy ? 3 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "killed-run" && argc == 4)
        return KilledRun(argv[2], std::atoi(argv[3]));
    if (command == "endless-run" && argc == 3)
        return EndlessRun(argv[2]);
    if (command == "hold" && argc == 4)
        return Hold(argv[2], argv[3]);
    if (command == "try" && argc == 3)
        return Try(argv[2]);
    if (command == "killed-write" && argc == 3)
        return KilledWrite(argv[2]);
    std::fprintf(stderr, "usage: %s killed-run <folder> <n> | endless-run <folder> | hold <lock> <folder> | try <lock> | killed-write <file>\n", argv[0]);
    return 2;
}
