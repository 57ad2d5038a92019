// Pipes with pipe2 and poll; the parent's end with prctl.
#include "platform/OutputPipe.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

// Both ends close on exec, so a program started elsewhere in the process does not inherit the
// write end by accident and hold off the reader's end of stream.
COutputPipe::COutputPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    m_Read = ends[0];
    m_Write = ends[1];
}

COutputPipe::~COutputPipe() {
    CloseWriteEnd();
    if (m_Read >= 0)
        ::close(m_Read);
}

void COutputPipe::CloseWriteEnd() {
    if (m_Write >= 0)
        ::close(m_Write);
    // The destructor calls this again; -1 keeps that second call from closing a descriptor number
    // that has since been reused.
    m_Write = -1;
}

bool COutputPipe::Read(std::string& out, std::chrono::milliseconds wait) {
    pollfd ready{m_Read, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&ready, 1, static_cast<int>(wait.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return false;
    // A timeout returns true with `out` unchanged; false means that the stream has ended or
    // failed.
    if (rc == 0)
        return true;
    char buffer[4096];
    ssize_t got;
    do {
        got = ::read(m_Read, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    out.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string OwnProgram() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path silently and adds no NUL, so a completely filled buffer counts as
    // a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path)
        return {};
    return std::string(path, static_cast<std::size_t>(length));
}

bool SignalWhenParentEnds(int signal) {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, signal);
    // The parent may have ended before the request was made: nothing would signal this process then.
    return ::getppid() == parent && parent != 1;
}

} // namespace platform
