// The texts the reports are made of: escaped for XML and for JSON inside a page, cleaned for the summary,
// and the numbers and times as the reports write them.
#include "reports/ReportText.h"

#include "platform/Utf.h"
#include "services/SecondsText.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

bool AllowedInXml(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point at i, with a carriage return (and the line feed after it) read as one line feed:
// the reports' texts end their lines with "\n" whatever the logs hold.
char32_t NextFoldingLineEnds(std::string_view text, std::size_t& i) {
    char32_t cp = DecodeUtf8(text, i);
    if (cp == '\r') {
        if (i < text.size() && text[i] == '\n')
            ++i;
        cp = '\n';
    }
    return cp;
}

// Printable ASCII that the XML escaper (kPlainInXml) or the JSON one (kPlainInJson) copies as it is.
constexpr unsigned char kPlainInXml = 1, kPlainInJson = 2;
constexpr auto kPlainChars = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) {
        if (c != '&' && c != '<' && c != '>' && c != '"')
            table[c] |= kPlainInXml;
        if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\\')
            table[c] |= kPlainInJson;
    }
    return table;
}();

// Appends the characters from i on that the escaper copies as they are (kind: kPlainInXml or
// kPlainInJson) and moves i past them; false when there is none.
bool AppendPlainRun(std::string& out, std::string_view text, std::size_t& i, unsigned char kind) {
    std::size_t plain = i;
    while (plain < text.size() && (kPlainChars[static_cast<unsigned char>(text[plain])] & kind) != 0)
        ++plain;
    if (plain == i)
        return false;
    out.append(text.data() + i, plain - i);
    i = plain;
    return true;
}

// The JSON escapes of the ASCII characters a page's data must not hold as they are, by byte; empty for
// the others (plain, or a control or carriage return that takes the long way).
constexpr auto kJsonAsciiEscapes = [] {
    std::array<std::string_view, 128> table{};
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    table['\n'] = "\\n";
    table['\t'] = "\\t";
    // Inside a <script> element: no markup a parser would take for the element's end.
    table['<'] = "\\u003C";
    table['>'] = "\\u003E";
    table['&'] = "\\u0026";
    return table;
}();

// The visible escapes of the bytes from..to when they are a control character a screen would obey or a
// sequence that is no UTF-8 (see AppendVisible); empty otherwise.
std::string HiddenBytes(std::string_view text, std::size_t from, std::size_t to, char32_t cp) {
    const std::string_view bytes = text.substr(from, to - from);
    if (IsHiddenControl(cp) || (cp == 0xFFFD && bytes != "\xEF\xBF\xBD"))
        return VisibleText(bytes);
    return {};
}

} // namespace

std::string IsoTime(std::int64_t unixMicros) {
    using namespace std::chrono;
    const sys_seconds when{duration_cast<seconds>(microseconds(unixMicros))};
    const sys_days day = floor<days>(when);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{when - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

void AppendDuration(std::string& out, double seconds) {
    AppendSeconds6(out, seconds < 0 ? 0.0 : seconds);
}

std::string Seconds6(double seconds) {
    std::string text;
    AppendDuration(text, seconds);
    return text;
}

std::string StatusHex(std::uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII other than the markup characters is most of any report: taken as one piece.
        if (AppendPlainRun(out, text, i, kPlainInXml))
            continue;
        const std::size_t from = i;
        char32_t cp = NextFoldingLineEnds(text, i);
        // Shown, as every view shows them: "\x1b" for an escape, "\xff" for a byte that is no UTF-8.
        if (const std::string hidden = HiddenBytes(text, from, i, cp); !hidden.empty()) {
            out += hidden;
            continue;
        }
        if (!AllowedInXml(cp))
            cp = 0xFFFD;
        switch (cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            AppendUtf8(out, cp);
        }
    }
}

std::string XmlAttr(std::string_view text) {
    std::string out;
    AppendXmlEscaped(out, text, true);
    return out;
}

std::string SummaryText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII that needs no escape, taken as one piece.
        if (AppendPlainRun(out, text, i, kPlainInJson))
            continue;
        // The line breaks and quotes a step's output is full of, without decoding them.
        if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80 && !kJsonAsciiEscapes[byte].empty()) {
            out += kJsonAsciiEscapes[byte];
            ++i;
            continue;
        }
        const std::size_t from = i;
        const char32_t cp = NextFoldingLineEnds(text, i);
        if (const std::string hidden = HiddenBytes(text, from, i, cp); !hidden.empty()) {
            for (const char c : hidden)
                out += c == '\\' ? "\\\\" : std::string(1, c);
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
                out += escaped;
            } else {
                AppendUtf8(out, cp);
            }
        }
    }
    out += '"';
}

std::string HtmlText(std::string_view text) {
    std::string out;
    AppendXmlEscaped(out, text, false);
    return out;
}
