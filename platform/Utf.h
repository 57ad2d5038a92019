// Conversions between the system's wide text and UTF-8.
// Invalid input never stops a conversion: each broken sequence becomes U+FFFD and the rest is kept.
#pragma once

#include <string>
#include <string_view>

std::string Utf16ToUtf8(std::wstring_view wide);
std::string Utf16ToUtf8(const wchar_t* wide); // null reads as empty
std::wstring Utf8ToUtf16(std::string_view narrow);
std::wstring Utf8ToUtf16(const char* narrow); // null reads as empty
