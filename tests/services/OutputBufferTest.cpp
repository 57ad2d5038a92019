// The output buffer's queue and verbose filter, and the character formats it carries.
#include "services/OutputBuffer.h"

#include "services/AppState.h"
#include "services/FormatInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using TablePtr = std::unique_ptr<COutputDataTable, void (*)(COutputDataTable*)>;

// Queues text and character formats in a COutputBuffer, takes them out as a table and checks what
// each entry carries. Take empties the queue through GetText, which passes ownership of the table,
// and the smart pointer gives it back to DeleteDataTable. Verbose items first pass a filter on the
// application's shared m_LogVerbosity, which the fixture saves and restores around each test. The
// FormatInfo tests need no buffer: they check that mask, effects and weight stay in step and that
// records convert between narrow and wide.
TablePtr Take(COutputBuffer& buffer) {
    return TablePtr(buffer.GetText(), &COutputBuffer::DeleteDataTable);
}

class OutputBufferTest : public testing::Test {
protected:
    void SetUp() override { m_SavedVerbosity = CAppState::m_sTheApp->m_LogVerbosity; }
    void TearDown() override { CAppState::m_sTheApp->m_LogVerbosity = m_SavedVerbosity; }

    COutputBuffer m_Buffer;
    std::uint8_t m_SavedVerbosity = 5;
};

} // namespace

TEST_F(OutputBufferTest, GetTextHandsOverEverythingInOrder) {
    CFormatInfo red;
    // Colours hold red in the low byte, so 0x0000FF is red and not blue.
    red.setColor(0x0000FF);
    // C3 BC is the UTF-8 form of U+00FC: narrow text is decoded when queued, and the entry holds
    // two wide characters.
    m_Buffer.AddItem(std::string("n\xC3\xBC"), red);
    // The cast selects the narrow overload, which a bare nullptr would not name.
    m_Buffer.AddItem(static_cast<const char*>(nullptr), nullptr);
    m_Buffer.AddItem(L"wide", nullptr);
    m_Buffer.AddItem(std::wstring_view(L"view"), &red);
    m_Buffer.AddFormat(nullptr); // ignored
    m_Buffer.AddFormat(&red);
    // Six calls leave five entries: the null text still takes a place, the null format does not.
    EXPECT_EQ(m_Buffer.Pending(), 5u);

    TablePtr table = Take(m_Buffer);
    ASSERT_EQ(table->size(), 5u);
    EXPECT_EQ((*table)[0].text, L"n\u00FC");
    EXPECT_TRUE((*table)[0].hasText);
    EXPECT_FALSE((*table)[1].hasText) << "a null text is no text";
    EXPECT_EQ((*table)[2].text, L"wide");
    // An entry queued with a null format names no attribute at all.
    EXPECT_FALSE((*table)[2].format.IsSet());
    EXPECT_EQ((*table)[3].format.m_Format.crTextColor, 0x0000FFu);
    EXPECT_FALSE((*table)[4].hasText);
    EXPECT_TRUE((*table)[4].format.IsSet());

    EXPECT_EQ(m_Buffer.Pending(), 0u);
    // An empty queue still yields a table, so callers can use the result without a null check.
    EXPECT_TRUE(Take(m_Buffer)->empty()) << "a second call hands over nothing again";
    COutputBuffer::DeleteDataTable(nullptr);
}

