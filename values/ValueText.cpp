// Value text reading: the shared number reading, saturated and cut to each type's width.
#include "values/ValueText.h"

#include "platform/NumberText.h"
#include "platform/Utf.h"
#include "services/RunReporter.h"

#include <limits>

namespace {

// The exact reading, saturated to the width of TUnsigned and negated modulo its range.
template <typename TUnsigned> std::size_t ReadNumber(std::wstring_view text, TUnsigned& value) {
    constexpr TUnsigned kMax = std::numeric_limits<TUnsigned>::max();
    value = 0;
    platform::CNumberReading number;
    if (!platform::ReadNumberText(text, number))
        return 0;
    // Saturation wins over the sign: "-99999999999" reads as the largest value, as it is beyond range.
    if (number.overflow || number.magnitude > kMax)
        value = kMax;
    else
        value = number.negative ? static_cast<TUnsigned>(TUnsigned{0} - number.magnitude)
                                : static_cast<TUnsigned>(number.magnitude);
    return number.end;
}

bool EqualsIgnoringCase(std::wstring_view text, std::wstring_view keyword) {
    if (text.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        // ASCII folding only: the keywords are ASCII, and a locale must not make other letters match.
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != keyword[i])
            return false;
    }
    return true;
}

std::uint64_t CutToType(EDataType type, std::uint32_t reading32) {
    switch (type) {
    case eBool:
        return reading32 != 0 ? 1 : 0;
    case eByte:
        return reading32 & 0xFFu;
    case eShort:
        return reading32 & 0xFFFFu;
    case ePVoid:
    case eLong:
        return reading32;
    default:
        return 0;
    }
}

} // namespace

std::size_t CValueText::Read32(std::wstring_view text, std::uint32_t& value) {
    return ReadNumber(text, value);
}

std::size_t CValueText::Read64(std::wstring_view text, std::uint64_t& value) {
    return ReadNumber(text, value);
}

bool CValueText::ReadKeyword(std::wstring_view text, bool& value) {
    if (EqualsIgnoringCase(text, L"true")) {
        value = true;
        return true;
    }
    if (EqualsIgnoringCase(text, L"false") || EqualsIgnoringCase(text, L"null")) {
        value = false;
        return true;
    }
    return false;
}

std::uint64_t CValueText::ValueOf(EDataType type, std::wstring_view text) {
    std::uint64_t value = 0;
    LiteralValue(type, text, value);
    return value;
}

bool CValueText::LiteralValue(EDataType type, std::wstring_view text, std::uint64_t& value) {
    value = 0;
    if (type < ePVoid || type > eLonglong)
        return false;
    bool keyword = false;
    if (ReadKeyword(text, keyword)) {
        value = keyword ? 1 : 0;
        return true;
    }
    if (type == eLonglong)
        return Read64(text, value) != 0;
    std::uint32_t reading = 0;
    const std::size_t read = Read32(text, reading);
    value = CutToType(type, reading);
    return read != 0;
}

bool CValueText::CanRead(EDataType requested, EDataType stored) {
    return requested == stored || requested == eLonglong || stored == eBool ||
           ((requested == ePVoid || requested == eLong) && stored != eLonglong) ||
           (requested == eShort && stored == eByte);
}

bool CValueText::FindType(std::wstring_view typeText, EDataType& type) {
    for (int t = ePVoid; t <= eLonglong; ++t) {
        const auto candidate = static_cast<EDataType>(t);
        if (typeText == GetTypeName(candidate)) {
            type = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t ReadValueOrName(const std::wstring& text, const void* key, int line) {
    if (CVariableList::VariableExists(text))
        return CVariableList::GetLong(text);
    std::uint64_t value = 0;
    if (!CValueText::LiteralValue(eLong, text, value)) {
        // A library may add the variable while the run goes, so this is decided at each reading, and
        // named at the first that finds nothing.
        CRunReporter& reporter = CRunReporter::Current();
        reporter.LenientReading(key, reporter.SourceFile(), line, Utf16ToUtf8(text), "names no variable", "0");
    }
    return static_cast<std::uint32_t>(value);
}
