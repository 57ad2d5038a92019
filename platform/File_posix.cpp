// POSIX side of the file facility: plain system calls, and a shared mapping for the record file.
#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ios>
#include <system_error>

#include <algorithm>
#include <atomic>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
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

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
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

namespace {
// The file grows by its own size, between these bounds: few steps for a long run, little tail for a
// short one. The window is what the process maps of the file at a time, and so what of it counts in
// the process's resident memory: small, so that a long run's memory stays flat; a remap every
// thousand records or so costs nothing to speak of.
constexpr std::uint64_t kMinGrowth = 1u << 20;
constexpr std::uint64_t kMaxGrowth = 64u << 20;
constexpr std::size_t kWindow = 256u << 10;

std::uint64_t PageSize() {
    static const std::uint64_t size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void PWriteAll(int fd, std::string_view data, std::uint64_t offset, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowFailure("cannot write to", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}
} // namespace

CMappedAppendFile::CMappedAppendFile(const std::string& path, std::uint64_t dataEnd)
    : m_Path(path), m_Fd(OpenOrThrow("cannot open for appending", path, O_RDWR | O_CREAT, 0666)) {
    if (::flock(m_Fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        CloseQuietly(m_Fd);
        ThrowFailure("cannot open for appending", path, error);
    }
    struct stat st {};
    if (::fstat(m_Fd, &st) != 0 || ::ftruncate(m_Fd, static_cast<off_t>(std::min<std::uint64_t>(
                                                         dataEnd, static_cast<std::uint64_t>(st.st_size)))) != 0) {
        const int error = errno;
        CloseQuietly(m_Fd);
        ThrowFailure("cannot open for appending", path, error);
    }
    m_End = m_Reserved = std::min<std::uint64_t>(dataEnd, static_cast<std::uint64_t>(st.st_size));
}

CMappedAppendFile::~CMappedAppendFile() {
    Unmap();
    // Without the zero tail the file is what a reader expects; failing that, readers stop at the tail.
    if (m_Reserved != m_End && ::ftruncate(m_Fd, static_cast<off_t>(m_End)) != 0) {
        // Nobody to tell; the records are all there before the tail.
    }
    CloseQuietly(m_Fd);
}

void CMappedAppendFile::Unmap() {
    if (m_Window != nullptr)
        ::munmap(m_Window, m_WindowSize);
    m_Window = nullptr;
    m_WindowSize = 0;
}

void CMappedAppendFile::Reserve(std::uint64_t end) {
    if (end <= m_Reserved)
        return;
    const std::uint64_t step = std::clamp(m_Reserved, kMinGrowth, kMaxGrowth);
    const std::uint64_t page = PageSize();
    const std::uint64_t size = (std::max(end, m_Reserved + step) + page - 1) / page * page;
    // Blocks taken now: a store into the mapping can then never meet a full disk.
    const int error = ::posix_fallocate(m_Fd, static_cast<off_t>(m_Reserved), static_cast<off_t>(size - m_Reserved));
    if (error == EOPNOTSUPP || error == EINVAL) {
        m_Mapped = false;
        Unmap();
        return;
    }
    if (error != 0)
        ThrowFailure("cannot write to", m_Path, error);
    m_Reserved = size;
}

void CMappedAppendFile::MapWindow(std::uint64_t offset, std::size_t size) {
    Unmap();
    void* window = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, static_cast<off_t>(offset));
    if (window == MAP_FAILED) {
        m_Mapped = false;
        return;
    }
    m_Window = static_cast<char*>(window);
    m_WindowOffset = offset;
    m_WindowSize = size;
}

void CMappedAppendFile::Append(std::string_view data) {
    if (data.empty())
        return;
    const std::uint64_t end = m_End + data.size();
    if (m_Mapped)
        Reserve(end);
    if (m_Mapped && (m_Window == nullptr || m_End < m_WindowOffset || end > m_WindowOffset + m_WindowSize)) {
        const std::uint64_t page = PageSize();
        const std::uint64_t offset = m_End / page * page;
        const std::uint64_t wanted = std::max<std::uint64_t>(kWindow, (end - offset + page - 1) / page * page);
        MapWindow(offset, static_cast<std::size_t>(std::min(wanted, m_Reserved - offset)));
    }
    if (!m_Mapped) {
        // The same order as in the mapping: a reader never sees the first byte before the rest.
        PWriteAll(m_Fd, data.substr(1), m_End + 1, m_Path);
        PWriteAll(m_Fd, data.substr(0, 1), m_End, m_Path);
        m_End = end;
        m_Reserved = std::max(m_Reserved, m_End);
        return;
    }
    char* const at = m_Window + (m_End - m_WindowOffset);
    std::copy(data.begin() + 1, data.end(), at + 1);
    std::atomic_ref<char>(*at).store(data.front(), std::memory_order_release);
    m_End = end;
}

CScratchFile::CScratchFile(const std::string& folder) : m_Folder(folder) {
#ifdef O_TMPFILE
    m_Fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#endif
    if (m_Fd < 0) {
        // No unnamed files here: a named one, unlinked at once.
        std::string name = folder + "/.scratch-XXXXXX";
        m_Fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_Fd < 0)
            ThrowFailure("cannot create a temporary file in", folder, errno);
        ::unlink(name.c_str());
    }
}

CScratchFile::~CScratchFile() {
    CloseQuietly(m_Fd);
}

void CScratchFile::Write(std::string_view data) {
    // A small buffer: a long run's memory stays flat, and a write per 64 KB costs nothing to speak of.
    constexpr std::size_t kBuffer = 64u << 10;
    if (m_Buffer.capacity() < 2 * kBuffer)
        m_Buffer.reserve(2 * kBuffer);
    if (m_Buffer.size() + data.size() > kBuffer && !m_Buffer.empty())
        FlushBuffer();
    if (data.size() >= kBuffer) {
        PWriteAll(m_Fd, data, m_Written, m_Folder);
        m_Written += data.size();
        return;
    }
    m_Buffer.append(data);
}

void CScratchFile::FlushBuffer() {
    PWriteAll(m_Fd, m_Buffer, m_Written, m_Folder);
    m_Written += m_Buffer.size();
    m_Buffer.clear();
}

std::size_t CScratchFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::pread(m_Fd, buffer, size, static_cast<off_t>(offset));
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0)
            ThrowFailure("cannot read back a temporary file in", m_Folder, EIO);
        if (errno != EINTR)
            ThrowFailure("cannot read back a temporary file in", m_Folder, errno);
    }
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
    // An unnamed file in the final name's folder: a process killed before Commit leaves nothing behind.
    // It needs O_TMPFILE from the file system and /proc to give the file its name at the end.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access("/proc/self/fd", X_OK) == 0) {
        do {
            m_Fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        } while (m_Fd < 0 && errno == EINTR);
        if (m_Fd >= 0) {
            m_Unnamed = true;
            return;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            ThrowFailure("cannot create a file in", folder, errno);
    }
    // O_EXCL: never write into a file someone else left or is writing; the mode follows the umask.
    for (;;) {
        m_TempPath = NextTempName(path);
        m_Fd = ::open(m_TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_Fd >= 0)
            return;
        if (errno != EEXIST && errno != EINTR)
            ThrowFailure("cannot create", m_TempPath, errno);
    }
}

