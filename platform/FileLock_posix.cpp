// flock() locks: they belong to the open file description, so they are released by the kernel when the
// last descriptor closes, including at process death, and they are not inherited across exec (O_CLOEXEC).
#include "platform/FileLock.h"

#include <cerrno>
#include <ios>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

ELockResult TryLockFile(const std::string& path, int& handle) {
    handle = -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw std::ios_base::failure("cannot open the lock file '" + path + "'",
                                     std::error_code(errno, std::system_category()));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        handle = fd;
        return ELockResult::eLocked;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return ELockResult::eBusy;
    throw std::ios_base::failure("cannot lock '" + path + "'",
                                 std::error_code(error, std::system_category()));
}

void UnlockFile(int& handle) {
    if (handle < 0)
        return;
    ::flock(handle, LOCK_UN);
    ::close(handle);
    handle = -1;
}

std::uint32_t CurrentUserId() {
    return static_cast<std::uint32_t>(::getuid());
}

} // namespace platform
