// Renders the output pane on a stream as it grows: the text since the last render, with its colours,
// bold and italic as terminal attributes when asked, plain text otherwise.
#pragma once

#include "runner/TerminalColours.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class CRichEditCtrl;
class CDocOutput;

class CTerminalPane {
public:
    // depth: the colours the stream takes; None writes plain text, without bold or italic either.
    // interactive: the stream is a terminal, where every Flush reaches the screen at once. A file or a
    // pipe instead gets the stream's buffer, emptied by a thread of the pane at least every 100 ms, so
    // that a run costs no system call per line and what it printed is still seen while it runs.
    CTerminalPane(CRichEditCtrl& control, CDocOutput& output, std::FILE* stream, EColourDepth depth,
                  bool interactive = true);
    // Stops the flushing thread and empties the stream's buffer.
    ~CTerminalPane();
    CTerminalPane(const CTerminalPane&) = delete;
    CTerminalPane& operator=(const CTerminalPane&) = delete;

    // Moves queued output into the pane and writes what is new. Clears the pane once it holds much
    // text already written, so that a long run does not keep its whole transcript in memory.
    void Flush();
    // Flush, then empties the stream's buffer whatever the stream: before a prompt, a message on
    // another stream, or the end.
    void Sync();
    // Writes text of the host's own (a result line) in the same way as the pane's text.
    void Write(const std::string& text);
    // Whether the pane's text is written at all (it is by default). A pane not shown still takes in
    // what is queued and forgets it, so that the queue and the pane stay small; the host's own text
    // is written either way.
    void SetShown(bool shown) { m_Shown = shown; }

    // The ANSI form of a text with its format (exposed for tests).
    static std::string Render(const std::wstring& text, std::uint32_t mask, std::uint32_t effects,
                              std::uint16_t weight, std::uint32_t colour, std::uint32_t background,
                              EColourDepth depth);
    // The same for text already in UTF-8 with "\n" breaks: the format's terminal attributes around it,
    // ended before every line break.
    static std::string Decorate(const std::string& body, std::uint32_t mask, std::uint32_t effects,
                                std::uint16_t weight, std::uint32_t colour, std::uint32_t background,
                                EColourDepth depth);

private:
    CRichEditCtrl& m_Control;
    CDocOutput& m_Output;
    std::FILE* m_Stream;
    EColourDepth m_Depth;
    std::int32_t m_Written = 0;
    bool m_PendingCR = false;
    bool m_Interactive;
    bool m_Shown = true;
    std::atomic<bool> m_Unflushed{false};
    std::mutex m_StopLock;
    std::condition_variable m_StopSignal;
    bool m_Stopping = false;
    std::thread m_Flusher;
};
