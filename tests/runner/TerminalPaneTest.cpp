// The pane as the runner prints it: terminal attributes from the pane's formats, line breaks made "\n"
// (also when a "\r\n" is split between two updates), and non-ASCII text as UTF-8.
#include "runner/TerminalPane.h"

#include "display/DocOutput.h"
#include "platform/CharFormat.h"
#include "platform/RichText.h"
#include "services/FormatInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(TerminalPane, FormatsBecomeTerminalAttributesEndedBeforeEveryBreak) {
    const struct {
        const char* what;
        std::uint32_t mask, effects;
        std::uint16_t weight;
        std::uint32_t colour, background;
        std::string expected;
    } cases[] = {
        {"plain", 0, 0, 400, 0, 0xFFFFFF, "a\nb"},
        {"bold", CFM_BOLD, CFE_BOLD, 400, 0, 0xFFFFFF, "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m"},
        {"bold by weight", CFM_WEIGHT, 0, 700, 0, 0xFFFFFF, "\x1b[1ma\x1b[0m\n\x1b[1mb\x1b[0m"},
        {"light weight", CFM_WEIGHT, 0, 400, 0, 0xFFFFFF, "a\nb"},
        {"italic", CFM_ITALIC, CFE_ITALIC, 400, 0, 0xFFFFFF, "\x1b[3ma\x1b[0m\n\x1b[3mb\x1b[0m"},
        // Colours are 0x00BBGGRR; black text and a white background are the terminal's own.
        {"red on yellow", CFM_COLOR | CFM_BACKCOLOR, 0, 400, 0x0000FF, 0x00FFFF,
         "\x1b[38;2;255;0;0m\x1b[48;2;255;255;0ma\x1b[0m\n\x1b[38;2;255;0;0m\x1b[48;2;255;255;0mb\x1b[0m"},
        {"black on white", CFM_COLOR | CFM_BACKCOLOR, 0, 400, 0, 0xFFFFFF, "a\nb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CTerminalPane::Render(L"a\nb", c.mask, c.effects, c.weight, c.colour, c.background, true),
                  c.expected);
        EXPECT_EQ(CTerminalPane::Render(L"a\nb", c.mask, c.effects, c.weight, c.colour, c.background, false),
                  "a\nb");
    }
}

// What a pane writes to a stream, update by update.
class PaneOnFile : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(m_File, nullptr); }
    void TearDown() override {
        if (m_File)
            std::fclose(m_File);
    }
    std::string Written() {
        std::fflush(m_File);
        std::string text;
        std::rewind(m_File);
        for (int c; (c = std::fgetc(m_File)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

    std::FILE* m_File = std::tmpfile();
    CRichEditCtrl m_Control;
    CDocOutput m_Output{m_Control};
};

TEST_F(PaneOnFile, BreaksBecomeNewlinesAndTextIsUtf8AcrossUpdates) {
    CTerminalPane pane(m_Control, m_Output, m_File, false, false);
    m_Output.Append(L"one\r", nullptr);
    pane.Flush();
    m_Output.Append(L"\ntwo\rthree\n", nullptr); // the "\r\n" of "one" was split between two updates
    pane.Flush();
    m_Output.Append(L"gr\u00fc\u00dfe \u20ac \U0001F600\r\n", nullptr);
    pane.Sync();
    EXPECT_EQ(Written(), "one\ntwo\nthree\ngr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80\n");
}

TEST_F(PaneOnFile, AFormattedRunIsDecoratedOnlyWhereItLies) {
    CTerminalPane pane(m_Control, m_Output, m_File, true, false);
    CFormatInfo bold;
    bold.setBold(true, 700);
    m_Output.Append(L"plain ", nullptr);
    m_Output.Append(L"bold", &bold);
    m_Output.Append(L" plain\r\n", nullptr);
    pane.Sync();
    EXPECT_EQ(Written(), "plain \x1b[1mbold\x1b[0m plain\n");
}

} // namespace
