// The live area on its own, with its thread and the run's writes at once: what reaches the stream in
// place (erased and drawn again around the run's text) and standing (written once), and no race
// between the area's thread, the steps that begin and end and the text written above them.
#include "runner/LiveArea.h"

#include "../services/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kRunning = "\xE2\x80\xA6 running  ";

// A stream of the area, read back from its file as it grows.
class CStream {
public:
    CStream() : m_File(std::tmpfile()) {
        if (m_File == nullptr)
            throw std::runtime_error("no temporary file");
    }
    ~CStream() { std::fclose(m_File); }
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    std::FILE* File() const { return m_File; }
    // What has reached the file (the area flushes what it draws).
    std::string Text() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;; at += static_cast<off_t>(text.size() - static_cast<std::size_t>(at))) {
            const ssize_t n = ::pread(::fileno(m_File), buffer, sizeof buffer, at);
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool WaitFor(const std::string& text) const {
        return WaitUntil([&] { return Text().find(text) != std::string::npos; }, 10s);
    }

private:
    std::FILE* m_File;
};

TEST(LiveArea, InPlaceLinesAreDrawnUnderTheRunsTextAndGoWhenTheirStepsEnd) {
    CStream stream;
    {
        CLiveArea area(stream.File(), CLiveArea::EMode::InPlace, [] { return 0u; }, 50ms);
        area.Write("[1/2] PASS  first\n");
        area.Begin(0, [] { return std::string("Sweep/long [i=2]"); });
        area.Begin(1, [] { return std::string("Other"); });
        // Two units: two lines, the cursor at the end of the second.
        ASSERT_TRUE(stream.WaitFor(kRunning + "Other  0 s")) << stream.Text();
        // Text of the run while they show: the lines off, the text, the lines again.
        area.Write("a pane line\n");
        area.End(1);
        area.End(0);
        area.Write("[2/2] PASS  long\n");
    }
    const std::string first = kRunning + "Sweep/long [i=2]  0 s", second = kRunning + "Other  0 s";
    const std::string eraseOne = "\r\x1b[K", eraseTwo = "\r\x1b[K\x1b[A\x1b[K";
    EXPECT_EQ(stream.Text(), "[1/2] PASS  first\n" + first + "\n" + second + eraseTwo + "a pane line\n" + first +
                                 "\n" + second + eraseTwo + first + eraseOne + "[2/2] PASS  long\n");
}

TEST(LiveArea, StandingALineIsWrittenOnceAndOnlyAtALineStart) {
    CStream stream;
    {
        CLiveArea area(stream.File(), CLiveArea::EMode::Standing, {}, 50ms);
        // The run's text in the middle of a line: no line of the area until that line ends.
        area.Write("a line without its end");
        area.Begin(0, [] { return std::string("G/slow"); });
        std::this_thread::sleep_for(400ms);
        std::fflush(stream.File());
        EXPECT_EQ(stream.Text().find(kRunning), std::string::npos) << stream.Text();
        area.Write(" ended\n");
        ASSERT_TRUE(stream.WaitFor(kRunning + "G/slow  0 s\n")) << stream.Text();
        std::this_thread::sleep_for(300ms);
        area.End(0);
        area.Write("[1/1] PASS  G/slow\n");
    }
    EXPECT_EQ(stream.Text(), "a line without its end ended\n" + kRunning + "G/slow  0 s\n[1/1] PASS  G/slow\n");
}

TEST(LiveArea, OffWritesTheRunsTextAloneAndStartsNoThread) {
    CStream stream;
    {
        CLiveArea area(stream.File(), CLiveArea::EMode::Off, {}, 1ms);
        area.Begin(0, [] {
            ADD_FAILURE() << "described without a line to show";
            return std::string();
        });
        std::this_thread::sleep_for(50ms);
        area.End(0);
        area.Write("text\n");
    }
    EXPECT_EQ(stream.Text(), "text\n");
}

// The run's thread begins and ends steps and writes lines while the area's thread draws: every line
// reaches the stream whole and in order, and no drawn line is left at the end.
TEST(LiveArea, TheRunsWritesAndTheAreasThreadNeverInterleave) {
    CStream stream;
    constexpr int kLines = 2000;
    {
        CLiveArea area(stream.File(), CLiveArea::EMode::InPlace, [] { return 40u; }, 1ms);
        std::atomic<int> described{0};
        for (int i = 0; i < kLines; ++i) {
            area.Begin(0, [&described, i] {
                described.fetch_add(1, std::memory_order_relaxed);
                return "step " + std::to_string(i);
            });
            // Now and then a step long enough for the area's thread to draw it.
            if (i % 500 == 0) {
                const int before = described.load();
                ASSERT_TRUE(WaitUntil([&] { return described.load() > before; }, 10s));
            }
            area.Write("line " + std::to_string(i) + "\n");
            area.End(0);
        }
    }
    const std::string text = stream.Text();
    std::size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "line " << i;
        at = found + line.size();
    }
    // What was drawn last was taken off again: the text ends as the run's did, or with an erase.
    EXPECT_TRUE(text.ends_with("line " + std::to_string(kLines - 1) + "\n") || text.ends_with("\r\x1b[K"))
        << text.substr(text.size() - 200);
    EXPECT_NE(text.find(kRunning + "step 0  0 s"), std::string::npos);
}

} // namespace
