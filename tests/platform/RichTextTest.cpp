// The headless rich-text pane: lines, selection, editing, format runs and the line view.
#include "platform/RichText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

CHARFORMAT2W Colour(COLORREF colour) {
    CHARFORMAT2W format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = colour;
    return format;
}

// The runs must tile the text without gaps and neighbours must differ.
void ExpectWellFormedRuns(const CRichEditCtrl& ctrl) {
    std::int32_t at = 0;
    const auto& runs = ctrl.GetRuns();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].range.cpMin, at) << "run " << i;
        EXPECT_LT(runs[i].range.cpMin, runs[i].range.cpMax) << "run " << i;
        if (i > 0) {
            EXPECT_FALSE(SameCharFormat(runs[i - 1].format, runs[i].format)) << "runs " << i - 1 << "," << i;
        }
        at = runs[i].range.cpMax;
    }
    EXPECT_EQ(at, ctrl.GetTextLength());
}

std::vector<std::int32_t> LineStarts(const CRichEditCtrl& ctrl) {
    std::vector<std::int32_t> starts;
    for (std::int32_t line = 0; line < ctrl.GetLineCount(); ++line)
        starts.push_back(ctrl.LineIndex(line));
    return starts;
}

void AppendText(CRichEditCtrl& ctrl, const wchar_t* text) {
    ctrl.SetSel(ctrl.GetTextLength(), ctrl.GetTextLength());
    ctrl.ReplaceSel(text);
}

} // namespace

TEST(RichText, LineBreaksOfEveryConvention) {
    struct {
        const wchar_t* text;
        std::vector<std::int32_t> starts;
    } cases[] = {
        {L"", {0}},           {L"abc", {0}},
        {L"a\r\nb", {0, 3}},  {L"a\rb\nc", {0, 2, 4}},
        {L"a\n", {0, 2}},     {L"\r\n\r\n", {0, 2, 4}},
        {L"\n\r", {0, 1, 2}}, {L"\r\r\n", {0, 1, 3}},
        // Long lines are scanned in blocks of eight: breaks at, across and past block edges.
        {L"abcdefg\r\nhijklmnopqrstu\nv", {0, 9, 24}},
        {L"abcdefgh\rijklmnopqrstuvwxyz012345\r\n", {0, 9, 35}},
        {L"abcdefghijklmnopqrstuvw\n", {0, 24}},
        {L"abcdefghijklmnop", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        CRichEditCtrl ctrl;
        ctrl.SetWindowText(c.text);
        EXPECT_EQ(LineStarts(ctrl), c.starts);
        EXPECT_EQ(ctrl.LineIndex(static_cast<std::int32_t>(c.starts.size())), -1);
        // Every character belongs to the line whose range holds it; a break to the line it ends.
        for (std::int32_t i = 0; i <= ctrl.GetTextLength(); ++i) {
            const std::int32_t line = ctrl.LineFromChar(i);
            EXPECT_LE(c.starts[static_cast<std::size_t>(line)], i) << "char " << i;
            if (static_cast<std::size_t>(line) + 1 < c.starts.size()) {
                EXPECT_LT(i, c.starts[static_cast<std::size_t>(line) + 1]) << "char " << i;
            }
        }
    }
}

TEST(RichText, LinesFollowEditsThatSplitOrJoinABreak) {
    CRichEditCtrl ctrl;
    AppendText(ctrl, L"a\r");
    EXPECT_EQ(ctrl.GetLineCount(), 2);
    AppendText(ctrl, L"\nb"); // joins the "\r" into one "\r\n" break
    EXPECT_EQ(LineStarts(ctrl), (std::vector<std::int32_t>{0, 3}));

    ctrl.SetSel(2, 2);
    ctrl.ReplaceSel(L"x"); // "a\rx\nb": the break is split in two
    EXPECT_EQ(LineStarts(ctrl), (std::vector<std::int32_t>{0, 2, 4}));

    ctrl.SetSel(2, 3);
    ctrl.ReplaceSel(nullptr); // and joined again
    EXPECT_EQ(ctrl.GetText(), L"a\r\nb");
    EXPECT_EQ(LineStarts(ctrl), (std::vector<std::int32_t>{0, 3}));

    ctrl.SetSel(0, -1);
    ctrl.ReplaceSel(L"");
    EXPECT_EQ(LineStarts(ctrl), (std::vector<std::int32_t>{0}));
}

// A long pane's lines are found from its end first: edits near the start, the middle and the end of
// a thousand lines, each checked against the breaks counted afresh.
TEST(RichText, LinesOfALongTextFollowEditsAnywhere) {
    const auto reference = [](const std::wstring& text) {
        std::vector<std::int32_t> starts{0};
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            if (text[i] == L'\r' || text[i] == L'\n')
                starts.push_back(static_cast<std::int32_t>(i + 1));
        }
        return starts;
    };
    std::wstring text;
    for (int i = 0; i < 1000; ++i)
        text += std::wstring(static_cast<std::size_t>(i % 7), L'x') + (i % 3 == 0 ? L"\r\n" : L"\n");
    CRichEditCtrl ctrl;
    ctrl.SetWindowText(text.c_str());
    const auto length = ctrl.GetTextLength();
    for (const std::int32_t at : {0, 1, length / 2, length - 5, length - 1}) {
        for (const wchar_t* edit : {L"a\nb\r", L""}) {
            SCOPED_TRACE(testing::Message() << "at " << at << ", inserting " << (*edit ? "text" : "nothing"));
            ctrl.SetSel(at, *edit ? at : at + 4);
            ctrl.ReplaceSel(edit);
            const std::vector<std::int32_t> starts = reference(ctrl.GetText());
            ASSERT_EQ(LineStarts(ctrl), starts);
            for (std::int32_t i = 0; i <= ctrl.GetTextLength(); ++i) {
                const auto line = std::upper_bound(starts.begin(), starts.end(), i) - starts.begin() - 1;
                ASSERT_EQ(ctrl.LineFromChar(i), line) << "char " << i;
            }
        }
    }
}

