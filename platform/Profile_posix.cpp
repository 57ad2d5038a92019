// INI file reading on POSIX. Every call reads the file as it stands; the parse of the last file read
// is kept and reused while the bytes are the same, since callers read one file section by section.
#include "platform/Profile.h"

#include "platform/Utf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Section {
    std::wstring name;
    std::vector<std::wstring> lines;
    std::vector<std::uint32_t> numbers; // each line's number in the file, from 1
};

bool ReadRegularFile(const wchar_t* path, std::string& content) {
    if (path == nullptr || path[0] == L'\0')
        return false;
    const std::string narrow = Utf16ToUtf8(path);
    // Checked before opening so that a FIFO is never opened (an open for reading would wait for a
    // writer) and a device or folder is never read.
    struct stat st {};
    if (stat(narrow.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_NONBLOCK keeps the open from waiting should the entry have been replaced by a FIFO since the
    // check; fstat then confirms what was actually opened.
    const int fd = open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char chunk[16384];
    while (ok) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            content.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            ok = false;
    }
    close(fd);
    if (!ok)
        content.clear();
    return ok;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r';
}

std::wstring Trimmed(const std::wstring& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameName(const std::wstring& a, const wchar_t* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == L'\0' || AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return b[i] == L'\0';
}

template <typename Sections>
auto FindSection(Sections& sections, const wchar_t* name) -> decltype(&sections.front()) {
    for (auto& s : sections) {
        if (SameName(s.name, name))
            return &s;
    }
    return nullptr;
}

std::vector<Section> Parse(const std::string& raw) {
    std::vector<Section> sections;
    std::wstring text = Utf8ToUtf16(raw);
    if (!text.empty() && text[0] == L'\uFEFF')
        text.erase(0, 1);
    // A NUL inside the file would end a string of the result list early and cut the list there.
    for (wchar_t& c : text) {
        if (c == L'\0')
            c = L'\uFFFD';
    }

    Section* current = nullptr;
    std::size_t pos = 0;
    std::uint32_t number = 0;
    while (pos <= text.size()) {
        ++number;
        std::size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = Trimmed(text, pos, end);
        pos = end + 1;
        if (line.empty() || line[0] == L';')
            continue;
        if (line[0] == L'[') {
            std::size_t close = line.find(L']');
            if (close == std::wstring::npos)
                close = line.size();
            const std::wstring name = Trimmed(line, 1, close);
            // A section without a name could not be listed (its empty string would end the list),
            // so its lines belong to no section.
            if (name.empty()) {
                current = nullptr;
                continue;
            }
            current = FindSection(sections, name.c_str());
            if (current == nullptr) {
                sections.push_back(Section{name, {}, {}});
                current = &sections.back();
            }
            continue;
        }
        if (current != nullptr) {
            current->lines.push_back(line);
            current->numbers.push_back(number);
        }
    }
    return sections;
}

using Parsed = std::shared_ptr<const std::vector<Section>>;

// The sections of the file at `path`; empty when it is not a regular file or cannot be read.
Parsed ParseFile(const wchar_t* path) {
    static std::mutex lock;
    static std::string lastRaw;
    static Parsed lastParsed;

    std::string raw;
    if (!ReadRegularFile(path, raw))
        return std::make_shared<const std::vector<Section>>();
    std::lock_guard<std::mutex> guard(lock);
    if (!lastParsed || raw != lastRaw) {
        lastParsed = std::make_shared<const std::vector<Section>>(Parse(raw));
        lastRaw = std::move(raw);
    }
    return lastParsed;
}

std::uint32_t CopyList(const std::vector<std::wstring>& items, wchar_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (size < 2) {
        buffer[0] = L'\0';
        return 0;
    }
    std::wstring list;
    for (const std::wstring& item : items) {
        list += item;
        list += L'\0';
    }
    if (list.size() < size) {
        list.copy(buffer, list.size());
        buffer[list.size()] = L'\0';
        return static_cast<std::uint32_t>(list.size());
    }
    list.copy(buffer, size - 2);
    buffer[size - 2] = L'\0';
    buffer[size - 1] = L'\0';
    return size - 2;
}

} // namespace

std::uint32_t GetPrivateProfileSectionNamesW(wchar_t* buffer, std::uint32_t size, const wchar_t* path) {
    const Parsed sections = ParseFile(path);
    std::vector<std::wstring> names;
    for (const Section& s : *sections)
        names.push_back(s.name);
    return CopyList(names, buffer, size);
}

std::vector<std::uint32_t> ProfileSectionLineNumbers(const wchar_t* section, const wchar_t* path) {
    if (section == nullptr)
        return {};
    const Parsed sections = ParseFile(path);
    const Section* found = FindSection(*sections, section);
    return found != nullptr ? found->numbers : std::vector<std::uint32_t>{};
}

std::uint32_t GetPrivateProfileSectionW(const wchar_t* section, wchar_t* buffer, std::uint32_t size,
                                        const wchar_t* path) {
    if (section == nullptr)
        return CopyList({}, buffer, size);
    const Parsed sections = ParseFile(path);
    const Section* found = FindSection(*sections, section);
    return CopyList(found != nullptr ? found->lines : std::vector<std::wstring>{}, buffer, size);
}
