// The pane as the runner prints it: terminal attributes from the pane's formats, line breaks made "\n"
// (also when a "\r\n" is split between two updates), and non-ASCII text as UTF-8.
#include "runner/TerminalPane.h"

#include "display/DocOutput.h"
#include "platform/CharFormat.h"
#include "platform/RichText.h"
#include "services/FormatInfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Tests terminal output on three levels: the escape sequences that CTerminalPane::Render makes of
// one formatted text, the functions that choose a colour depth and encode a colour for it, and a
// live pane that writes to a stream. The first three tests are tables of cases that call the
// functions directly and need no terminal. The PaneOnFile tests append to a CDocOutput, have the
// pane take the text up with Flush or Sync, and compare the bytes read back from a temporary file.
TEST(TerminalPane, FormatsBecomeTerminalAttributesEndedBeforeEveryBreak) {
    const struct {
        const char* what;
        // The mask says which of the other values count. Bold can come by two ways: the "bold" row
        // sets CFE_BOLD and leaves the weight at 400, "bold by weight" sets no effect and gives
        // 700.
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
        EXPECT_EQ(CTerminalPane::Render(L"a\nb", c.mask, c.effects, c.weight, c.colour, c.background,
                                        EColourDepth::TrueColour),
                  c.expected);
        // Without a colour depth bold and italic go too, not just the colours: each row comes out
        // as bare text.
        EXPECT_EQ(CTerminalPane::Render(L"a\nb", c.mask, c.effects, c.weight, c.colour, c.background,
                                        EColourDepth::None),
                  "a\nb");
    }
}

TEST(TerminalColours, TheDepthFollowsTheOptionTheTerminalAndItsEnvironment) {
    const struct {
        const char* what;
        EColorMode mode;
        bool terminal;
        std::map<std::string, std::string> env;
        EColourDepth expected;
    } cases[] = {
        {"never", EColorMode::Never, true, {{"COLORTERM", "truecolor"}}, EColourDepth::None},
        {"auto, a pipe", EColorMode::Auto, false, {{"COLORTERM", "truecolor"}}, EColourDepth::None},
        {"auto, true colour",
         EColorMode::Auto,
         true,
         {{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}},
         EColourDepth::TrueColour},
        {"auto, 24bit", EColorMode::Auto, true, {{"COLORTERM", "24bit"}}, EColourDepth::TrueColour},
        {"auto, 256", EColorMode::Auto, true, {{"TERM", "xterm-256color"}}, EColourDepth::Palette256},
        {"auto, 16", EColorMode::Auto, true, {{"TERM", "xterm"}}, EColourDepth::Basic16},
        {"auto, no TERM", EColorMode::Auto, true, {}, EColourDepth::Basic16},
        {"auto, NO_COLOR",
         EColorMode::Auto,
         true,
         {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}},
         EColourDepth::None},
        {"auto, NO_COLOR empty",
         EColorMode::Auto,
         true,
         {{"NO_COLOR", ""}, {"TERM", "xterm"}},
         EColourDepth::Basic16},
        {"auto, dumb", EColorMode::Auto, true, {{"TERM", "dumb"}}, EColourDepth::None},
        // The operator's always wins over both, at the depth the terminal announces.
        {"always, NO_COLOR",
         EColorMode::Always,
         false,
         {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}},
         EColourDepth::Palette256},
        {"always, dumb", EColorMode::Always, false, {{"TERM", "dumb"}}, EColourDepth::Basic16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Plays the part of getenv: nullptr for an absent name, "" for one that is set but empty.
        // The "NO_COLOR empty" row needs the difference, since an empty NO_COLOR does not switch
        // colours off.
        const auto env = [&](const char* name) -> const char* {
            const auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        // COLORTERM outranks TERM: xterm-256color gives TrueColour beside "truecolor" but
        // Palette256 alone. Always skips the terminal check as well, and a dumb terminal then
        // still gets the 16 basic colours.
        EXPECT_EQ(ChooseColourDepth(c.mode, c.terminal, env), c.expected);
    }
}

