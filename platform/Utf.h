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
// Decodes the sequence at text[i] and moves i past it. A broken sequence gives U+FFFD and covers only the
// bytes that could have begun a valid one, so the next byte is looked at afresh. i must be < text.size().
char32_t DecodeUtf8(std::string_view text, std::size_t& i);
