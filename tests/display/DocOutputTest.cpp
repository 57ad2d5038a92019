// The output pane: queueing, moving the queue into the control, the view rules, locations and
// concurrent writers.
#include "display/DocOutput.h"

#include "platform/RichText.h"
#include "platform/Utf.h"
#include "services/FormatInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A COLORREF holds red in its lowest byte, so 0x0000FF is pure red, not blue.
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kBlack = 0x000000;

CFormatInfo Red() {
    CFormatInfo format;
    format.setColor(kRed);
    return format;
}

// Each test queues through m_Out, moves the queue with Update and then reads m_Ctrl. m_Out is
// built on m_Ctrl, so the control has to stay declared before it.
class DocOutputTest : public testing::Test {
protected:
    CRichEditCtrl m_Ctrl{10, 80};
    CDocOutput m_Out{m_Ctrl};
    int m_Invalidations = 0;

    void SetUp() override {
        // Counts repaint requests, which lets a test tell one repaint per update from one per
        // queued text.
        m_Ctrl.SetInvalidateHandler([this](bool) { ++m_Invalidations; });
    }

    _charrange TextEnd() {
        // No real position is negative, so a GetTextEnd that returned true without writing the
        // range would show up as -7.
        _charrange end{-7, -7};
        EXPECT_TRUE(m_Out.GetTextEnd(end));
        return end;
    }

    void AppendLines(int count) {
        for (int i = 0; i < count; ++i)
            m_Out.AppendLine((L"line " + std::to_wstring(i)).c_str(), nullptr);
    }

    bool EndInView() const {
        const std::int32_t endLine = m_Ctrl.LineFromChar(m_Ctrl.GetTextLength());
        const std::int32_t first = m_Ctrl.GetFirstVisibleLine();
        return endLine >= first && endLine < first + m_Ctrl.GetVisibleLines();
    }
};

} // namespace

TEST_F(DocOutputTest, AppendQueuesWithoutTouchingTheControl) {
    CFormatInfo red = Red();
    m_Out.Append(L"wide", &red);
    // The two UTF-8 bytes C3 BC must arrive as the single character U+00FC, so narrow text is
    // converted by the time it can be read from the queue.
    m_Out.Append("n\xC3\xBC", nullptr); // UTF-8
    // A null line still queues its line break, whereas the null Append further down queues an
    // empty text. The six calls therefore give six entries.
    m_Out.AppendLine(static_cast<const wchar_t*>(nullptr), nullptr);
    m_Out.AppendLine(static_cast<const char*>(nullptr), nullptr);
    m_Out.AppendLine("x", nullptr);
    m_Out.Append(static_cast<const wchar_t*>(nullptr), nullptr);
    EXPECT_EQ(m_Ctrl.GetTextLength(), 0);
    EXPECT_EQ(m_Invalidations, 0);

    // The caller has to give the returned table back through DeleteDataTable, as the last line
    // does.
    COutputDataTable* table = m_Out.GetOutputBuffer()->GetText();
    ASSERT_EQ(table->size(), 6u);
    const wchar_t* expected[] = {L"wide", L"n\u00FC", L"\r\n", L"\r\n", L"x\r\n", L""};
    for (std::size_t i = 0; i < table->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*table)[i].text, expected[i]);
    }
    EXPECT_TRUE((*table)[0].format.IsSet());
    EXPECT_FALSE((*table)[1].format.IsSet());
    COutputBuffer::DeleteDataTable(table);
}

