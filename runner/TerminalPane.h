// Renders the output pane on a stream as it grows: the text since the last render, with its colours,
// bold and italic as terminal attributes when asked, plain text otherwise.
#pragma once

#include "platform/CharFormat.h"
#include "runner/TerminalColours.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class CDocOutput;
class CLiveArea;

class CTerminalPane {
public:
    // depth: the colours the stream takes; None writes plain text, without bold or italic either.
    // interactive: the stream is a terminal, where every Flush reaches the screen at once. A file or a
    // pipe instead gets the stream's buffer, emptied by a thread of the pane at least every 100 ms, so
    // that a run costs no system call per line and what it printed is still seen while it runs.
    // output: the pane whose queued texts it writes; it takes them as the pane's text sink until it
    // goes, so nothing fills the pane's control meanwhile.
    CTerminalPane(CDocOutput& output, std::FILE* stream, EColourDepth depth, bool interactive = true);
    // Stops the flushing thread and empties the stream's buffer.
    ~CTerminalPane();
    CTerminalPane(const CTerminalPane&) = delete;
    CTerminalPane& operator=(const CTerminalPane&) = delete;

    // Writes what was queued for the pane since the last Flush. The pane's control is never filled:
    // the texts go from the queue to the stream, so a long run keeps nothing of its transcript.
    void Flush();
    // Flush, then empties the stream's buffer whatever the stream: before a prompt, a message on
    // another stream, or the end.
    void Sync();
    // Writes text of the host's own (a result line) in the same way as the pane's text.
    void Write(const std::string& text);
    // The live area that everything written goes above (null: none, the stream's text as it is). It
    // must outlive the pane or be unset first.
    void SetLiveArea(CLiveArea* live) { m_Live = live; }
    // Whether the pane's text is written at all (it is by default). A pane not shown still takes in
    // what is queued and forgets it, so that the queue and the pane stay small; the host's own text
    // is written either way.
    void SetShown(bool shown);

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
    // The output pane's text sink: one text with its format.
    void Take(std::wstring_view text, const CHARFORMAT2W& format);
    void EndRun();

    CDocOutput& m_Output;
    std::FILE* m_Stream;
    CLiveArea* m_Live = nullptr;
    EColourDepth m_Depth;
    std::string m_Out;        // rendered, not yet written
    std::string m_RunBody;    // the texts of one format, not yet decorated
    CHARFORMAT2W m_RunFormat{};
    bool m_HaveRun = false;
    bool m_PendingCR = false;
    bool m_Interactive;
    bool m_Shown = true;
    std::atomic<bool> m_Unflushed{false};
    std::mutex m_StopLock;
    std::condition_variable m_StopSignal;
    bool m_Stopping = false;
    std::thread m_Flusher;
};
