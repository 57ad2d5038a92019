// Test helpers for the services tests: a unique temporary folder and a child process to run the
// services helper program in.
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The whole content of a file; empty when it cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until done() or the timeout; true when done() became true.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

#ifdef ZTSUITE_SERVICES_HELPER
// The services helper program run with arguments; killed and reaped if the test leaves it running.
// For the test programs that are given the helper's path.
class CChildProcess {
public:
    explicit CChildProcess(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        std::vector<std::string> all = {ZTSUITE_SERVICES_HELPER};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawn(&m_Pid, argv[0], nullptr, nullptr, argv.data(), environ);
        if (rc != 0)
            throw std::runtime_error("posix_spawn failed for " + all[0]);
    }
    ~CChildProcess() {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            Wait();
        }
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    void Kill() { ::kill(m_Pid, SIGKILL); }
    // The raw wait status.
    int Wait() {
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_Pid = -1;
        return status;
    }
    static bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    static bool KilledBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

private:
    pid_t m_Pid = -1;
};
#endif