TEST(TerminalColours, EachDepthWritesTheNearestColourItHas) {
    const struct {
        std::uint32_t colour; // 0x00BBGGRR
        bool background;
        const char *trueColour, *palette, *basic;
    } cases[] = {
        {0x0000FF, false, "\x1b[38;2;255;0;0m", "\x1b[38;5;196m", "\x1b[91m"},  // the error red
        {0x7F007F, false, "\x1b[38;2;127;0;127m", "\x1b[38;5;90m", "\x1b[35m"}, // verbose purple
        {0x00FFFF, true, "\x1b[48;2;255;255;0m", "\x1b[48;5;226m", "\x1b[103m"},
        {0x008000, false, "\x1b[38;2;0;128;0m", "\x1b[38;5;28m", "\x1b[32m"},
        {0x808080, false, "\x1b[38;2;128;128;128m", "\x1b[38;5;244m", "\x1b[90m"}, // the grey ramp
        {0x000000, true, "\x1b[48;2;0;0;0m", "\x1b[48;5;16m", "\x1b[40m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(ColourCode(EColourDepth::TrueColour, c.background, c.colour), c.trueColour);
        // The palette's colour cube is 16 + 36r + 6g + b with levels 0 to 5. Purple 127,0,127 is
        // nearest to level 2 (135) in red and blue, so 16 + 72 + 2 = 90.
        EXPECT_EQ(ColourCode(EColourDepth::Palette256, c.background, c.colour), c.palette);
        // A basic background code is the foreground code plus 10: bright yellow is 93 as text and
        // 103 here.
        EXPECT_EQ(ColourCode(EColourDepth::Basic16, c.background, c.colour), c.basic);
        EXPECT_EQ(ColourCode(EColourDepth::None, c.background, c.colour), "");
    }
}

// What a pane writes to a stream, update by update.
class PaneOnFile : public testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no pane is built on
    // a null stream. TearDown still runs, hence its own check.
    void SetUp() override { ASSERT_NE(m_File, nullptr); }
    void TearDown() override {
        if (m_File)
            std::fclose(m_File);
    }
    // Flushes what is buffered, then reads the whole file from its start. The character is kept in
    // an int so that a byte 0xFF is not taken for EOF.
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
    // Built on m_Control, which must therefore be declared before it.
    CDocOutput m_Output{m_Control};
};

TEST_F(PaneOnFile, BreaksBecomeNewlinesAndTextIsUtf8AcrossUpdates) {
    CTerminalPane pane(m_Output, m_File, EColourDepth::None, false);
    m_Output.Append(L"one\r", nullptr);
    pane.Flush();
    // The leading "\n" completes the "\r" already taken up and must add no second break. The lone
    // "\r" after "two" and the lone "\n" after "three" are one break each.
    m_Output.Append(L"\ntwo\rthree\n", nullptr); // the "\r\n" of "one" was split between two updates
    pane.Flush();
    m_Output.Append(L"gr\u00fc\u00dfe \u20ac \U0001F600\r\n", nullptr);
    pane.Sync();
    // The literal is split after \x9f because the following "e" is a hexadecimal digit and would
    // be read as part of the escape. The three kinds of character take two, three and four bytes.
    EXPECT_EQ(Written(), "one\ntwo\nthree\ngr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80\n");
}

TEST_F(PaneOnFile, AFormattedRunIsDecoratedOnlyWhereItLies) {
    CTerminalPane pane(m_Output, m_File, EColourDepth::TrueColour, false);
    CFormatInfo bold;
    bold.setBold(true, 700);
    m_Output.Append(L"plain ", nullptr);
    m_Output.Append(L"bold", &bold);
    m_Output.Append(L" plain\r\n", nullptr);
    pane.Sync();
    // The reset stands right after "bold", before the next space, so the attribute does not reach
    // the plain text behind it.
    EXPECT_EQ(Written(), "plain \x1b[1mbold\x1b[0m plain\n");
}

} // namespace
