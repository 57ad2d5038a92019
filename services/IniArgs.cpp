// The argument store. Names keep the spelling they were first stored with and are found without regard
// to ASCII letter case, so "Zentrak"/"BetweenTestWaitPeriod" finds what an INI file gave in lower case.
#include "services/IniArgs.h"

#include "services/Harness.h"

#include "platform/NumberText.h"

#include <cwctype>
#include <string_view>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Equal without regard to ASCII letter case.
bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The stored spelling of `name`, exact first, then in any letter case: the maps never hold two names
// that differ in case only, since AddArg reuses an existing spelling.
template <typename Map> auto FindFolded(Map& map, const std::string& name) -> decltype(map.begin()) {
    auto found = map.find(name);
    if (found != map.end())
        return found;
    for (auto it = map.begin(); it != map.end(); ++it)
        if (EqualsFolded(it->first, name))
            return it;
    return map.end();
}

// What a lookup finds for `name`: as FindFolded, and failing that a name stored with blanks around it
// ("BetweenTestWaitPeriod " from "BetweenTestWaitPeriod = 300"), the first in the map's order.
template <typename Map> auto FindLoosely(Map& map, const std::string& name) -> decltype(map.begin()) {
    auto found = FindFolded(map, name);
    if (found != map.end())
        return found;
    const std::string_view wanted = Trimmed(name);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (EqualsFolded(Trimmed(it->first), wanted))
            return it;
    return map.end();
}

// The engine's settings as the settings store holds them, mirrored into this section.
constexpr const char* kRegistrySection = "Registry";
constexpr const wchar_t* kRegistryValues[] = {L"ZTLogVerbosity", L"ZTMinimumDisplayUpdateTime"};

} // namespace

CIniArgs::~CIniArgs() = default;

void CIniArgs::AddArg(const std::string& section, const std::string& key, const std::string& value) {
    auto sectionIt = FindFolded(m_IniArgs, section);
    if (sectionIt == m_IniArgs.end())
        sectionIt = m_IniArgs.emplace(section, std::map<std::string, std::string>()).first;
    auto& keys = sectionIt->second;
    auto keyIt = FindFolded(keys, key);
    if (keyIt == keys.end())
        keyIt = keys.emplace(key, value).first;
    else
        keyIt->second = value;
    if (const auto origins = m_Origins.find(sectionIt->first); origins != m_Origins.end())
        origins->second.erase(keyIt->first);
}

void CIniArgs::AddArg(const std::string& section, const std::string& key, const std::string& value,
                      const CArgOrigin& origin) {
    AddArg(section, key, value);
    const auto sectionIt = FindFolded(m_IniArgs, section);
    const auto keyIt = FindFolded(sectionIt->second, key);
    m_Origins[sectionIt->first][keyIt->first] = origin;
}

void CIniArgs::RemoveArg(const std::string& section, const std::string& key) {
    const auto sectionIt = FindFolded(m_IniArgs, section);
    if (sectionIt == m_IniArgs.end())
        return;
    const auto keyIt = FindFolded(sectionIt->second, key);
    if (keyIt == sectionIt->second.end())
        return;
    if (const auto origins = m_Origins.find(sectionIt->first); origins != m_Origins.end())
        origins->second.erase(keyIt->first);
    sectionIt->second.erase(keyIt);
}

std::optional<CArgOrigin> CIniArgs::Origin(const std::string& section, const std::string& key) const {
    const auto sectionIt = FindLoosely(m_IniArgs, section);
    if (sectionIt == m_IniArgs.end())
        return std::nullopt;
    const auto keyIt = FindLoosely(sectionIt->second, key);
    if (keyIt == sectionIt->second.end())
        return std::nullopt;
    const auto origins = m_Origins.find(sectionIt->first);
    if (origins == m_Origins.end())
        return std::nullopt;
    const auto origin = origins->second.find(keyIt->first);
    if (origin == origins->second.end())
        return std::nullopt;
    return origin->second;
}

std::string CIniArgs::Where(const std::string& section, const std::string& key) const {
    const std::optional<CArgOrigin> origin = Origin(section, key);
    if (!origin)
        return {};
    return origin->file + (origin->line > 0 ? ":" + std::to_string(origin->line) : std::string()) + ": ";
}

bool CIniArgs::GetArg(const std::string& section, const std::string& key, std::string& out) const {
    const auto sectionIt = FindLoosely(m_IniArgs, section);
    if (sectionIt == m_IniArgs.end())
        return false;
    const auto keyIt = FindLoosely(sectionIt->second, key);
    if (keyIt == sectionIt->second.end())
        return false;
    out = keyIt->second;
    return true;
}

bool CIniArgs::GetArg(const std::string& section, const std::string& key, unsigned int& out) const {
    std::string text;
    std::uint32_t number = 0;
    if (!GetArg(section, key, text) ||
        platform::ReadUnsigned32(std::string(Trimmed(text)), number) != platform::ENumberText::eNumber)
        return false;
    out = number;
    return true;
}

bool CIniArgs::GetCommandLineArg(const std::string& key, std::string& out) const {
    const auto found = FindFolded(m_CmdLineArgs, key);
    if (found == m_CmdLineArgs.end())
        return false;
    out = found->second;
    return true;
}

// Replaces the "Registry" section with the engine's settings found in the settings store under the
// product key; true when at least one was found.
bool CIniArgs::ReloadRegistry() {
    const auto old = FindFolded(m_IniArgs, kRegistrySection);
    if (old != m_IniArgs.end())
        m_IniArgs.erase(old);
    std::string key;
    GetZTKey(key);
    const std::wstring wideKey(key.begin(), key.end()); // the key is ASCII
    bool any = false;
    for (const wchar_t* name : kRegistryValues) {
        std::uint32_t value = 0;
        if (!TS_GetRegistryDword(HKEY_LOCAL_MACHINE, wideKey.c_str(), name, &value))
            continue;
        const std::wstring wideName(name);
        AddArg(kRegistrySection, std::string(wideName.begin(), wideName.end()), std::to_string(value));
        any = true;
    }
    return any;
}

std::string CIniArgs::Unblanked(std::string_view text) {
    return std::string(Trimmed(text));
}

void CIniArgs::toLower(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void CIniArgs::toLower(std::wstring& text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
}
