// The crash line: sigaction handlers that write a line prepared before the fault (only write, _exit and
// the stdio lock's try-lock run in them), and an on_exit handler for exit.
#include "platform/CrashLine.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kSubjectMax = 400;

char g_Subject[kSubjectMax + 1];
std::atomic<bool> g_HasSubject{false};
std::atomic<int> g_Status{3};
// " crashed: SIGSEGV (Segmentation fault)\n" per signal, made when the handlers are installed.
char g_SignalText[sizeof kSignals / sizeof kSignals[0]][96];
bool g_Installed = false;

// A stack overflow faults with the thread's stack used up: the handler needs a stack of its own, one
// per thread that calls foreign code, given back when the thread ends.
class CAlternateStack {
public:
    ~CAlternateStack() {
        if (m_Memory == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_Memory, m_Size);
    }

    void Ensure() {
        if (m_Memory != nullptr)
            return;
        // One the host (or a sanitizer) set up for this thread serves as well.
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;
        const long minimum = ::sysconf(_SC_SIGSTKSZ);
        m_Size = std::max<std::size_t>(64 * 1024, minimum > 0 ? static_cast<std::size_t>(minimum) * 4 : 0);
        void* memory = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED)
            return; // the line is then lost on an overflow only, as before
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = m_Size;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, m_Size);
            return;
        }
        m_Memory = memory;
    }

private:
    void* m_Memory = nullptr;
    std::size_t m_Size = 0;
};

thread_local CAlternateStack t_AlternateStack;

void Write(const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// What the run printed before must not stay in a buffer that dies with the process; a crash inside
// stdio itself holds the lock, and then nothing is flushed rather than the handler blocking.
void FlushOutput() {
    if (::ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        ::funlockfile(stdout);
    }
}

extern "C" void OnFatalSignal(int signal) {
    if (g_HasSubject.load()) {
        FlushOutput();
        Write("\n");
        Write(g_Subject);
        for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
            if (kSignals[i] == signal)
                Write(g_SignalText[i]);
        _exit(g_Status.load());
    }
    // Not during a call: the signal's own end, as without this handler.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

extern "C" void OnExit(int status, void*) {
    if (!g_HasSubject.load())
        return;
    std::fflush(stdout);
    char text[64];
    std::snprintf(text, sizeof text, " called exit(%d)\n", status);
    Write("\n");
    Write(g_Subject);
    Write(text);
    _exit(g_Status.load());
}

} // namespace

void InstallCrashLine(int status) {
    g_Status.store(status);
    if (g_Installed)
        return;
    g_Installed = true;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        const char* abbreviation = sigabbrev_np(kSignals[i]);
        const char* description = sigdescr_np(kSignals[i]);
        std::snprintf(g_SignalText[i], sizeof g_SignalText[i], " crashed: SIG%s (%s)\n",
                      abbreviation != nullptr ? abbreviation : "?", description != nullptr ? description : "?");
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        // SA_ONSTACK: on the calling thread's alternate stack, so that a stack overflow gets its line.
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        ::sigaction(kSignals[i], &action, nullptr);
    }
    ::on_exit(OnExit, nullptr);
}

void SetCrashLineSubject(const char* subject) {
    if (subject == nullptr) {
        g_HasSubject.store(false);
        return;
    }
    g_HasSubject.store(false);
    t_AlternateStack.Ensure();
    // Copied to its end only: the subject is set for every call in process.
    const std::size_t length = ::strnlen(subject, kSubjectMax);
    std::memcpy(g_Subject, subject, length);
    g_Subject[length] = '\0';
    g_HasSubject.store(true);
}

} // namespace platform
