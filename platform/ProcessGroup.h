// What a test library's processes leave behind and what they may do at the terminal: the living members
// of a process group and the children of this process, named and ended; the terminal's foreground lent
// to a process group while it works. The operating-system code lives in ProcessGroup_posix.cpp.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
    int pid = 0;
    std::string name; // the program's name as the system keeps it (at most 15 characters)
};

// What was found still running, and what became of it.
struct LeftBehind {
    std::vector<ProcessInfo> processes; // empty: nothing was left
    bool kept = false;                  // left running, as asked
    std::vector<int> killed;            // the pids that SIGTERM did not end within the grace period
};

// The living members of process group `group` in this process's session (ended ones that wait to be
// reaped not included): a group of another session only has a number this one's had.
std::vector<ProcessInfo> GroupMembers(int group);

// The processes this process started that are still there, running or ended and not yet reaped.
std::vector<int> OwnChildren();

// Unless `keep`: SIGTERM to the whole group, then SIGKILL to whatever is still there after `grace`.
// Says who was there first. A group that is empty costs one system call.
LeftBehind EndGroup(int group, bool keep, std::chrono::milliseconds grace);

// The same for this process's own children that are not in `before` and have not ended (those that
// have are reaped); each is signalled by its pid, never by a group, and reaped once it ends.
LeftBehind EndChildren(const std::vector<int>& before, bool keep, std::chrono::milliseconds grace);

// "4242 (sleep), 4250 (sh)".
std::string DescribeProcesses(const std::vector<ProcessInfo>& processes);

// The descriptor of standard input, output or error that is a terminal (the first), or -1; asked once
// per worker, so that a call costs nothing when there is no terminal.
int StandardTerminal();

// While it lives, process group `group` is the foreground of `terminal` (from StandardTerminal), when
// this process's own group was: a process of a background group is stopped when it reads the terminal
// (SIGTTIN) or changes its settings (SIGTTOU). The foreground comes back when the loan ends. Nothing
// happens for -1, or when this process is not in the foreground itself; a terminal that FollowStop lent
// the group meanwhile comes back too.
// For a process group that job control stopped while it held (or wanted) `terminal`: Ctrl-Z there
// (SIGTSTP), or the terminal read or set from the background (SIGTTIN, SIGTTOU). This process takes the
// terminal back and stops in the same way, as its shell expects of a job; once continued, and in the
// foreground again, it gives the group the terminal and continues it. Nothing happens for other
// signals or for -1.
void FollowStop(int terminal, int group, int signal);

class CTerminalLoan {
public:
    CTerminalLoan(int terminal, int group);
    ~CTerminalLoan();
    CTerminalLoan(const CTerminalLoan&) = delete;
    CTerminalLoan& operator=(const CTerminalLoan&) = delete;

private:
    int m_Terminal = -1;
    int m_Group = 0;
};

} // namespace platform