TEST_F(DocOutputTest, UpdateMovesTextsInOrderWithTheirFormats) {
    CFormatInfo red = Red();
    CFormatInfo bold;
    bold.setBold(true, 700);
    m_Out.Append(L"one ", nullptr);
    m_Out.Append(L"two", &red);
    m_Out.AppendLine(L"", nullptr);
    m_Out.AppendLine("three", &bold);
    m_Out.Update();

    EXPECT_EQ(m_Ctrl.GetText(), L"one two\r\nthree\r\n");
    const auto& runs = m_Ctrl.GetRuns();
    ASSERT_EQ(runs.size(), 4u);
    // Ranges are half open and a line break counts as two characters: "one " is 0 to 4, "two" 4 to
    // 7, the empty line's break 7 to 9, and "three" with its break 9 to 16.
    EXPECT_EQ(runs[0].range, (_charrange{0, 4}));
    EXPECT_EQ(runs[0].format.crTextColor, kBlack);
    EXPECT_EQ(runs[1].range, (_charrange{4, 7}));
    EXPECT_EQ(runs[1].format.crTextColor, kRed);
    EXPECT_EQ(runs[2].range, (_charrange{7, 9}));
    EXPECT_EQ(runs[3].range, (_charrange{9, 16}));
    EXPECT_TRUE(runs[3].format.dwEffects & CFE_BOLD);
    EXPECT_EQ(runs[3].format.wWeight, 700);
    EXPECT_EQ(TextEnd(), (_charrange{16, 16}));
    EXPECT_EQ(m_Invalidations, 1) << "one repaint for the whole table";
    EXPECT_TRUE(m_Ctrl.IsRedrawEnabled());
    EXPECT_EQ(m_Out.GetOutputBuffer()->Pending(), 0u);
}

TEST_F(DocOutputTest, UpdateWithNothingQueuedChangesNothing) {
    m_Out.Append(L"abc", nullptr);
    m_Out.Update();
    ASSERT_TRUE(m_Out.AutoScroll());
    // The operator types at the end and selects the start: a real update would see both.
    m_Ctrl.SetSel(3, 3);
    // The control now holds 6 characters while the recorded text end is still 3. An update that
    // did any work would move the end and, finding the selection at the start, switch AutoScroll
    // off.
    m_Ctrl.ReplaceSel(L"xyz");
    m_Ctrl.SetSel(0, 1);
    const int invalidations = m_Invalidations;

    m_Out.Update();
    EXPECT_TRUE(m_Out.AutoScroll());
    EXPECT_EQ(TextEnd(), (_charrange{3, 3}));
    EXPECT_EQ(m_Ctrl.GetSel(), (_charrange{0, 1}));
    EXPECT_EQ(m_Ctrl.GetText(), L"abcxyz");
    EXPECT_EQ(m_Invalidations, invalidations);
}

TEST_F(DocOutputTest, FormatAloneSetsTheFormatFromTheInsertionPointOn) {
    m_Out.Append(L"abc", nullptr);
    m_Out.Update();
    const std::size_t runsBefore = m_Ctrl.GetRuns().size();

    CFormatInfo red = Red();
    // Marks the format as lasting: later texts queued without a format of their own take it on.
    red.setToEnd(true);
    m_Out.AddFormat(&red);
    m_Out.Update();
    EXPECT_EQ(m_Ctrl.GetText(), L"abc") << "nothing inserted";
    EXPECT_EQ(m_Ctrl.GetRuns().size(), runsBefore) << "no existing character changed";

    m_Out.Append(L"def", nullptr);
    m_Out.Append(L"ghi", nullptr);
    m_Out.Update();
    // "def" and "ghi" fill positions 3 to 8, so position 2 is the last character before the format
    // and 8 the last one under it.
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(2).crTextColor, kBlack);
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(3).crTextColor, kRed);
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(8).crTextColor, kRed);

    // The default format ends it.
    m_Out.SetDefaultFormat();
    // Lands at positions 9 to 11. Position 8 is checked again because ending the format must not
    // recolour what is already there.
    m_Out.Append(L"jkl", nullptr);
    m_Out.Update();
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(9).crTextColor, kBlack);
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(8).crTextColor, kRed);
}

TEST_F(DocOutputTest, NullTextWithFormatInsertsNothing) {
    m_Out.Append(L"abc", nullptr);
    CFormatInfo red = Red();
    // A format given along with a text covers just that text, and here there is none. It must not
    // fall back on the characters before the insertion point.
    m_Out.Append(static_cast<const wchar_t*>(nullptr), &red);
    m_Out.Update();
    EXPECT_EQ(m_Ctrl.GetText(), L"abc");
    EXPECT_EQ(m_Ctrl.GetCharFormatAt(2).crTextColor, kBlack) << "the text before keeps its format";
}

