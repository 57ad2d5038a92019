// Terminal, signal and wildcard services on POSIX.
#include "platform/Terminal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fnmatch.h>
#include <iostream>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<int> g_Interrupts{0};
std::atomic<bool> g_Cancel{false};

extern "C" void OnCancelSignal(int signal) {
    if (signal == SIGINT && g_Interrupts.fetch_add(1) >= 1) {
        static const char message[] = "\nztsuite: interrupted again, stopping at once\n";
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(130);
    }
    g_Cancel.store(true);
}

int Descriptor(EStream stream) {
    switch (stream) {
    case EStream::Input:
        return STDIN_FILENO;
    case EStream::Output:
        return STDOUT_FILENO;
    case EStream::Error:
        return STDERR_FILENO;
    }
    return -1;
}

} // namespace

bool IsTerminal(EStream stream) { return isatty(Descriptor(stream)) == 1; }

bool ReadInputLine(std::string& line) {
    line.clear();
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void InstallCancelSignals() {
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read at a prompt returns and sees the request
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CancelRequested() { return g_Cancel.load(); }

void ClearCancelRequest() {
    g_Cancel.store(false);
    g_Interrupts.store(0);
}

bool WildcardMatch(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

} // namespace platform
