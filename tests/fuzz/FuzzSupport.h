// What the fuzz targets share: a reader that takes typed pieces off the input, a private scratch
// folder, and a check that aborts (so that the fuzzer records the input) when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::fuzz::Fail(#cond, __FILE__, __LINE__))

// Takes pieces off the front of the input; once it runs out every piece is 0 or empty.
class CInput {
public:
    CInput(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    bool Empty() const { return m_Pos >= m_Size; }
    std::uint8_t Byte() { return Empty() ? 0 : m_Data[m_Pos++]; }
    std::uint32_t Word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | Byte();
        return w;
    }
    // A text of up to `max` bytes: its length first, then its bytes.
    std::string Text(std::size_t max) {
        std::size_t n = Byte() % (max + 1);
        std::string text;
        while (n-- > 0 && !Empty())
            text += static_cast<char>(Byte());
        return text;
    }
    // Everything not taken yet.
    std::string Rest() {
        std::string text(reinterpret_cast<const char*>(m_Data + m_Pos), m_Size - (Empty() ? m_Size : m_Pos));
        m_Pos = m_Size;
        return text;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Pos = 0;
};

// A folder of this process's own, made on first use and left for the system's temporary-file cleanup
// (a fuzzer is ended by a signal as often as not).
inline const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / ("ztsuite-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return folder;
}

// Writes `content` to a file of the scratch folder and returns its path.
inline std::filesystem::path WriteScratch(const std::string& name, const std::string& content) {
    const std::filesystem::path file = ScratchFolder() / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
}

} // namespace fuzz
