// The queue of formatted texts on their way to the output pane.
// Any thread may add while the user-interface thread takes the queue with GetText.
#pragma once

#include "services/FormatInfo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// One queued item: a text (or none, for a format alone) and its format.
struct COutputEntry {
    bool hasText = false;
    std::wstring text;
    CFormatInfo format;
};
using COutputDataTable = std::vector<COutputEntry>;

class CTestSuiteLog;

class COutputBuffer {
public:
    // The text of every item queued in any output buffer, verbose items of every level included, also
    // goes to this suite log's transcript (its output.txt), as UTF-8 with "\n" line breaks. Null stops
    // it; a host clears it before the suite log goes.
    static void SetTranscript(CTestSuiteLog* log);

    COutputBuffer() = default;
    COutputBuffer(const COutputBuffer& other);
    COutputBuffer& operator=(const COutputBuffer&) = delete;

    // Items are always queued. A null format means "no format".
    void AddItem(const std::string& text, const CFormatInfo& format);
    void AddItem(const char* text, const CFormatInfo* format);
    void AddItem(const wchar_t* text, const CFormatInfo* format);
    void AddItem(std::wstring_view text, const CFormatInfo* format);

    // Verbose items are queued only when level <= the application state's log verbosity.
    void AddVerbose(std::string_view text, unsigned level, COLORREF colour);
    void AddVerbose(std::wstring_view text, unsigned level, COLORREF colour);
    void AddVerbose(std::string_view text, unsigned level, const CFormatInfo& format);
    void AddVerbose(std::wstring_view text, unsigned level, const CFormatInfo& format);
    // The same, for a caller that keeps the text's UTF-8 (utf8 must be exactly `text` converted): a
    // text queued on every step is then converted once, not each time it goes to the transcript.
    void AddVerbose(std::wstring_view text, std::string_view utf8, unsigned level, COLORREF colour);

    // A format alone (no text); null is ignored.
    void AddFormat(CFormatInfo* format);

    void Clear();

    // Everything queued since the previous call, in queueing order, as a new table the caller frees
    // with DeleteDataTable. Never null.
    COutputDataTable* GetText();
    static void DeleteDataTable(COutputDataTable* table);
    // The same into a table of the caller's (emptied first), which is then the queue's: a caller that
    // keeps its table allocates nothing for it. Returns QueuedTextLength as of the take.
    std::uint64_t TakeText(COutputDataTable& into);

    // Number of items queued now (for tests and back-pressure).
    std::size_t Pending() const;
    // The characters of text queued since the queue was made or cleared, taken or not: a pane that
    // knows how much of it it has shown knows where the next text will land.
    std::uint64_t QueuedTextLength() const;

    // The registered output pane's queue tells the run's views of every item, in queue order
    // (CRunReporter::NotifyPaneItem); other queues tell nobody. Not copied with the queue.
    void SetObserved(bool observed) { m_Observed.store(observed); }

private:
    void Push(COutputEntry&& entry);
    // Push for a text whose transcript form is already known.
    void PushTranscribed(COutputEntry&& entry, std::string_view utf8);

    mutable std::mutex m_Mutex;
    COutputDataTable m_Items;
    std::uint64_t m_QueuedText = 0;
    std::atomic<bool> m_Observed{false};
};
