// The INI ("profile") reader at every buffer size: never a write outside the buffer, the list always
// ended by two NULs, a cut list a prefix of the whole one, and the result the buffer contract's.
#include "FuzzSupport.h"

#include "platform/Profile.h"
#include "platform/Utf.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Reader = std::uint32_t (*)(wchar_t* buffer, std::uint32_t size, const wchar_t* path,
                                 const wchar_t* section);

// Reads at every size from 0 to a little beyond what the whole list needs; returns the whole list
// (its characters up to and including the first NUL of the final two).
std::wstring ReadAtEverySize(Reader read, const wchar_t* path, const wchar_t* section) {
    // The whole list first, growing the buffer as callers do.
    std::uint32_t size = 16;
    std::wstring whole;
    for (;;) {
        std::vector<wchar_t> buffer(size);
        const std::uint32_t got = read(buffer.data(), size, path, section);
        if (got != size - 2) {
            FUZZ_CHECK(got + 1 <= size);
            whole.assign(buffer.data(), got + 1);
            break;
        }
        size *= 2;
    }
    // `whole` is the list with its final empty string: it fits a buffer of exactly its length.
    FUZZ_CHECK(whole.back() == L'\0');
    FUZZ_CHECK(whole.size() == 1 || whole[whole.size() - 2] == L'\0');
    for (std::uint32_t s = 0; s <= whole.size() + 2; ++s) {
        // Exactly `s` characters on the heap, so that a sanitizer sees one written too many.
        std::unique_ptr<wchar_t[]> buffer(new wchar_t[s == 0 ? 1 : s]);
        const std::uint32_t got = read(buffer.get(), s, path, section);
        if (s < 2) {
            FUZZ_CHECK(got == 0);
        } else if (s >= whole.size()) {
            FUZZ_CHECK(got == whole.size() - 1);
            FUZZ_CHECK(std::wmemcmp(buffer.get(), whole.data(), whole.size()) == 0);
        } else {
            FUZZ_CHECK(got == s - 2);
            FUZZ_CHECK(buffer[s - 2] == L'\0' && buffer[s - 1] == L'\0');
            // What fits is the start of the whole list, with NULs where strings were cut.
            for (std::uint32_t i = 0; i + 2 < s; ++i)
                FUZZ_CHECK(buffer[i] == whole[i] || buffer[i] == L'\0');
        }
    }
    return whole;
}

std::uint32_t Names(wchar_t* buffer, std::uint32_t size, const wchar_t* path, const wchar_t*) {
    return GetPrivateProfileSectionNamesW(buffer, size, path);
}

std::uint32_t Section(wchar_t* buffer, std::uint32_t size, const wchar_t* path, const wchar_t* section) {
    return GetPrivateProfileSectionW(section, buffer, size, path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every buffer size of every section is quadratic in the input: keep each run short.
    if (size > 4096)
        return 0;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::wstring path = Utf8ToUtf16(fuzz::WriteScratch("profile.ini", content).string());

    const std::wstring names = ReadAtEverySize(Names, path.c_str(), nullptr);
    // Each name read back, and one that is not there.
    std::size_t sections = 0;
    for (std::size_t at = 0; at < names.size() && names[at] != L'\0' && sections < 8; ++sections) {
        const std::wstring name(names.c_str() + at);
        ReadAtEverySize(Section, path.c_str(), name.c_str());
        at += name.size() + 1;
    }
    const std::wstring none = ReadAtEverySize(Section, path.c_str(), L"no such section \x1F");
    FUZZ_CHECK(none.size() <= 1);
    return 0;
}
