// POSIX side of the file facility: plain system calls, so that each log record costs one write().
#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ios>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// what() reads "<text> '<path>': <reason>" (the library appends the reason).
[[noreturn]] void ThrowFailure(const char* text, const std::string& path, int error) {
    throw std::ios_base::failure(std::string(text) + " '" + path + "'",
                                 std::error_code(error, std::system_category()));
}

int OpenOrThrow(const char* what, const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        ThrowFailure(what, path, errno);
    return fd;
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowFailure("cannot write to", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void CloseQuietly(int& fd) {
    if (fd >= 0)
        ::close(fd); // after EINTR the descriptor is gone on Linux: never retry
    fd = -1;
}

} // namespace

void CreateFolders(const std::string& path) {
    if (path.empty())
        ThrowFailure("cannot create folder", path, ENOENT);
    // Each prefix ending before a '/' is a parent; the path itself comes last.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        if (path[i - 1] == '/')
            continue; // "a//b" or a trailing slash
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0777) == 0 || errno == EEXIST) {
            struct stat st {};
            if (::stat(part.c_str(), &st) != 0)
                ThrowFailure("cannot create folder", part, errno);
            if (!S_ISDIR(st.st_mode))
                ThrowFailure("cannot create folder", part, ENOTDIR);
            continue;
        }
        ThrowFailure("cannot create folder", part, errno);
    }
}

std::string ReadWholeFile(const std::string& path) {
    CInputFile in(path);
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = in.Read(buffer, sizeof buffer);
        if (n == 0)
            return text;
        text.append(buffer, n);
    }
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    ThrowFailure("cannot remove", path, errno);
}

std::vector<std::string> ListFolder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        ThrowFailure("cannot list folder", path, errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        ThrowFailure("cannot list folder", path, error);
    return names;
}

void WriteFileReplacing(const std::string& path, std::string_view data) {
    CReplacingFile file(path);
    file.Write(data);
    file.Commit();
}

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

bool ProcessIsRunning(int pid) {
    if (pid <= 0)
        return false;
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

CAppendFile::CAppendFile(const std::string& path)
    : m_Path(path),
      m_Fd(OpenOrThrow("cannot open for appending", path, O_WRONLY | O_CREAT | O_APPEND, 0666)) {}

CAppendFile::~CAppendFile() {
    CloseQuietly(m_Fd);
}

void CAppendFile::Append(std::string_view data) {
    WriteAll(m_Fd, data, m_Path);
}

// With O_APPEND each write leaves the descriptor's offset just past its own data.
std::uint64_t CAppendFile::Position() const {
    const off_t end = ::lseek(m_Fd, 0, SEEK_CUR);
    if (end < 0)
        ThrowFailure("cannot tell the position in", m_Path, errno);
    return static_cast<std::uint64_t>(end);
}

CInputFile::CInputFile(const std::string& path)
    : m_Path(path), m_Fd(OpenOrThrow("cannot open", path, O_RDONLY)) {}

CInputFile::~CInputFile() {
    CloseQuietly(m_Fd);
}

void CInputFile::Seek(std::uint64_t offset) {
    if (::lseek(m_Fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        ThrowFailure("cannot seek in", m_Path, errno);
}

std::size_t CInputFile::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(m_Fd, buffer, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            ThrowFailure("cannot read", m_Path, errno);
    }
}

CReplacingFile::CReplacingFile(const std::string& path) : m_Path(path) {
    static std::atomic<unsigned> serial{0};
    // O_EXCL: never write into a file someone else left or is writing; the mode follows the umask.
    for (;;) {
        m_TempPath = TempPrefix(path) + std::to_string(CurrentProcessId()) + "-" + std::to_string(++serial);
        m_Fd = ::open(m_TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_Fd >= 0)
            return;
        if (errno != EEXIST && errno != EINTR)
            ThrowFailure("cannot create", m_TempPath, errno);
    }
}

CReplacingFile::~CReplacingFile() {
    if (m_Fd >= 0) {
        CloseQuietly(m_Fd);
        ::unlink(m_TempPath.c_str());
    }
}

void CReplacingFile::Write(std::string_view data) {
    m_Buffer.append(data);
    if (m_Buffer.size() >= 65536)
        FlushBuffer();
}

void CReplacingFile::FlushBuffer() {
    WriteAll(m_Fd, m_Buffer, m_TempPath);
    m_Buffer.clear();
}

void CReplacingFile::Commit() {
    FlushBuffer();
    // Synced before the rename so that the final name never refers to a file with missing data.
    if (::fsync(m_Fd) != 0)
        ThrowFailure("cannot sync", m_TempPath, errno);
    if (::rename(m_TempPath.c_str(), m_Path.c_str()) != 0)
        ThrowFailure("cannot rename the temporary to", m_Path, errno);
    CloseQuietly(m_Fd); // the temporary name is gone: the destructor must not unlink it
}

} // namespace platform