TEST_F(DocOutputTest, FormatWithItsOwnRangeFormatsThatRange) {
    m_Out.Append(L"0123456789", nullptr);
    CFormatInfo red = Red();
    // Characters 2, 3 and 4 turn red, which splits the ten characters into three runs: 0 to 2, 2
    // to 5 and 5 to 10.
    red.setRange(_charrange{2, 5});
    m_Out.AddFormat(&red);
    m_Out.Update();
    ASSERT_EQ(m_Ctrl.GetRuns().size(), 3u);
    EXPECT_EQ(m_Ctrl.GetRuns()[1].range, (_charrange{2, 5}));
    EXPECT_EQ(m_Ctrl.GetRuns()[1].format.crTextColor, kRed);
}

TEST_F(DocOutputTest, CaretAtTheEndFollowsTheEnd) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // The batches grow from 7 to 32 lines, 117 in all, so the end is followed after small and
        // large additions alike.
        AppendLines(7 + round * 5);
        m_Out.Update();
        EXPECT_TRUE(m_Out.AutoScroll());
        const std::int32_t count = m_Ctrl.GetTextLength();
        // The caret has to be left at the new end, because the next round's update follows the end
        // only if it finds the caret there.
        EXPECT_EQ(m_Ctrl.GetSel(), (_charrange{count, count}));
        EXPECT_EQ(TextEnd(), (_charrange{count, count}));
        EXPECT_TRUE(EndInView()) << "first visible " << m_Ctrl.GetFirstVisibleLine() << " of "
                                 << m_Ctrl.GetLineCount();
    }
    // Without this the test could pass on a view that never had to scroll.
    EXPECT_GT(m_Ctrl.GetFirstVisibleLine(), 0);
}

TEST_F(DocOutputTest, OperatorsSelectionAndViewAreKept) {
    AppendLines(40);
    m_Out.Update();
    m_Ctrl.SetSel(25, 31);
    m_Ctrl.LineScroll(3 - m_Ctrl.GetFirstVisibleLine());
    ASSERT_EQ(m_Ctrl.GetFirstVisibleLine(), 3);

    AppendLines(40);
    m_Out.Update();
    EXPECT_FALSE(m_Out.AutoScroll());
    EXPECT_EQ(m_Ctrl.GetSel(), (_charrange{25, 31}));
    EXPECT_EQ(m_Ctrl.GetFirstVisibleLine(), 3);
    // The text end still advances: keeping the operator's selection must not change where the next
    // text goes.
    EXPECT_EQ(TextEnd().cpMin, m_Ctrl.GetTextLength());

    // A caret that is not at the very end does not follow either.
    m_Ctrl.SetSel(m_Ctrl.GetTextLength() - 1, m_Ctrl.GetTextLength() - 1);
    AppendLines(1);
    m_Out.Update();
    EXPECT_FALSE(m_Out.AutoScroll());
    EXPECT_NE(m_Ctrl.GetSel().cpMin, m_Ctrl.GetTextLength());
}

