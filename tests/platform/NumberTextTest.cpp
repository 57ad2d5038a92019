// The one reader of whole numbers: the forms an INI value, an environment setting and an option accept.
#include "platform/NumberText.h"

#include <gtest/gtest.h>

namespace {

using platform::ENumberText;

// Runs ReadUnsigned32 over a table of texts and checks both the classification and the output
// value. A prefix selects the base, so "010" gives 8 and "0x10" gives 16. Surrounding white space
// is accepted, but signs, inner spaces and trailing letters are not. The limit is exact:
// 4294967295 is read, while one more is too large.
TEST(NumberText, ReadsDecimalHexadecimalAndOctalThatFitIn32Bits) {
    const struct {
        const char* text;
        ENumberText result;
        std::uint32_t value;
    } cases[] = {
        {"0", ENumberText::eNumber, 0},
        {"150", ENumberText::eNumber, 150},
        {"0x10", ENumberText::eNumber, 16},
        {"0X1f", ENumberText::eNumber, 31},
        {"010", ENumberText::eNumber, 8},
        {"  42\t", ENumberText::eNumber, 42},
        {"7\r\n", ENumberText::eNumber, 7}, // a line end left on an INI value
        {"4294967295", ENumberText::eNumber, 0xFFFFFFFFu},
        {"0xFFFFFFFF", ENumberText::eNumber, 0xFFFFFFFFu},
        {"4294967296", ENumberText::eTooLarge, 0},
        {"99999999999999999999999", ENumberText::eTooLarge, 0},
        {"", ENumberText::eNotANumber, 0},
        {"  ", ENumberText::eNotANumber, 0},
        {"-1", ENumberText::eNotANumber, 0},
        {"+1", ENumberText::eNotANumber, 0},
        {"soon", ENumberText::eNotANumber, 0},
        {"12abc", ENumberText::eNotANumber, 0},
        {"08", ENumberText::eNotANumber, 0}, // octal has no 8
        {"0x", ENumberText::eNotANumber, 0},
        {"1 2", ENumberText::eNotANumber, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // A start value that no case produces, so an output overwritten on failure would show up.
        std::uint32_t out = 777;
        EXPECT_EQ(platform::ReadUnsigned32(c.text, out), c.result);
        EXPECT_EQ(out, c.result == ENumberText::eNumber ? c.value : 777u) << "written only for a number";
    }
}

// The exact reading a value text and the suite check share: sign, base and where the number stops,
// never saturated; the same for narrow and wide text.
TEST(NumberText, TheExactReadingKeepsSignMagnitudeAndWhereTheNumberStops) {
    const struct {
        const wchar_t* text;
        bool number;
        bool negative;
        bool overflow;
        std::uint64_t magnitude;
        std::size_t end;
        bool octalStop;
    } cases[] = {
        {L"0", true, false, false, 0, 1, false},
        {L" \t\n\v\f\r12", true, false, false, 12, 8, false},
        {L"-0x1F volts", true, true, false, 31, 5, false},
        {L"+010", true, false, false, 8, 4, false},
        {L"09", true, false, false, 0, 1, true},
        {L"0xffffffffffffffff", true, false, false, ~std::uint64_t{0}, 18, false},
        {L"18446744073709551616", true, false, true, 0, 20, false}, // 2^64: beyond 64 bits, not cut
        {L"4294967296", true, false, false, 4294967296u, 10, false}, // past 32 bits: the reader's width decides
        {L"", false, false, false, 0, 0, false},
        {L"-", false, true, false, 0, 1, false},
        {L"0x", false, false, false, 0, 2, false},
        {L"x1", false, false, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        const std::wstring wide = c.text;
        SCOPED_TRACE(std::string(wide.begin(), wide.end()));
        const std::string narrow(wide.begin(), wide.end());
        platform::CNumberReading fromWide, fromNarrow;
        EXPECT_EQ(platform::ReadNumberText(std::wstring_view(wide), fromWide), c.number);
        EXPECT_EQ(platform::ReadNumberText(std::string_view(narrow), fromNarrow), c.number);
        for (const platform::CNumberReading* read : {&fromWide, &fromNarrow}) {
            EXPECT_EQ(read->negative, c.negative);
            EXPECT_EQ(read->overflow, c.overflow);
            if (!c.overflow) {
                EXPECT_EQ(read->magnitude, c.magnitude);
            }
            EXPECT_EQ(read->end, c.end);
            EXPECT_EQ(read->octalStop, c.octalStop);
        }
    }
}

// A setting is read by stricter rules than a value text: the whole text, no sign, no line break before
// the number, and up to a NUL, as the C string it always was.
TEST(NumberText, ASettingKeepsItsOwnRulesOverTheSharedReading) {
    std::uint32_t out = 0;
    EXPECT_EQ(platform::ReadUnsigned32("\n12", out), ENumberText::eNotANumber);
    EXPECT_EQ(platform::ReadUnsigned32("12 volts", out), ENumberText::eNotANumber);
    EXPECT_EQ(platform::ReadUnsigned32(std::string("12\0volts", 8), out), ENumberText::eNumber);
    EXPECT_EQ(out, 12u);
    EXPECT_EQ(platform::ReadUnsigned32("0x1g", out), ENumberText::eNotANumber);
}

} // namespace