TEST(RichText, ReplacingWithTheControlsOwnTextCopiesItFirst) {
    CRichEditCtrl ctrl;
    ctrl.SetWindowText(L"abcdef");
    ctrl.SetSel(0, 3);
    ctrl.ReplaceSel(ctrl.GetText().c_str() + 2); // "cdef" from the text being edited
    EXPECT_EQ(ctrl.GetText(), L"cdefdef");
}

TEST(RichText, SelectionIsNormalised) {
    struct {
        _charrange before;
        _charrange asked;
        _charrange expected;
    } cases[] = {
        {{0, 0}, {2, 4}, {2, 4}},     {{0, 0}, {4, 2}, {2, 4}}, // reversed
        {{0, 0}, {0, -1}, {0, 10}},                             // -1: to the end
        {{0, 0}, {3, 99}, {3, 10}},                             // past the end
        {{0, 0}, {99, 99}, {10, 10}},                           // caret at the end
        {{2, 6}, {-1, 0}, {6, 6}}, // start -1 removes the selection, the caret stays at its end
        {{2, 6}, {-1, -1}, {6, 6}},   {{0, 0}, {-5, 3}, {0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "{" << c.asked.cpMin << "," << c.asked.cpMax << "}");
        CRichEditCtrl ctrl;
        ctrl.SetWindowText(L"0123456789");
        ctrl.SetSel(c.before);
        ctrl.SetSel(c.asked);
        EXPECT_EQ(ctrl.GetSel(), c.expected);
    }
}

TEST(RichText, ReplaceSelectionEditsTextAndFormats) {
    CRichEditCtrl ctrl;
    ctrl.SetWindowText(L"hello world");
    ctrl.SetSel(0, 5);
    ctrl.SetSelectionCharFormat(Colour(0x0000FF));
    ctrl.SetSel(4, 7); // across the run boundary
    ctrl.ReplaceSel(L"XY");
    EXPECT_EQ(ctrl.GetText(), L"hellXYorld");
    EXPECT_EQ(ctrl.GetSel(), (_charrange{6, 6}));
    ExpectWellFormedRuns(ctrl);
    EXPECT_EQ(ctrl.GetCharFormatAt(3).crTextColor, 0x0000FFu);
    // Inserted text takes the typing format (the default), not the red of the text before it.
    CHARFORMAT2W deflt;
    ctrl.GetDefaultCharFormat(deflt);
    EXPECT_TRUE(SameCharFormat(ctrl.GetCharFormatAt(4), deflt));
    EXPECT_TRUE(SameCharFormat(ctrl.GetCharFormatAt(6), deflt));
    ASSERT_EQ(ctrl.GetRuns().size(), 2u);
    EXPECT_EQ(ctrl.GetRuns()[0].range, (_charrange{0, 4}));
}

TEST(RichText, FormatRunsSplitAndMerge) {
    CRichEditCtrl ctrl;
    ctrl.SetWindowText(L"abcdefghij");
    ctrl.SetSel(2, 5);
    ctrl.SetSelectionCharFormat(Colour(0xFF0000));
    ctrl.SetSel(7, 9);
    ctrl.SetSelectionCharFormat(Colour(0xFF0000));
    ASSERT_EQ(ctrl.GetRuns().size(), 5u);
    ExpectWellFormedRuns(ctrl);

    // Colouring the gap joins the three red stretches into one run.
    ctrl.SetSel(5, 7);
    ctrl.SetSelectionCharFormat(Colour(0xFF0000));
    ASSERT_EQ(ctrl.GetRuns().size(), 3u);
    EXPECT_EQ(ctrl.GetRuns()[1].range, (_charrange{2, 9}));
    ExpectWellFormedRuns(ctrl);

    // A field the change does not name is kept: bold on part of the red run leaves it red.
    CHARFORMAT2W bold;
    bold.dwMask = CFM_BOLD;
    bold.dwEffects = CFE_BOLD;
    ctrl.SetSel(3, 4);
    ctrl.SetSelectionCharFormat(bold);
    const CHARFORMAT2W at3 = ctrl.GetCharFormatAt(3);
    EXPECT_EQ(at3.crTextColor, 0xFF0000u);
    EXPECT_TRUE(at3.dwEffects & CFE_BOLD);
    EXPECT_EQ(at3.wWeight, 700);
    EXPECT_FALSE(ctrl.GetCharFormatAt(4).dwEffects & CFE_BOLD);
    ExpectWellFormedRuns(ctrl);
}

TEST(RichText, BoldAndWeightStayConsistent) {
    struct {
        std::uint32_t mask;
        std::uint32_t effects;
        std::uint16_t weight;
        bool bold;
        std::uint16_t expectedWeight;
    } cases[] = {
        {CFM_BOLD, CFE_BOLD, 0, true, 700},
        {CFM_WEIGHT, 0, 800, true, 800},
        {CFM_WEIGHT, 0, 300, false, 300},
        {CFM_BOLD | CFM_WEIGHT, CFE_BOLD, 900, true, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " weight " << c.weight);
        CRichEditCtrl ctrl;
        ctrl.SetWindowText(L"x");
        CHARFORMAT2W change;
        change.dwMask = c.mask;
        change.dwEffects = c.effects;
        change.wWeight = c.weight;
        ctrl.SetSel(0, 1);
        ctrl.SetSelectionCharFormat(change);
        EXPECT_EQ((ctrl.GetCharFormatAt(0).dwEffects & CFE_BOLD) != 0, c.bold);
        EXPECT_EQ(ctrl.GetCharFormatAt(0).wWeight, c.expectedWeight);
    }
}

TEST(RichText, FormatOnEmptySelectionAppliesToTextTypedThere) {
    CRichEditCtrl ctrl;
    AppendText(ctrl, L"plain ");
    ctrl.SetSelectionCharFormat(Colour(0x00FF00));
    EXPECT_EQ(ctrl.GetRuns().size(), 1u) << "no character changed";
    AppendText(ctrl, L"green");
    AppendText(ctrl, L" still");
    EXPECT_EQ(ctrl.GetCharFormatAt(0).crTextColor, 0x000000u);
    EXPECT_EQ(ctrl.GetCharFormatAt(6).crTextColor, 0x00FF00u);
    EXPECT_EQ(ctrl.GetCharFormatAt(ctrl.GetTextLength() - 1).crTextColor, 0x00FF00u);
    ExpectWellFormedRuns(ctrl);

    ctrl.SetWindowText(L"new");
    EXPECT_EQ(ctrl.GetRuns().size(), 1u);
    EXPECT_EQ(ctrl.GetTypingFormat().crTextColor, 0x000000u) << "SetWindowText restores the default";
}

TEST(RichText, DefaultFormatIsComplete) {
    CRichEditCtrl ctrl;
    CHARFORMAT2W format;
    const std::uint32_t mask = ctrl.GetDefaultCharFormat(format);
    EXPECT_EQ(mask, format.dwMask);
    EXPECT_TRUE(mask & CFM_COLOR);
    EXPECT_TRUE(mask & CFM_BOLD);
    EXPECT_EQ(format.crTextColor, 0x000000u);
    EXPECT_EQ(format.crBackColor, 0xFFFFFFu);
    EXPECT_EQ(format.wWeight, 400);
    EXPECT_NE(format.szFaceName[0], L'\0');

    ctrl.SetDefaultCharFormat(Colour(0x123456));
    ctrl.SetWindowText(L"abc");
    EXPECT_EQ(ctrl.GetCharFormatAt(1).crTextColor, 0x123456u);
}

TEST(RichText, GeometryFollowsTheView) {
    CRichEditCtrl ctrl(4, 40);
    ctrl.SetWindowText(L"l0\nl1\nline2\nl3\nl4\nl5\nl6");
    CRect rect;
    ctrl.GetRect(rect);
    EXPECT_EQ(rect.Height(), 4 * CRichEditCtrl::kLineHeight);
    EXPECT_EQ(rect.Width(), 40 * CRichEditCtrl::kCharWidth);

    const std::int32_t line2 = ctrl.LineIndex(2);
    EXPECT_EQ(ctrl.PosFromChar(line2 + 3),
              (CPoint{3 * CRichEditCtrl::kCharWidth, 2 * CRichEditCtrl::kLineHeight}));

    ctrl.LineScroll(3);
    EXPECT_EQ(ctrl.GetFirstVisibleLine(), 3);
    EXPECT_EQ(ctrl.PosFromChar(line2).y, -CRichEditCtrl::kLineHeight) << "above the view";
    EXPECT_EQ(ctrl.CharFromPos(CPoint{0, 0}), ctrl.LineIndex(3));
    EXPECT_EQ(ctrl.CharFromPos(CPoint{0, -CRichEditCtrl::kLineHeight}), line2);
    EXPECT_EQ(ctrl.CharFromPos(CPoint{-1, -1}), line2) << "a point left and above maps to the line above";
    // A point right of a short line gives the line's end, before its break.
    EXPECT_EQ(ctrl.CharFromPos(CPoint{1000, -CRichEditCtrl::kLineHeight + 1}), line2 + 5);
    // Points far below the text give the last line.
    EXPECT_EQ(ctrl.CharFromPos(CPoint{0, 10000}), ctrl.LineIndex(6));

    // Scrolling is kept within the text.
    ctrl.LineScroll(100);
    EXPECT_EQ(ctrl.GetFirstVisibleLine(), 6);
    ctrl.LineScroll(-100);
    EXPECT_EQ(ctrl.GetFirstVisibleLine(), 0);

    // Deleting lines pulls a view that would be past the text back onto it.
    ctrl.LineScroll(6);
    ctrl.SetSel(ctrl.LineIndex(1), -1);
    ctrl.ReplaceSel(L"");
    EXPECT_EQ(ctrl.GetFirstVisibleLine(), 1);
}

TEST(RichText, RedrawAndInvalidate) {
    CRichEditCtrl ctrl;
    int invalidations = 0;
    bool erased = false;
    ctrl.SetInvalidateHandler([&](bool erase) {
        ++invalidations;
        erased = erase;
    });
    EXPECT_TRUE(ctrl.IsRedrawEnabled());
    ctrl.SetRedraw(false);
    EXPECT_FALSE(ctrl.IsRedrawEnabled());
    ctrl.SetRedraw(true);
    ctrl.Invalidate(true);
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(erased);
}

// A view that mirrors the pane redraws from the first change on: appending, formatting old text,
// erasing and replacing the whole text each move that point back to where they touched.
TEST(RichText, ChangedFromTracksTheFirstPositionTouched) {
    CRichEditCtrl ctrl;
    EXPECT_EQ(ctrl.TakeChangedFrom(), 0);
    ctrl.SetSel(-1, -1);
    ctrl.ReplaceSel(L"first line\r\n");
    EXPECT_EQ(ctrl.TakeChangedFrom(), 0);
    EXPECT_EQ(ctrl.TakeChangedFrom(), 12) << "nothing changed since: the text length";
    ctrl.SetSel(-1, -1);
    ctrl.ReplaceSel(L"second\r\n");
    EXPECT_EQ(ctrl.TakeChangedFrom(), 12);
    ctrl.SetSel(2, 5);
    ctrl.SetSelectionCharFormat(Colour(0x0000FF));
    EXPECT_EQ(ctrl.TakeChangedFrom(), 2);
    ctrl.SetSel(6, 8);
    ctrl.ReplaceSel(L"");
    EXPECT_EQ(ctrl.TakeChangedFrom(), 6);
    ctrl.SetWindowText(L"");
    EXPECT_EQ(ctrl.TakeChangedFrom(), 0);
}
