// Conversions between the system's wide text and UTF-8.
// Invalid input never stops a conversion: each broken sequence becomes U+FFFD and the rest is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string Utf16ToUtf8(std::wstring_view wide);
std::string Utf16ToUtf8(const wchar_t* wide); // null reads as empty
std::wstring Utf8ToUtf16(std::string_view narrow);
std::wstring Utf8ToUtf16(const char* narrow); // null reads as empty

// One code point as UTF-8; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);
// Text as a screen or a report may show it: control characters other than tab, line feed and carriage
// return (C0, DEL, C1) become "\x1b"-style escapes of their bytes, so that a message cannot move the
// cursor, erase a line or ring a bell; each byte of a broken UTF-8 sequence becomes its "\xNN" escape;
// everything else is kept. Applying it again changes nothing.
void AppendVisible(std::string& out, std::string_view text);
std::string VisibleText(std::string_view text);
// Utf8ToUtf16, with each byte of a broken sequence as its "\xNN" escape instead of U+FFFD: what a
// screen shows of a text that is no valid UTF-8 then still says which bytes it held.
std::wstring Utf8ToUtf16Escaped(std::string_view narrow);
// True for the code points AppendVisible escapes.
inline bool IsHiddenControl(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F);
}

// Decodes the sequence at text[i] and moves i past it. A broken sequence gives U+FFFD and covers only the
// bytes that could have begun a valid one, so the next byte is looked at afresh. i must be < text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& i);
