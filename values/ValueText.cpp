// Value text reading. Written out by hand rather than with strtoul: the C library's reading depends on
// the locale, reports overflow through errno and reads "0x" as the number 0, none of which we want.
#include "values/ValueText.h"

#include <limits>

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The digit's value in `base`, or -1 when the character is not a digit of that base.
int DigitValue(wchar_t c, unsigned base) {
    int digit = -1;
    if (c >= L'0' && c <= L'9')
        digit = static_cast<int>(c - L'0');
    else if (c >= L'a' && c <= L'f')
        digit = static_cast<int>(c - L'a') + 10;
    else if (c >= L'A' && c <= L'F')
        digit = static_cast<int>(c - L'A') + 10;
    return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

template <typename TUnsigned> std::size_t ReadNumber(std::wstring_view text, TUnsigned& value) {
    constexpr TUnsigned kMax = std::numeric_limits<TUnsigned>::max();
    value = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    unsigned base = 10;
    if (i < n && text[i] == L'0' && i + 1 < n && (text[i + 1] == L'x' || text[i + 1] == L'X')) {
        base = 16;
        i += 2;
    } else if (i < n && text[i] == L'0') {
        // The leading 0 is itself the first octal digit, so "0" alone is the number 0.
        base = 8;
    }
    if (i >= n || DigitValue(text[i], base) < 0)
        return 0; // a sign or a "0x" not followed by a digit of its base is not a number

    TUnsigned magnitude = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const int digit = DigitValue(text[i], base);
        if (digit < 0)
            break;
        const auto d = static_cast<TUnsigned>(digit);
        if (!overflow && magnitude > (kMax - d) / base)
            overflow = true;
        if (!overflow)
            magnitude = static_cast<TUnsigned>(magnitude * base + d);
    }
    // Saturation wins over the sign: "-99999999999" reads as the largest value, as it is beyond range.
    if (overflow)
        value = kMax;
    else
        value = negative ? static_cast<TUnsigned>(TUnsigned{0} - magnitude) : magnitude;
    return i;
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
