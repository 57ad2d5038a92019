// Shared blocks as memfd files: no name in the file system, gone when the last mapping goes.
#include "platform/SharedMemory.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {
// Creates zero-filled memory blocks that a child process can share, or maps one received by
// descriptor. Create and Attach both end in Adopt, which builds the owning object. An object owns
// its mapping and its descriptor; a move hands both over and leaves the source nothing to release.
// System failures leave as std::system_error built from errno.
[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void* Map(int descriptor, std::size_t size) {
    // MAP_NORESERVE: a block is sized for the largest suite, and only what is used should count.
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, descriptor, 0);
    return data == MAP_FAILED ? nullptr : data;
}
} // namespace

CSharedMemory CSharedMemory::Create(std::size_t size, const char* name) {
    const int descriptor = ::memfd_create(name, MFD_CLOEXEC);
    if (descriptor < 0)
        Fail("memfd_create");
    // A new memfd has length zero; this gives it its size, and the added bytes read as zero.
    if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        // close may overwrite errno, so the ftruncate error is kept and put back for Fail to
        // report.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        Fail("ftruncate of a shared block");
    }
    return Adopt(descriptor, size, "mmap of a shared block");
}

CSharedMemory CSharedMemory::Attach(int descriptor, std::size_t size) {
    return Adopt(descriptor, size, "mmap of an inherited shared block");
}

CSharedMemory CSharedMemory::Adopt(int descriptor, std::size_t size, const char* what) {
    CSharedMemory block;
    // Stored before Map runs, so that when Fail throws, the destructor of block closes the
    // descriptor; m_Data is null then and munmap is skipped.
    block.m_Descriptor = descriptor;
    block.m_Size = size;
    block.m_Data = Map(descriptor, size);
    if (block.m_Data == nullptr)
        Fail(what);
    return block;
}

CSharedMemory::CSharedMemory(CSharedMemory&& other) noexcept
    : m_Data(std::exchange(other.m_Data, nullptr)), m_Size(std::exchange(other.m_Size, 0)),
      m_Descriptor(std::exchange(other.m_Descriptor, -1)) {}

CSharedMemory& CSharedMemory::operator=(CSharedMemory&& other) noexcept {
    // Without this test, self-assignment would unmap the block it is meant to keep.
    if (this != &other) {
        Release();
        m_Data = std::exchange(other.m_Data, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
        m_Descriptor = std::exchange(other.m_Descriptor, -1);
    }
    return *this;
}

CSharedMemory::~CSharedMemory() { Release(); }

void CSharedMemory::Release() {
    if (m_Data != nullptr)
        ::munmap(m_Data, m_Size);
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
    m_Data = nullptr;
    m_Descriptor = -1;
}

} // namespace platform
