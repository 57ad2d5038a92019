// Memory that this process and a child it starts map at the same time: made here, handed down by
// descriptor, mapped there. The operating-system code lives in SharedMemory_posix.cpp.
#pragma once

#include <cstddef>

namespace platform {

class CSharedMemory {
public:
    // Nothing mapped.
    CSharedMemory() = default;
    // `size` bytes, zero-filled, of which only the pages touched take memory. `name` shows in the
    // process's memory map. Throws std::system_error when the system refuses.
    static CSharedMemory Create(std::size_t size, const char* name);
    // Maps the block a parent handed down as descriptor `descriptor`, `size` bytes. Throws
    // std::system_error when the descriptor is not such a block or cannot be mapped.
    static CSharedMemory Attach(int descriptor, std::size_t size);

    CSharedMemory(CSharedMemory&& other) noexcept;
    CSharedMemory& operator=(CSharedMemory&& other) noexcept;
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;
    // Unmaps the block and closes the descriptor; a child's mapping stays until the child ends.
    ~CSharedMemory();

    void* Data() const { return m_Data; }
    std::size_t Size() const { return m_Size; }
    // The descriptor to hand to a child (closed on exec unless the child is started with it kept).
    int Descriptor() const { return m_Descriptor; }
    bool IsValid() const { return m_Data != nullptr; }

private:
    // Owns `descriptor` from here on (closed even when the mapping fails); `what` names the failure.
    static CSharedMemory Adopt(int descriptor, std::size_t size, const char* what);
    void Release();

    void* m_Data = nullptr;
    std::size_t m_Size = 0;
    int m_Descriptor = -1;
};

} // namespace platform
