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

} // namespace
