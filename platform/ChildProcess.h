// A child process the engine starts and supervises: started from a program file with descriptors
// handed down, watched without blocking, ended by force, and its end put into words.
// The operating-system code lives in ChildProcess_posix.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// How a child ended.
struct ChildEnd {
    bool exited = false; // by exit or _exit, with `code`
    int code = 0;
    int signal = 0; // when not exited: the signal that ended it
};

// "SIGSEGV (Segmentation fault)", or "exited with status 3".
std::string DescribeChildEnd(const ChildEnd& end);
// The signal's name and description alone: "SIGSEGV (Segmentation fault)".
std::string DescribeSignal(int signal);

class CChildProcess {
public:
    CChildProcess() = default;
    // Kills and reaps a child that still runs.
    ~CChildProcess();
    CChildProcess(CChildProcess&& other) noexcept;
    CChildProcess& operator=(CChildProcess&& other) noexcept;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `program` with `arguments` (argv[1] on). Each descriptor of `keep` is open in the child
    // under the number at the same index of `as` (every other descriptor of ours is closed on exec);
    // standard input, output and error are shared. With `ownGroup` the child leads a process group of
    // its own (its pid), which whatever it starts joins. Throws std::system_error when it cannot start.
    static CChildProcess Start(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<int>& keep, const std::vector<int>& as, bool ownGroup = false);

    bool IsStarted() const { return m_Pid > 0; }
    int Pid() const { return m_Pid; }
    // True (and `end` filled) once the child has ended; never blocks. Reaps it.
    bool HasEnded(ChildEnd& end);
    // The signal that stopped the child since the last ask (SIGTSTP, SIGTTIN, ...), seen by HasEnded;
    // else 0.
    int TakeStop() { return std::exchange(m_StoppedBy, 0); }
    // Ends the child with SIGKILL and reaps it; `end` says how it ended (it may have ended first).
    void Kill(ChildEnd& end);

private:
    int m_Pid = -1;
    bool m_Reaped = false;
    ChildEnd m_End;
    int m_StoppedBy = 0;
};

// For a child program: ignore SIGTERM and SIGINT, except that a Ctrl-C the terminal sends while the
// child's group holds its foreground goes on to the parent (which decides what a cancel does), and end
// with SIGKILL when the parent ends. A process the child forks ignores both. `parent` is the pid the
// parent gave as its own: returns false when this process's parent is no longer that one (it ended
// before the request to follow it was made). A parent pid of 1 alone says nothing, since the parent may
// itself be the first process of a container.
bool BecomeSupervisedChild(int parent);

} // namespace platform
