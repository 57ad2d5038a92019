/*
 * Checks conversion between UTF-8 and wide text against exact expected strings. Valid text must
 * survive both directions, and broken input must become U+FFFD without losing the readable text
 * around it. The last test covers the escaping functions, which keep a broken byte's value as
 * visible hex text instead of replacing it.
 */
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
    // The explicit length keeps the NUL and the b; built from the pointer alone, the string would
    // end after a.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(Utf8ToUtf16(withNul), std::wstring(L"a\0b", 3));
}

TEST(Utf, InvalidNarrowInputIsReplacedNotTruncated) {
    // A cut-off but valid prefix gives one U+FFFD, otherwise each bad byte gives its own: E2 82
    // gives one, while ED A0 80, which would decode to U+D800, gives three because A0 may not
    // follow ED.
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
    // The two halves combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so one four-byte
    // sequence is expected.
    pair += static_cast<wchar_t>(0xD83D);
    pair += static_cast<wchar_t>(0xDE00);
    EXPECT_EQ(Utf16ToUtf8(pair), "\xF0\x9F\x98\x80");
    std::wstring tooBig(1, static_cast<wchar_t>(0x110000));
    EXPECT_EQ(Utf16ToUtf8(tooBig), "\xEF\xBF\xBD");
}

TEST(Utf, VisibleTextEscapesWhatAScreenWouldObeyAndBytesThatAreNoUtf8) {
    struct {
        // Some literals are split because a hex escape takes every hex digit after it: "\x9B31"
        // would be one escape.
        const char* in;
        const char* visible;
        const wchar_t* escapedWide; // Utf8ToUtf16Escaped: only the broken bytes escaped
    } cases[] = {
        {"plain text", "plain text", L"plain text"},
        {"tab\tand\r\nbreaks\n", "tab\tand\r\nbreaks\n", L"tab\tand\r\nbreaks\n"},
        {"\x1b[2Kerase\x07", "\\x1b[2Kerase\\x07", L"\x1b[2Kerase\x07"},
        {"del\x7f nul", "del\\x7f nul", L"del\x7f nul"},
        {"c1 \xC2\x9B" "31m", "c1 \\xc2\\x9b31m", L"c1 \x9b" L"31m"},
        {"bad \xff byte", "bad \\xff byte", L"bad \\xff byte"},
        {"cut \xE2\x9C", "cut \\xe2\\x9c", L"cut \\xe2\\x9c"},
        {"written \xEF\xBF\xBD kept", "written \xEF\xBF\xBD kept", L"written \xFFFD kept"},
        {"\xC3\xA0 25 \xC2\xB0" "C \xE2\x9C\x93", "\xC3\xA0 25 \xC2\xB0" "C \xE2\x9C\x93", L"\xE0 25 \xB0" L"C \x2713"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(VisibleText(c.in), c.visible);
        // An escape is itself plain text and its backslash is not escaped again, so a second pass
        // changes nothing.
        EXPECT_EQ(VisibleText(VisibleText(c.in)), c.visible) << "applied twice";
        EXPECT_EQ(Utf8ToUtf16Escaped(c.in), c.escapedWide);
    }
}
