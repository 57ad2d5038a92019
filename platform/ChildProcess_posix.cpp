// Child processes with posix_spawn, which is safe from a process with threads (no code of ours runs
// between fork and exec), and reaped with waitpid on their pid only.
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

std::string DescribeSignal(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    const char* description = sigdescr_np(signal);
    std::string text = abbreviation != nullptr ? std::string("SIG") + abbreviation
                                               : "signal " + std::to_string(signal);
    if (description != nullptr)
        text += std::string(" (") + description + ")";
    return text;
}

std::string DescribeChildEnd(const ChildEnd& end) {
    if (end.exited)
        return "exited with status " + std::to_string(end.code);
    return DescribeSignal(end.signal);
}

namespace {
ChildEnd FromWaitStatus(int status) {
    ChildEnd end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}
} // namespace

CChildProcess::~CChildProcess() {
    if (IsStarted() && !m_Reaped) {
        ChildEnd ignored;
        Kill(ignored);
    }
}

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_Pid(std::exchange(other.m_Pid, -1)), m_Reaped(other.m_Reaped), m_End(other.m_End) {}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept {
    if (this != &other) {
        if (IsStarted() && !m_Reaped) {
            ChildEnd ignored;
            Kill(ignored);
        }
        m_Pid = std::exchange(other.m_Pid, -1);
        m_Reaped = other.m_Reaped;
        m_End = other.m_End;
    }
    return *this;
}

CChildProcess CChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::vector<int>& keep, const std::vector<int>& as, bool ownGroup) {
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Each kept descriptor is first copied above every target number, so that no dup2 onto a target
    // overwrites a descriptor still to be copied, and so that dup2 always clears close-on-exec (it does
    // not when source and target are the same number).
    std::vector<int> high;
    for (int descriptor : keep) {
        const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 64);
        if (copy < 0) {
            for (int h : high)
                ::close(h);
            throw std::system_error(errno, std::generic_category(), "fcntl(F_DUPFD_CLOEXEC)");
        }
        high.push_back(copy);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (std::size_t i = 0; i < high.size() && i < as.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, high[i], as[i]);
    // The child starts with the default action for the signals we handle or ignore.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int h : high)
        ::close(h);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + program);
    CChildProcess child;
    child.m_Pid = pid;
    return child;
}

bool CChildProcess::HasEnded(ChildEnd& end) {
    if (!IsStarted())
        return false;
    if (!m_Reaped) {
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(m_Pid, &status, WNOHANG | WUNTRACED);
        } while (done < 0 && errno == EINTR);
        if (done == m_Pid && WIFSTOPPED(status))
            m_StoppedBy = WSTOPSIG(status);
        if (done != m_Pid || WIFSTOPPED(status))
            return false;
        m_Reaped = true;
        m_End = FromWaitStatus(status);
    }
    end = m_End;
    return true;
}

void CChildProcess::Kill(ChildEnd& end) {
    if (!IsStarted())
        return;
    if (!m_Reaped) {
        ::kill(m_Pid, SIGKILL);
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(m_Pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        m_Reaped = true;
        m_End = done == m_Pid ? FromWaitStatus(status) : ChildEnd{false, 0, SIGKILL};
    }
    end = m_End;
}

namespace {
pid_t g_Parent = 0;
pid_t g_Self = 0;

// Only a Ctrl-C that the terminal sent this group while it holds the foreground is the operator's:
// another SIGINT is ignored, as before the child held a terminal.
extern "C" void PassInterruptOn(int) {
    const int saved = errno;
    if (::getpid() == g_Self) {
        for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            if (::tcgetpgrp(descriptor) == ::getpgrp()) {
                ::kill(g_Parent, SIGINT);
                break;
            }
    }
    errno = saved;
}

extern "C" void IgnoreInterrupts() { ::signal(SIGINT, SIG_IGN); }
} // namespace

bool BecomeSupervisedChild(int parent) {
    if (parent <= 0 || ::getppid() != parent)
        return false;
    g_Parent = parent;
    g_Self = ::getpid();
    struct sigaction relay {};
    relay.sa_handler = PassInterruptOn;
    sigemptyset(&relay.sa_mask);
    relay.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &relay, nullptr);
    // A forked process would otherwise inherit the relay; one that execs gets the default action, as
    // from a shell.
    ::pthread_atfork(nullptr, nullptr, IgnoreInterrupts);
    ::signal(SIGTERM, SIG_IGN);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request was made: nothing would then end this process.
    return ::getppid() == parent;
}

} // namespace platform
