// The settings store: values set in this process, else the environment.
// A value named V is read from the environment variable ZTSUITE_REG_<V> whatever the hive and key, for
// example ZTSUITE_REG_ZTLogVerbosity=3 or ZTSUITE_REG_ZTMinimumDisplayUpdateTime=250. The number is
// read as an INI value is (ReadUnsigned32); any other text reads as absent.
// Key and value names compare without regard to letter case, as on the system this stands in for;
// only value names of ASCII letters, digits and '_' have a variable.
#include "platform/Registry.h"

#include "platform/NumberText.h"

#include <cstdlib>
#include <cwctype>
#include <map>
#include <mutex>
#include <tuple>

namespace {

using Key = std::tuple<std::uintptr_t, std::wstring, std::wstring>;

std::mutex s_Mutex;
std::map<Key, std::uint32_t>& Store() {
    static std::map<Key, std::uint32_t> store;
    return store;
}

std::wstring Folded(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return out;
}

Key MakeKey(HKEY hive, const std::wstring& subKey, const std::wstring& valueName) {
    return Key(static_cast<std::uintptr_t>(hive), Folded(subKey), Folded(valueName));
}

} // namespace

namespace platform {

void SetRegistryDword(HKEY hive, const std::wstring& subKey, const std::wstring& valueName,
                      std::uint32_t value) {
    std::lock_guard<std::mutex> lock(s_Mutex);
    Store()[MakeKey(hive, subKey, valueName)] = value;
}

void ClearRegistry() {
    std::lock_guard<std::mutex> lock(s_Mutex);
    Store().clear();
}

bool GetRegistryDword(HKEY hive, const std::wstring& subKey, const std::wstring& valueName,
                      std::uint32_t& value) {
    {
        std::lock_guard<std::mutex> lock(s_Mutex);
        const auto found = Store().find(MakeKey(hive, subKey, valueName));
        if (found != Store().end()) {
            value = found->second;
            return true;
        }
    }
    // Only names that can be environment variable names have a variable.
    if (valueName.empty())
        return false;
    std::string variable = "ZTSUITE_REG_";
    for (const wchar_t c : valueName) {
        const bool letterOrDigit =
            (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
        if (!letterOrDigit && c != L'_')
            return false;
        variable += static_cast<char>(c);
    }
    const char* text = std::getenv(variable.c_str());
    return text && ReadUnsigned32(text, value) == ENumberText::eNumber;
}

} // namespace platform
