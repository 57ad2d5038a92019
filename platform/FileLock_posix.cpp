// flock() locks: they belong to the open file description, so they are released by the kernel when the
// last descriptor closes, including at process death, and they are not inherited across exec (O_CLOEXEC).
#include "platform/FileLock.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <ios>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

ELockResult TryLockFile(const std::string& path, int& handle, bool shared) {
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
        rc = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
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

std::int64_t LockHolder(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 32577 fe:00:10953875 0 EOF": the device in hexadecimal, the inode in
    // decimal; waiters are listed as "1: -> FLOCK ..." and skipped.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        char type[16], mode[16], access[16];
        long long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %lld %x:%x:%llu", type, mode, access, &pid,
                        &major, &minor, &inode) != 7)
            continue;
        if (std::string(type) == "FLOCK" && major == ::major(file.st_dev) && minor == ::minor(file.st_dev) &&
            inode == static_cast<unsigned long long>(file.st_ino))
            return pid > 0 ? pid : 0;
    }
    return 0;
}

std::uint32_t CurrentUserId() {
    return static_cast<std::uint32_t>(::getuid());
}

} // namespace platform
