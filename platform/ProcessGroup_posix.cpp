// Process groups and children through /proc and kill(2); the terminal's foreground through tcsetpgrp.
#include "platform/ProcessGroup.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

struct StatLine {
    bool read = false;
    std::string name;
    char state = '?';
    int group = 0;
    int session = 0;
};

// "/proc/PID/stat": "pid (name) state ppid pgrp ...", where the name may hold spaces and parentheses.
StatLine ReadStat(int pid) {
    StatLine stat;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return stat;
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return stat;
    stat.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    int parent = 0;
    rest >> stat.state >> parent >> stat.group >> stat.session;
    stat.read = !rest.fail();
    return stat;
}

bool Ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

bool Waited(int pid) {
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    return done == pid || (done < 0 && errno == ECHILD);
}

// Waits up to `grace` until `gone` says so, looking every 10 ms.
template <typename Gone>
void WaitFor(Gone gone, std::chrono::milliseconds grace) {
    const auto end = std::chrono::steady_clock::now() + grace;
    while (!gone() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The foreground back to this process's group, when `group` has it. From a background group, setting
// the foreground raises SIGTTOU unless it is blocked.
void TakeTerminalBack(int terminal, int group) {
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
    if (::tcgetpgrp(terminal) == group)
        ::tcsetpgrp(terminal, ::getpgrp());
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

std::vector<ProcessInfo> GroupMembers(int group) {
    std::vector<ProcessInfo> members;
    if (group <= 0)
        return members;
    // A group of another session is not one this process started: its number was only reused.
    const pid_t session = ::getsid(0);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return members;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == nullptr || *end != '\0')
            continue;
        const StatLine stat = ReadStat(static_cast<int>(pid));
        if (stat.read && stat.group == group && stat.session == session && !Ended(stat.state))
            members.push_back({static_cast<int>(pid), stat.name});
    }
    ::closedir(proc);
    std::sort(members.begin(), members.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
    return members;
}

std::vector<int> OwnChildren() {
    // Each thread's children are listed under it: a library's thread may have started one.
    std::vector<int> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return children;
    while (dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
        for (int pid = 0; in >> pid;)
            children.push_back(pid);
    }
    ::closedir(tasks);
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

LeftBehind EndGroup(int group, bool keep, std::chrono::milliseconds grace) {
    LeftBehind left;
    if (group <= 0 || ::killpg(group, 0) != 0)
        return left;
    // Every member of a group is in one session: none in this one, and the group is not ours to end.
    left.processes = GroupMembers(group);
    left.kept = keep;
    if (keep || left.processes.empty())
        return left;
    ::killpg(group, SIGTERM);
    WaitFor([&] { return GroupMembers(group).empty(); }, grace);
    for (const ProcessInfo& process : GroupMembers(group))
        left.killed.push_back(process.pid);
    if (!left.killed.empty()) {
        ::killpg(group, SIGKILL);
        WaitFor([&] { return GroupMembers(group).empty(); }, std::chrono::seconds(1));
    }
    return left;
}

LeftBehind EndChildren(const std::vector<int>& before, bool keep, std::chrono::milliseconds grace) {
    LeftBehind left;
    for (const int pid : OwnChildren()) {
        if (std::binary_search(before.begin(), before.end(), pid))
            continue;
        const StatLine stat = ReadStat(pid);
        if (!stat.read || Ended(stat.state)) {
            Waited(pid);
            continue;
        }
        left.processes.push_back({pid, stat.name});
    }
    left.kept = keep;
    if (keep || left.processes.empty())
        return left;
    std::vector<int> running;
    for (const ProcessInfo& process : left.processes) {
        ::kill(process.pid, SIGTERM);
        running.push_back(process.pid);
    }
    const auto reap = [&] {
        running.erase(std::remove_if(running.begin(), running.end(), Waited), running.end());
        return running.empty();
    };
    WaitFor(reap, grace);
    left.killed = running;
    for (const int pid : running)
        ::kill(pid, SIGKILL);
    WaitFor(reap, std::chrono::seconds(1));
    return left;
}

std::string DescribeProcesses(const std::vector<ProcessInfo>& processes) {
    std::string text;
    for (const ProcessInfo& process : processes)
        text += (text.empty() ? "" : ", ") + std::to_string(process.pid) + " (" + process.name + ")";
    return text;
}

int StandardTerminal() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::isatty(descriptor) == 1)
            return descriptor;
    return -1;
}

void FollowStop(int terminal, int group, int signal) {
    if (terminal < 0 || group <= 0 || (signal != SIGTSTP && signal != SIGTTIN && signal != SIGTTOU))
        return;
    TakeTerminalBack(terminal, group);
    ::raise(signal);
    // Continued. In the background still (an orphaned group is never stopped), the group stays
    // stopped: continued, it would only stop again.
    if (::tcgetpgrp(terminal) != ::getpgrp())
        return;
    ::tcsetpgrp(terminal, group);
    ::killpg(group, SIGCONT);
}

CTerminalLoan::CTerminalLoan(int terminal, int group) {
    if (terminal < 0 || group <= 0)
        return;
    // Kept either way: FollowStop may lend the terminal later, and the loan's end takes it back then.
    m_Terminal = terminal;
    m_Group = group;
    if (::tcgetpgrp(terminal) == ::getpgrp())
        ::tcsetpgrp(terminal, group);
}

CTerminalLoan::~CTerminalLoan() {
    if (m_Terminal >= 0)
        TakeTerminalBack(m_Terminal, m_Group);
}

} // namespace platform