TEST_F(DocOutputTest, GotoNextWrapsAround) {
    // 20 lines of 11 characters: line k starts at 11 * k.
    for (int i = 0; i < 20; ++i)
        m_Out.AppendLine("123456789", nullptr);
    m_Out.Update();
    const std::vector<_charrange> locations = {{10, 12}, {50, 55}, {90, 95}};

    // The target is the first location that starts after the selection's start, strictly: from 10
    // it is {50, 55}, not {10, 12} again. From 90 or 150 no later start exists, so the search
    // wraps to the first.
    struct {
        std::int32_t selectionStart;
        _charrange expected;
    } cases[] = {
        {0, {10, 12}},   {10, {50, 55}}, {50, {90, 95}}, {90, {10, 12}}, // wraps to the first
        {150, {10, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selectionStart);
        m_Ctrl.SetSel(c.selectionStart, c.selectionStart);
        const int invalidations = m_Invalidations;
        EXPECT_TRUE(m_Out.GotoNext(locations));
        EXPECT_EQ(m_Ctrl.GetSel(), c.expected);
        EXPECT_EQ(m_Ctrl.GetFirstVisibleLine(), c.expected.cpMin / 11) << "the target's line is on top";
        EXPECT_EQ(m_Invalidations, invalidations + 1);
        EXPECT_TRUE(m_Ctrl.IsRedrawEnabled());
    }

    m_Ctrl.SetSel(3, 4);
    // With no locations the call reports false and leaves the selection alone.
    EXPECT_FALSE(m_Out.GotoNext({}));
    EXPECT_EQ(m_Ctrl.GetSel(), (_charrange{3, 4}));
}

TEST_F(DocOutputTest, ClearKeepsTheOldTextEndUntilTheNextUpdate) {
    m_Out.Append(L"hello", nullptr);
    m_Out.Update();
    m_Out.Append(L"never shown", nullptr);
    // Clear also drops what is still queued, so "never shown" must not appear in the next update.
    m_Out.Clear();
    EXPECT_EQ(m_Ctrl.GetText(), L"");
    EXPECT_EQ(m_Ctrl.GetSel(), (_charrange{0, 0}));
    // The end still reads 5 although the control is empty. The update below brings it to 2, the
    // length of the new text alone.
    EXPECT_EQ(TextEnd(), (_charrange{5, 5}));
    EXPECT_EQ(m_Out.GetOutputBuffer()->Pending(), 0u);

    m_Out.Append(L"ab", nullptr);
    m_Out.Update();
    EXPECT_EQ(m_Ctrl.GetText(), L"ab");
    EXPECT_EQ(TextEnd(), (_charrange{2, 2}));
}

TEST_F(DocOutputTest, CopySharesTheControlAndCopiesTheQueue) {
    m_Out.Append(L"abc", nullptr);
    m_Out.Update();
    m_Out.Append(L"queued", nullptr);
    CDocOutput copy(m_Out);
    _charrange end;
    copy.GetTextEnd(end);
    // Queued text counts towards the end: 3 characters shown plus the 6 of "queued" give 9.
    EXPECT_EQ(end, (_charrange{9, 9})) << "where the next text lands: after the queued one";
    copy.Update();
    EXPECT_EQ(m_Ctrl.GetText(), L"abcqueued");
    EXPECT_EQ(m_Out.GetOutputBuffer()->Pending(), 1u) << "the original keeps its own queue";
}

// Writers on several threads queue while the user-interface thread keeps moving the queue into the
// pane, and a run thread reads the text end as nodes do when they record where their output begins.
// Without a display of the control, the texts go to a sink with the formats the control would have
// given them, and the text end moves as the control's would: fed the same queue, the sink's texts and
// formats are the control's characters and formats.
TEST_F(DocOutputTest, TextSinkGetsWhatTheControlWouldHold) {
    CFormatInfo red = Red();
    CFormatInfo bold;
    bold.setBold(true, 700);
    // Both outputs get the same calls, covering texts with and without a format, a lasting format,
    // the return to the default, and narrow text.
    const auto feed = [&](CDocOutput& out) {
        out.Append(L"plain ", nullptr);
        out.Append(L"red", &red);
        out.AddFormat(&bold); // from here on bold
        out.AppendLine(L" bold line", nullptr);
        out.Append("narrow \xC3\xA9", &red);
        out.SetDefaultFormat(); // back to the default from here on
        out.Append(L" default\r\n", nullptr);
    };
    feed(m_Out);
    m_Out.Update();

    // A control of its own, so that any text that reached it in spite of the sink would show in
    // its length.
    CRichEditCtrl unused{10, 80};
    CDocOutput sunk{unused};
    std::wstring text;
    std::vector<CHARFORMAT2W> formats;
    sunk.SetTextSink([&](std::wstring_view piece, const CHARFORMAT2W& format) {
        text += piece;
        // Stores one format per character, so that the sink's formats can be compared with the
        // control's position by position.
        formats.insert(formats.end(), piece.size(), format);
    });
    feed(sunk);
    sunk.Update();

    EXPECT_EQ(text, m_Ctrl.GetText());
    ASSERT_EQ(formats.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameCharFormat(formats[i], m_Ctrl.GetCharFormatAt(static_cast<std::int32_t>(i))));
    }
    _charrange end{};
    ASSERT_TRUE(sunk.GetTextEnd(end));
    EXPECT_EQ(end.cpMax, m_Ctrl.GetTextLength());
    // With a sink the pane holds no text, so the held part starts at the very end; the output that
    // writes to its control holds everything from 0.
    EXPECT_EQ(sunk.HeldTextStart(), end.cpMax);
    EXPECT_EQ(m_Out.HeldTextStart(), 0);
    EXPECT_EQ(unused.GetTextLength(), 0);
}

