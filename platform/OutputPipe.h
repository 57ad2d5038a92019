// What a parent needs to start another copy of this program and hear from it: a pipe for the child's
// standard output, read with a bound on the wait, the program's own file, and an end of the child when
// the parent ends. The operating-system code lives in OutputPipe_posix.cpp.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// A pipe whose two ends close on exec (CChildProcess::Start hands the writing end down under the number
// it is asked to). The destructor closes what is still open.
class COutputPipe {
public:
    // Throws std::system_error when no pipe can be made.
    COutputPipe();
    ~COutputPipe();
    COutputPipe(const COutputPipe&) = delete;
    COutputPipe& operator=(const COutputPipe&) = delete;

    int WriteEnd() const { return m_Write; }
    // After the child started with the writing end: only the child holds it now, so that the reading
    // end sees the end of the output when the child ends.
    void CloseWriteEnd();
    // Appends what comes within `wait` to `out`, as soon as anything comes. False once the output has
    // ended (every writer closed it) or cannot be read; true on a timeout with nothing appended.
    bool Read(std::string& out, std::chrono::milliseconds wait);

private:
    int m_Read = -1;
    int m_Write = -1;
};

// The file of the running program, for starting another copy of it; empty when it cannot be known.
std::string OwnProgram();

// From now on this process gets `signal` when the thread that started it ends (its parent's, as a rule).
// False when the parent is already gone.
bool SignalWhenParentEnds(int signal);

} // namespace platform
