// Wide text holds one code point per wchar_t; surrogate pairs that arrive anyway are joined.
#include "platform/Utf.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendByteEscape(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    out.append(escape, sizeof escape);
}

// Whether the bytes from..to are a U+FFFD written as such, not a broken sequence read as one.
bool IsWrittenReplacement(std::string_view text, std::size_t from, std::size_t to) {
    return to - from == 3 && text.substr(from, 3) == "\xEF\xBF\xBD";
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]: its code point, or U+FFFD for a broken sequence, which then
// covers only the bytes that could have begun a valid one (so the next byte is looked at afresh).
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF; // the valid range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        ++i;
        return 0xFFFD;
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
        if (i + k >= text.size())
            break;
        const unsigned char c = byte(i + k);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF))
            break;
        cp = (cp << 6) | (c & 0x3F);
    }
    i += k;
    return k == length ? cp : 0xFFFD;
}


std::string Utf16ToUtf8(std::wstring_view wide) {
    // ASCII written in place, up to the first character that is not: most texts are ASCII to their end,
    // and the output pane converts every character it shows.
    std::string out(wide.size(), '\0');
    std::size_t i = 0;
    while (i < wide.size() && static_cast<std::uint32_t>(wide[i]) < 0x80) {
        out[i] = static_cast<char>(wide[i]);
        ++i;
    }
    out.resize(i);
    for (; i < wide.size(); ++i) {
        char32_t cp = static_cast<char32_t>(static_cast<std::uint32_t>(wide[i]));
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<char32_t>(static_cast<std::uint32_t>(wide[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf16ToUtf8(const wchar_t* wide) {
    return wide ? Utf16ToUtf8(std::wstring_view(wide)) : std::string();
}

std::wstring Utf8ToUtf16(std::string_view narrow) {
    // Every byte gives at most one character: written in place, then cut to size. A document's load
    // converts every name and value it reads.
    std::wstring out(narrow.size(), L'\0');
    wchar_t* at = out.data();
    for (std::size_t i = 0; i < narrow.size();) {
        const auto byte = static_cast<unsigned char>(narrow[i]);
        if (byte < 0x80) { // every name and nearly every value of a suite
            *at++ = static_cast<wchar_t>(byte);
            ++i;
            continue;
        }
        *at++ = static_cast<wchar_t>(DecodeUtf8(narrow, i));
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

void AppendVisible(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) { // nearly all of any message
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::size_t from = i;
        const char32_t cp = DecodeUtf8(text, i);
        if ((cp == kReplacement && !IsWrittenReplacement(text, from, i)) || IsHiddenControl(cp)) {
            for (std::size_t k = from; k < i; ++k)
                AppendByteEscape(out, static_cast<unsigned char>(text[k]));
            continue;
        }
        out.append(text.data() + from, i - from);
    }
}

std::string VisibleText(std::string_view text) {
    std::string out;
    AppendVisible(out, text);
    return out;
}

std::wstring Utf8ToUtf16Escaped(std::string_view narrow) {
    std::wstring out;
    out.reserve(narrow.size());
    std::string escape;
    for (std::size_t i = 0; i < narrow.size();) {
        const auto byte = static_cast<unsigned char>(narrow[i]);
        if (byte < 0x80) {
            out += static_cast<wchar_t>(byte);
            ++i;
            continue;
        }
        const std::size_t from = i;
        const char32_t cp = DecodeUtf8(narrow, i);
        if (cp != kReplacement || IsWrittenReplacement(narrow, from, i)) {
            out += static_cast<wchar_t>(cp);
            continue;
        }
        for (std::size_t k = from; k < i; ++k) {
            escape.clear();
            AppendByteEscape(escape, static_cast<unsigned char>(narrow[k]));
            out.append(escape.begin(), escape.end());
        }
    }
    return out;
}

std::wstring Utf8ToUtf16(const char* narrow) {
    return narrow ? Utf8ToUtf16(std::string_view(narrow)) : std::wstring();
}