std::string CReplacingFile::NextTempName(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    return TempPrefix(path) + std::to_string(CurrentProcessId()) + "-" + std::to_string(++serial);
}

CReplacingFile::~CReplacingFile() {
    if (m_Fd >= 0) {
        CloseQuietly(m_Fd);
        if (!m_TempPath.empty())
            ::unlink(m_TempPath.c_str());
    }
}

void CReplacingFile::Write(std::string_view data) {
    m_Buffer.append(data);
    if (m_Buffer.size() >= 65536)
        FlushBuffer();
}

void CReplacingFile::FlushBuffer() {
    WriteAll(m_Fd, m_Buffer, m_TempPath.empty() ? m_Path : m_TempPath);
    m_Buffer.clear();
}

void CReplacingFile::Commit() {
    FlushBuffer();
    // Synced before it is named so that the final name never refers to a file with missing data.
    if (::fsync(m_Fd) != 0)
        ThrowFailure("cannot sync", m_TempPath.empty() ? m_Path : m_TempPath, errno);
    if (m_Unnamed) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_Fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_Path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            CloseQuietly(m_Fd);
            return;
        }
        if (errno != EEXIST)
            ThrowFailure("cannot create", m_Path, errno);
        // The final name is taken: a link cannot replace it, a rename can. Only a kill in the moment
        // between the two leaves the temporary name (TempPrefix) behind.
        for (;;) {
            m_TempPath = NextTempName(m_Path);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_TempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST) {
                const int error = errno;
                m_TempPath.clear();
                ThrowFailure("cannot create", m_Path, error);
            }
        }
    }
    if (::rename(m_TempPath.c_str(), m_Path.c_str()) != 0)
        ThrowFailure("cannot rename the temporary to", m_Path, errno);
    CloseQuietly(m_Fd); // the temporary name is gone: the destructor must not unlink it
}

} // namespace platform
