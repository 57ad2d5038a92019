// Terminal, signal and wildcard services on POSIX.
#include "platform/Terminal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fnmatch.h>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {
namespace {

// Four atomics carry the cancel state between the signal handler and ordinary code.
// InstallCancelSignals records the owning process and installs the handler; each signal then
// raises the count and, below the limit, the flag, which callers poll until ClearCancelRequest
// resets both. The limit and the owner outlast that reset. The terminal, input and wildcard
// functions wrap system calls and use none of this state.
std::atomic<int> g_Interrupts{0};
std::atomic<bool> g_Cancel{false};
std::atomic<int> g_EndAt{2};
std::atomic<pid_t> g_Owner{0};

void WriteError(const char* text, std::size_t length) {
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, length);
}

// Only async-signal-safe calls here: prepared texts, write and _exit.
extern "C" void OnCancelSignal(int signal) {
    // A process a test library forked from this one is not a run: it ends as any program does.
    if (::getpid() != g_Owner.load()) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The signal is blocked while its handler runs, so the raised one stays pending and takes
        // its default action on this return.
        return;
    }
    // fetch_add gives the old value, hence the + 1: with a limit of 2, the first signal counts 1
    // and sets the flag, the second counts 2 and exits.
    const int count = g_Interrupts.fetch_add(1) + 1;
    if (count >= g_EndAt.load()) {
        static const char message[] = "\nztsuite: interrupted again, stopping at once\n";
        WriteError(message, sizeof message - 1);
        _exit(130);
    }
    if (count == 1) {
        static const char message[] = "\nztsuite: cancel requested: waiting for the running test; Ctrl-C again ends it\n";
        WriteError(message, sizeof message - 1);
    } else {
        // Reached only with a limit of 3 or more.
        static const char message[] = "\nztsuite: ending the running test; Ctrl-C again stops at once\n";
        WriteError(message, sizeof message - 1);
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
    // No open descriptor has this value, so isatty and ioctl fail on it.
    return -1;
}

} // namespace

bool IsTerminal(EStream stream) { return isatty(Descriptor(stream)) == 1; }

unsigned TerminalColumns(EStream stream) {
    struct winsize size {};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

bool ReadInputLine(std::string& line) {
    line.clear();
    if (!std::getline(std::cin, line))
        return false;
    // Input ending in "\r\n" still has its "\r" after getline.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void InstallCancelSignals() {
    g_Owner.store(::getpid());
    struct sigaction action {};
    action.sa_handler = OnCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read at a prompt returns and sees the request
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CancelRequested() { return g_Cancel.load(); }

int CancelRequests() { return g_Interrupts.load(); }

// A count below 1 becomes 1: the first signal then ends the process.
void SetCancelRequestsToEnd(int count) { g_EndAt.store(count < 1 ? 1 : count); }

void ClearCancelRequest() {
    g_Cancel.store(false);
    g_Interrupts.store(0);
}

bool WildcardMatch(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

} // namespace platform
