// A growable byte buffer for formatted texts.
#pragma once

#include <cstddef>
#include <vector>

class CSimpleBuffer {
public:
    char* Get() { return m_Data.data(); }
    // At least size bytes, zero-filled when grown.
    char* Get(std::size_t size) {
        if (m_Data.size() < size)
            m_Data.resize(size, '\0');
        return m_Data.data();
    }
    std::size_t Size() const { return m_Data.size(); }

private:
    std::vector<char> m_Data = std::vector<char>(1, '\0');
};

// A per-thread scratch buffer of at least size bytes.
char* GetFormatBuffer(std::size_t size);