TEST_F(DocOutputTest, ConcurrentWritersArriveOnceInOrderWithTheirFormats) {
    constexpr int kWriters = 4;
    constexpr int kItems = 2000;
    const COLORREF colours[kWriters] = {0x0000FF, 0x00FF00, 0xFF0000, 0x7F007F};

    std::atomic<int> running{kWriters};
    // Writers only set this flag; it is checked on the test's thread once they have been joined.
    std::atomic<bool> endWentBack{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        // The writer's number is captured by value, because the loop changes w while the threads
        // run.
        threads.emplace_back([&, w] {
            CFormatInfo format;
            format.setColor(colours[w]);
            format.setBold(w % 2 == 0, 700);
            std::int32_t lastEnd = 0;
            for (int i = 0; i < kItems; ++i) {
                const std::string text = "w" + std::to_string(w) + ":" + std::to_string(i);
                // Even items go through the narrow overload and odd ones through the wide one, so
                // both are used concurrently and must keep one common order.
                if (i % 2 == 0)
                    m_Out.AppendLine(text.c_str(), &format);
                else
                    m_Out.AppendLine(Utf8ToUtf16(text).c_str(), &format);
                // Samples the text end while other threads queue and the main thread updates.
                // Successive readings in one thread may stay equal or grow, but must not fall.
                if (i % 100 == 0) {
                    _charrange end;
                    m_Out.GetTextEnd(end);
                    if (end.cpMin < lastEnd)
                        endWentBack = true;
                    lastEnd = end.cpMin;
                }
            }
            // Counted down only after the writer's last line is queued. The loop below reads this
            // counter before Pending, so once it sees 0 writers, an empty queue is final.
            --running;
        });
    }
    // Bounded, so that a queue that never empties fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((running.load() > 0 || m_Out.GetOutputBuffer()->Pending() > 0) &&
           std::chrono::steady_clock::now() < deadline)
        m_Out.Update();
    for (auto& t : threads)
        t.join();
    ASSERT_EQ(m_Out.GetOutputBuffer()->Pending(), 0u) << "the queue did not empty";
    m_Out.Update();
    EXPECT_FALSE(endWentBack.load());

    // Every line once, each writer's lines in its order, each in its writer's format.
    int next[kWriters] = {};
    const std::wstring& text = m_Ctrl.GetText();
    std::size_t at = 0;
    int lines = 0;
    while (at < text.size()) {
        const std::size_t eol = text.find(L"\r\n", at);
        ASSERT_NE(eol, std::wstring::npos);
        const std::wstring line = text.substr(at, eol - at);
        // The shortest line is "w0:0", four characters, which makes the fixed positions read below
        // valid.
        ASSERT_GE(line.size(), 4u);
        ASSERT_EQ(line[0], L'w');
        const int w = line[1] - L'0';
        ASSERT_TRUE(w >= 0 && w < kWriters) << "line " << lines;
        // The text after "w0:" must be exactly the next number for that writer, so a lost,
        // repeated or reordered line fails here.
        ASSERT_EQ(line.substr(3), std::to_wstring(next[w])) << "writer " << w;
        ++next[w];
        // Every third character is enough to notice a foreign format, and the range includes the
        // two characters of the line break.
        for (std::size_t c = at; c < eol + 2; c += 3) {
            const CHARFORMAT2W f = m_Ctrl.GetCharFormatAt(static_cast<std::int32_t>(c));
            ASSERT_EQ(f.crTextColor, colours[w]) << "line " << lines;
            ASSERT_EQ((f.dwEffects & CFE_BOLD) != 0, w % 2 == 0) << "line " << lines;
        }
        at = eol + 2;
        ++lines;
    }
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(next[w], kItems) << "writer " << w;
    // After 8000 lines from four threads, the recorded end must still equal the control's real
    // length.
    EXPECT_EQ(TextEnd().cpMin, static_cast<std::int32_t>(text.size()));
}
