// The host's command line: switch names to values, and the INI file name.
#include "host/ZTCommandLine.h"

#include "platform/Utf.h"
#include "ztsuite/Exceptions.h"

#include <string_view>
#include <utility>

namespace {

// Strips blanks, line breaks and quotes from both ends only; those inside stay. The result views
// the caller's text, so it must not outlive it.
std::wstring_view TrimValue(std::wstring_view value) {
    constexpr std::wstring_view kTrimmed = L" \t\r\n\"";
    const std::size_t first = value.find_first_not_of(kTrimmed);
    if (first == std::wstring_view::npos)
        return {};
    const std::size_t last = value.find_last_not_of(kTrimmed);
    return value.substr(first, last - first + 1);
}

} // namespace

CZTCommandLine::CZTCommandLine() = default;

CZTCommandLine::~CZTCommandLine() = default;

void CZTCommandLine::ParseParam(const wchar_t* param, bool isSwitch, bool /*isLast*/) {
    // Shared by every instance on purpose: it only serves the duplicate message, which shows the
    // switch the way the operator typed it.
    static std::wstring lastSwitchAsTyped;

    const std::wstring_view text = param != nullptr ? std::wstring_view(param) : std::wstring_view();
    if (isSwitch) {
        lastSwitchAsTyped.assign(text);
        // Cleared before the empty check, so a value after an empty switch is refused instead of
        // joining the previous switch.
        m_CurrentSwitch.clear();
        if (text.empty())
            return;
        m_CurrentSwitch = Utf16ToUtf8(text);
        // Folds ASCII letters only; the bytes of other UTF-8 characters lie outside A to Z and
        // stay intact.
        for (char& c : m_CurrentSwitch) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return;
    }

    if (m_CurrentSwitch.empty())
        throw CZTAppException("Invalid command line argument: " + Utf16ToUtf8(text));
    // The current switch is kept after its value, so "/a 1 2" also ends here, reporting "/a 2".
    if (m_Arguments.count(m_CurrentSwitch) != 0) {
        throw CZTAppException("Duplicate command line argument: \"/" + Utf16ToUtf8(lastSwitchAsTyped) + " " +
                              Utf16ToUtf8(text) + "\"");
    }
    std::string value = Utf16ToUtf8(TrimValue(text));
    // Never stored in m_Arguments, so the duplicate check cannot meet it and a later "ini" value
    // replaces the earlier one.
    if (m_CurrentSwitch == "ini")
        m_IniFileName = std::move(value);
    else
        m_Arguments[m_CurrentSwitch] = std::move(value);
}

std::map<std::string, std::string>& CZTCommandLine::GetAllArgs() {
    return m_Arguments;
}

std::string CZTCommandLine::GetIniFileName() const {
    return m_IniFileName;
}
