// The texts the reports are made of: escaped for XML and for JSON inside a page, cleaned for the summary,
// and the numbers and times as the reports write them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

// "YYYY-MM-DDTHH:MM:SS" in UTC.
std::string IsoTime(std::int64_t unixMicros);
// Seconds with microsecond resolution, never negative.
void AppendDuration(std::string& out, double seconds);
std::string Seconds6(double seconds);
template <typename T> void AppendNumber(std::string& out, T value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
// "0x" and eight upper-case hexadecimal digits.
std::string StatusHex(std::uint32_t status);

// Any bytes become well-formed XML text or attribute content: control characters a screen would obey
// and bytes that are no UTF-8 become their visible escapes ("\x1b", "\xff", as AppendVisible writes
// them), other characters XML 1.0 forbids U+FFFD. Line breaks from dialogs ("\r\n", a lone "\r") become "\n": readers show a
// carriage return as a stray character. In attributes, tab and line breaks are written as references,
// since a parser would otherwise turn them into blanks.
void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute);
std::string XmlAttr(std::string_view text);
std::string HtmlText(std::string_view text);
// One line of the summary: valid UTF-8, no control characters, so a name cannot forge further lines.
std::string SummaryText(std::string_view text);
// JSON string content that is also safe inside a <script> element: "<" never appears, so neither
// "</script>" nor "<!--" can end or bend it; control characters and bytes that are no UTF-8 become
// their visible escapes, as in XML.
void AppendJsonString(std::string& out, std::string_view text);
