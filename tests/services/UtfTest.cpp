#include "platform/Utf.h"

#include <gtest/gtest.h>

TEST(Utf, RoundTripsEveryPlane) {
    const std::wstring wide = L"a\u00e9\u20ac\U0001F600z";
    const std::string narrow = Utf16ToUtf8(wide);
    EXPECT_EQ(narrow, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(Utf8ToUtf16(narrow), wide);
}

TEST(Utf, NullAndEmbeddedNul) {
    EXPECT_EQ(Utf16ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), L"");
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(Utf8ToUtf16(withNul), std::wstring(L"a\0b", 3));
}

TEST(Utf, InvalidNarrowInputIsReplacedNotTruncated) {
    struct Case {
        std::string input;
        std::wstring expected;
    } cases[] = {
        {"a\x80z", L"a\uFFFDz"},              // stray continuation byte
        {"a\xC3", L"a\uFFFD"},                // truncated at the end
        {"a\xE2\x82z", L"a\uFFFDz"},          // truncated in the middle: z survives
        {"\xC0\xAF", L"\uFFFD\uFFFD"},        // overlong lead bytes never start a sequence
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"}, // overlong: no byte begins a valid sequence
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xF0\x9F\x98", L"\uFFFD"},             // a valid prefix cut short is one replacement
        {"\xFF", L"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Utf8ToUtf16(c.input), c.expected);
    }
}

TEST(Utf, InvalidWideInputIsReplaced) {
    std::wstring lone(1, static_cast<wchar_t>(0xD800));
    lone += L'x';
    EXPECT_EQ(Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
    std::wstring pair;
    pair += static_cast<wchar_t>(0xD83D);
    pair += static_cast<wchar_t>(0xDE00);
    EXPECT_EQ(Utf16ToUtf8(pair), "\xF0\x9F\x98\x80");
    std::wstring tooBig(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(Utf16ToUtf8(tooBig), "\xEF\xBF\xBD");
}
