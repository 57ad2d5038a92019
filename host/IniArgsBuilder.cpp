// Reading INI files and their includes into the argument store.
#include "host/IniArgsBuilder.h"

#include "platform/FileSearch.h"
#include "platform/Profile.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

namespace {

// The files read so far in this process, by canonical path. Never emptied: a file is read once per
// process, which is also what ends include cycles.
std::mutex g_FilesReadLock;
std::vector<std::wstring> g_FilesRead;

// True if `path` was not read before; it then counts as read.
bool ClaimFile(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(g_FilesReadLock);
    if (std::find(g_FilesRead.begin(), g_FilesRead.end(), path) != g_FilesRead.end())
        return false;
    g_FilesRead.push_back(path);
    return true;
}

} // namespace

std::vector<std::wstring> CIniArgsBuilder::FilesRead() {
    std::lock_guard<std::mutex> guard(g_FilesReadLock);
    return g_FilesRead;
}

namespace {

// Calls `read(buffer, size)` with a buffer that grows until the result says it was large enough.
template <typename Read> std::vector<wchar_t> ReadGrowing(Read read, std::uint32_t& length) {
    std::vector<wchar_t> buffer(CIniArgsBuilder::BUF_INCR);
    for (;;) {
        const auto size = static_cast<std::uint32_t>(buffer.size());
        length = read(buffer.data(), size);
        if (length != size - 2)
            return buffer;
        buffer.resize(buffer.size() + CIniArgsBuilder::BUF_INCR);
    }
}

} // namespace

CIniArgsBuilder::CIniArgsBuilder(const std::string& iniFileName) : CIniArgs() {
    Reload(Utf8ToUtf16(iniFileName));
    ReloadRegistry();
}

CIniArgsBuilder::CIniArgsBuilder(const CIniArgsBuilder& other) = default;

CIniArgsBuilder& CIniArgsBuilder::operator=(const CIniArgsBuilder& other) = default;

CIniArgsBuilder::~CIniArgsBuilder() = default;

void CIniArgsBuilder::Reload(const std::wstring& fileName) {
    m_IniArgs.clear();
    m_Origins.clear();
    ReadFile(fileName);
}

void CIniArgsBuilder::ReadFile(const std::wstring& fileName) {
    // The values are emptied once, by Reload: an include emptying them would throw away everything
    // the including files had set before the include line.
    m_IniFileLoaded = false;
    m_LastIniFileOpened = fileName.empty() ? std::wstring(L"(null)") : fileName;
    if (fileName.empty())
        return;

    // Only a regular file counts as found: a folder, FIFO or device named by an include is passed over
    // without being opened, so it can neither be read nor keep the host waiting.
    std::wstring path;
    if (!platform::FindFirstFile(fileName, path, platform::EFileKind::eRegularFile))
        return;
    m_IniFileLoaded = true;
    // The path is kept in its own letter case: file names are case-sensitive here, so folding them
    // would take two different files for one and name paths that do not exist.
    if (!ClaimFile(path))
        return;

    std::uint32_t length = 0;
    const std::vector<wchar_t> nameList = ReadGrowing(
        [&](wchar_t* buffer, std::uint32_t size) {
            return GetPrivateProfileSectionNamesW(buffer, size, path.c_str());
        },
        length);
    // The names are looked up again as they stand in the file and stored in lower case.
    std::vector<std::wstring> sections;
    MakeVector(nameList.data(), length, sections, false);

    for (const std::wstring& section : sections) {
        std::wstring sectionKey = section;
        toLower(sectionKey);
        const bool isInclude = sectionKey == L"include";
        const std::string sectionUtf8 = Utf16ToUtf8(sectionKey);

        const std::vector<wchar_t> lineList = ReadGrowing(
            [&](wchar_t* buffer, std::uint32_t size) {
                return GetPrivateProfileSectionW(section.c_str(), buffer, size, path.c_str());
            },
            length);
        std::vector<std::wstring> lines;
        MakeVector(lineList.data(), length, lines, false);
        const std::vector<std::uint32_t> numbers = ProfileSectionLineNumbers(section.c_str(), path.c_str());
        const std::string file = Utf16ToUtf8(path);

        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::wstring& line = lines[i];
            const std::size_t equals = line.find(L'=');
            if (equals == std::wstring::npos)
                continue;
            std::wstring key = line.substr(0, equals);
            toLower(key);
            const std::wstring value = line.substr(equals + 1);
            const int number = i < numbers.size() ? static_cast<int>(numbers[i]) : 0;
            AddArg(sectionUtf8, Utf16ToUtf8(key), Utf16ToUtf8(value), CArgOrigin{file, number});
            if (isInclude && key == L"file" && !value.empty())
                ReadFile(value);
        }
    }
}

bool CIniArgsBuilder::IniFileLoaded() const {
    return m_IniFileLoaded;
}

std::wstring CIniArgsBuilder::LastIniFileOpened() const {
    return m_LastIniFileOpened;
}

void CIniArgsBuilder::AddCommandLineArg(const std::string& key, const std::string& value) {
    std::string lowerKey = key;
    toLower(lowerKey);
    m_CmdLineArgs[lowerKey] = value;
}

void CIniArgsBuilder::AddCommandLineArg(const std::string& section, const std::string& key,
                                        const std::string& value) {
    AddCommandLineArg(key, value);
    AddArg(section, key, value);
}

void CIniArgsBuilder::MakeVector(const wchar_t* list, std::size_t size, std::vector<std::wstring>& out,
                                 bool lowerCase) {
    if (size == 0 || list == nullptr)
        return;
    for (const wchar_t* item = list; *item != L'\0';) {
        std::wstring text(item);
        item += text.size() + 1;
        if (lowerCase)
            toLower(text);
        out.push_back(std::move(text));
    }
}