TEST_F(OutputBufferTest, FormatOfATextAppliesToThatText) {
    // A format that sets something but has the range {0, 0} is widened to the end of its text. An
    // explicit range such as {2, 5} is kept, and a format that sets nothing stays as it was.
    struct {
        const char* name;
        bool set;
        _charrange range;
        bool toEnd;
        bool expectedToEnd;
        _charrange expectedRange;
    } cases[] = {
        {"no range of its own", true, {0, 0}, false, true, {0, 0}},
        {"explicit range", true, {2, 5}, false, false, {2, 5}},
        {"already to the end", true, {0, 0}, true, true, {0, 0}},
        {"nothing set", false, {0, 0}, false, false, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFormatInfo format;
        if (c.set)
            format.setItalic(true);
        format.setRange(c.range);
        format.setToEnd(c.toEnd);
        m_Buffer.AddItem(L"x", &format);
        // Level 0 passes at every verbosity, so both ways in can be compared whatever the
        // application's current setting is.
        m_Buffer.AddVerbose(std::string_view("y"), 0, format);
        TablePtr table = Take(m_Buffer);
        ASSERT_EQ(table->size(), 2u);
        for (const COutputEntry& entry : *table) {
            EXPECT_EQ(entry.format.m_ToEnd, c.expectedToEnd);
            EXPECT_EQ(entry.format.m_Range, c.expectedRange);
        }
    }
    // A format alone keeps exactly what the caller gave it.
    CFormatInfo alone;
    // The colour makes this a format that sets something, the same condition under which a text's
    // format is widened above.
    alone.setColor(1);
    m_Buffer.AddFormat(&alone);
    EXPECT_FALSE(Take(m_Buffer)->front().format.m_ToEnd);
}

TEST_F(OutputBufferTest, VerboseItemsAboveTheLogVerbosityAreDropped) {
    // The limit is inclusive: at verbosity 5, level 5 is queued and 6 is dropped, and level 0
    // passes even at 0. The last row guards the unsigned type, since 255 read as a signed byte is
    // -1 and would drop level 200.
    struct {
        std::uint8_t verbosity;
        unsigned level;
        bool queued;
    } cases[] = {
        {5, 0, true}, {5, 5, true}, {5, 6, false}, {0, 0, true}, {0, 1, false}, {255, 200, true},
    };
    for (const auto& c : cases) {
        // Without the cast the 8-bit verbosity would be printed as a character.
        SCOPED_TRACE(testing::Message() << "verbosity " << int(c.verbosity) << " level " << c.level);
        CAppState::m_sTheApp->m_LogVerbosity = c.verbosity;
        CFormatInfo bold;
        bold.setBold(true, 700);
        // Narrow and wide text, each with a bare colour and with a full format, cover four
        // overloads; all must obey the same limit, hence 4 or 0 pending.
        m_Buffer.AddVerbose(std::string_view("a"), c.level, 0x7F007F);
        m_Buffer.AddVerbose(std::wstring_view(L"b"), c.level, 0x7F007F);
        m_Buffer.AddVerbose(std::string_view("c"), c.level, bold);
        m_Buffer.AddVerbose(std::wstring_view(L"d"), c.level, bold);
        EXPECT_EQ(m_Buffer.Pending(), c.queued ? 4u : 0u);
        // Clears the queue so that the next row counts from zero.
        m_Buffer.Clear();
    }
}

TEST_F(OutputBufferTest, ColourOnlyVerboseIsThatColourAndNothingElse) {
    m_Buffer.AddVerbose(std::wstring_view(L"\u00E9t\u00E9\n"), 0, 0x7F007F);
    TablePtr table = Take(m_Buffer);
    ASSERT_EQ(table->size(), 1u);
    const COutputEntry& entry = table->front();
    EXPECT_EQ(entry.text, L"\u00E9t\u00E9\n") << "verbose text is queued as given";
    // Compared for equality, not for one bit: another bit in the mask would change more than the
    // colour of the text.
    EXPECT_EQ(entry.format.m_Format.dwMask, static_cast<std::uint32_t>(CFM_COLOR));
    EXPECT_EQ(entry.format.m_Format.crTextColor, 0x7F007Fu);
    // The caller gave only a colour, so the buffer itself has to make it cover the whole text.
    EXPECT_TRUE(entry.format.m_ToEnd);
}

TEST_F(OutputBufferTest, ClearAndCopy) {
    m_Buffer.AddItem(L"a", nullptr);
    m_Buffer.AddItem(L"b", nullptr);
    COutputBuffer copy(m_Buffer);
    // Clearing the original after the copy shows that the two queues are separate.
    m_Buffer.Clear();
    EXPECT_EQ(m_Buffer.Pending(), 0u);
    TablePtr table = Take(copy);
    ASSERT_EQ(table->size(), 2u);
    EXPECT_EQ((*table)[1].text, L"b");
}

TEST(FormatInfo, SettersNameTheirFields) {
    CFormatInfo format;
    EXPECT_FALSE(format.IsSet());
    format.setBold(true, 700);
    // The mask names the fields that count. Bold takes two bits because the weight travels with
    // it.
    EXPECT_EQ(format.m_Format.dwMask, static_cast<std::uint32_t>(CFM_BOLD | CFM_WEIGHT));
    EXPECT_EQ(format.m_Format.dwEffects, static_cast<std::uint32_t>(CFE_BOLD));
    EXPECT_EQ(format.m_Format.wWeight, 700);
    format.setItalic(true);
    format.setColor(0x0000FF);
    format.setBackColor(0x00FFFF);
    // Each setter adds its bits to the mask and leaves those of earlier calls in place.
    EXPECT_EQ(format.m_Format.dwMask,
              static_cast<std::uint32_t>(CFM_BOLD | CFM_WEIGHT | CFM_ITALIC | CFM_COLOR | CFM_BACKCOLOR));
    // Colours appear in the mask only; the effects hold just bold and italic.
    EXPECT_EQ(format.m_Format.dwEffects, static_cast<std::uint32_t>(CFE_BOLD | CFE_ITALIC));
    EXPECT_EQ(format.m_Format.crTextColor, 0x0000FFu);
    EXPECT_EQ(format.m_Format.crBackColor, 0x00FFFFu);

    // Turning an effect off keeps it named (it must reset what was there) but clears the bit.
    format.setBold(false, 700);
    format.setItalic(false);
    EXPECT_TRUE(format.m_Format.dwMask & CFM_BOLD);
    EXPECT_TRUE(format.m_Format.dwMask & CFM_ITALIC);
    EXPECT_EQ(format.m_Format.dwEffects, 0u);
    // Turning bold off sets the normal weight, 400, and ignores the 700 passed in.
    EXPECT_EQ(format.m_Format.wWeight, 400);
}

TEST(FormatInfo, NarrowAndWideRecordsConvert) {
    CHARFORMAT2A narrow;
    narrow.dwMask = CFM_COLOR | CFM_FACE | CFM_BOLD;
    narrow.dwEffects = CFE_BOLD;
    narrow.wWeight = 700;
    narrow.crTextColor = 0x123456;
    narrow.crBackColor = 0xABCDEF;
    std::strcpy(narrow.szFaceName, "Caf\xC3\xA9 Mono");

    CHARFORMAT2W wide;
    CFormatInfo::NarrowToWide(narrow, wide);
    EXPECT_EQ(wide.dwMask, narrow.dwMask);
    EXPECT_EQ(wide.dwEffects, narrow.dwEffects);
    EXPECT_EQ(wide.wWeight, 700);
    EXPECT_EQ(wide.crTextColor, 0x123456u);
    // The mask above does not name the back colour, yet it is copied: conversion carries the
    // fields over whether or not they are marked as valid.
    EXPECT_EQ(wide.crBackColor, 0xABCDEFu);
    EXPECT_EQ(std::wstring(wide.szFaceName), L"Caf\u00E9 Mono");

    CHARFORMAT2A back;
    // Converting back must restore the same UTF-8 bytes, so the accented letter survives the round
    // trip.
    CFormatInfo::WideToNarrow(wide, back);
    EXPECT_STREQ(back.szFaceName, "Caf\xC3\xA9 Mono");
    EXPECT_EQ(back.crBackColor, 0xABCDEFu);
}

TEST(FormatInfo, LongFaceNamesAreCutAtACharacterBoundary) {
    // 30 ASCII characters and then a two-byte character: the narrow field holds 31 bytes at most.
    CHARFORMAT2W wide;
    const std::wstring face = std::wstring(30, L'a') + L"\u00E9\u00E9";
    // Copies at most 31 of the 32 characters, which are the 30 letters and one accented one, and
    // leaves the last place for the terminator.
    std::wcsncpy(wide.szFaceName, face.c_str(), LF_FACESIZE - 1);
    CHARFORMAT2A narrow;
    CFormatInfo::WideToNarrow(wide, narrow);
    // The accented letter needs two bytes, and 30 + 2 exceeds 31. It is dropped whole, since
    // keeping only its first byte would leave broken UTF-8.
    EXPECT_EQ(std::string(narrow.szFaceName), std::string(30, 'a'));

    // A narrow face name that fills its field without a terminator still converts.
    CHARFORMAT2A full;
    // Fills all 32 bytes, so a conversion that looked for a terminator would read past the field.
    std::memset(full.szFaceName, 'b', LF_FACESIZE);
    CFormatInfo::NarrowToWide(full, wide);
    // 31 characters remain, because the wide field needs its last place for a terminator.
    EXPECT_EQ(std::wstring(wide.szFaceName), std::wstring(LF_FACESIZE - 1, L'b'));
}
