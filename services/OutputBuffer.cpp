// The queue of formatted texts for the output pane: filled from any thread, emptied by the pane.
#include "services/OutputBuffer.h"

#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "services/TestSuiteLog.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace {

std::atomic<CTestSuiteLog*> g_Transcript{nullptr};

// Dialog-style "\r\n" (and a lone "\r") become "\n": the transcript is a plain text file.
void Transcribe(std::string_view utf8) {
    CTestSuiteLog* log = g_Transcript.load(std::memory_order_acquire);
    if (log == nullptr || utf8.empty())
        return;
    if (utf8.find('\r') == std::string_view::npos) {
        log->AppendOutput(utf8);
        return;
    }
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '\r')
            text += utf8[i];
        else if (i + 1 >= utf8.size() || utf8[i + 1] != '\n')
            text += '\n';
    }
    log->AppendOutput(text);
}

void Transcribe(std::wstring_view wide) {
    if (g_Transcript.load(std::memory_order_acquire) == nullptr || wide.empty())
        return;
    // Nearly every text is ASCII, which is its own UTF-8: narrowed into a buffer the thread keeps.
    thread_local std::string ascii;
    ascii.resize(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (static_cast<std::uint32_t>(wide[i]) >= 0x80) {
            Transcribe(std::string_view(Utf16ToUtf8(wide)));
            return;
        }
        ascii[i] = static_cast<char>(wide[i]);
    }
    Transcribe(std::string_view(ascii));
}

// A format queued with a text formats that text. Its position in the pane is known only when the pane
// inserts it, so a format without a range of its own is marked to apply from the text's insertion point
// to the end of the pane, which at that moment is exactly the inserted text.
CFormatInfo FormatForText(const CFormatInfo* format) {
    if (format == nullptr)
        return CFormatInfo{};
    CFormatInfo result = *format;
    if (result.IsSet() && result.m_Range.cpMin == result.m_Range.cpMax)
        result.m_ToEnd = true;
    return result;
}

bool VerboseWanted(unsigned level) {
    const CAppState* app = CAppState::m_sTheApp;
    const unsigned limit = app != nullptr ? app->m_LogVerbosity : 5u;
    return level <= limit;
}

CFormatInfo ColourFormat(COLORREF colour) {
    CFormatInfo format;
    format.setColor(colour);
    return format;
}

} // namespace

void COutputBuffer::SetTranscript(CTestSuiteLog* log) {
    g_Transcript.store(log, std::memory_order_release);
}

COutputBuffer::COutputBuffer(const COutputBuffer& other) {
    std::lock_guard<std::mutex> lock(other.m_Mutex);
    m_Items = other.m_Items;
    m_QueuedText = other.m_QueuedText;
}

void COutputBuffer::Push(COutputEntry&& entry) {
    if (entry.hasText)
        Transcribe(std::wstring_view(entry.text));
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Told under the lock, so that the views see the items in the order the pane will.
    if (m_Observed.load(std::memory_order_relaxed))
        CRunReporter::NotifyPaneItem(entry);
    m_QueuedText += entry.text.size();
    m_Items.push_back(std::move(entry));
}

void COutputBuffer::PushTranscribed(COutputEntry&& entry, std::string_view utf8) {
    Transcribe(utf8);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Told under the lock, so that the views see the items in the order the pane will.
    if (m_Observed.load(std::memory_order_relaxed))
        CRunReporter::NotifyPaneItem(entry);
    m_QueuedText += entry.text.size();
    m_Items.push_back(std::move(entry));
}

// The narrow items are a test library's texts (and the engine's, which are valid UTF-8): bytes that are
// no UTF-8 show as their escapes, so that the pane still says what the library wrote.
void COutputBuffer::AddItem(const std::string& text, const CFormatInfo& format) {
    Push(COutputEntry{true, Utf8ToUtf16Escaped(text), FormatForText(&format)});
}

void COutputBuffer::AddItem(const char* text, const CFormatInfo* format) {
    if (text == nullptr)
        Push(COutputEntry{false, std::wstring(), FormatForText(format)});
    else
        Push(COutputEntry{true, Utf8ToUtf16Escaped(text), FormatForText(format)});
}

void COutputBuffer::AddItem(const wchar_t* text, const CFormatInfo* format) {
    if (text == nullptr)
        Push(COutputEntry{false, std::wstring(), FormatForText(format)});
    else
        Push(COutputEntry{true, std::wstring(text), FormatForText(format)});
}

void COutputBuffer::AddItem(std::wstring_view text, const CFormatInfo* format) {
    Push(COutputEntry{true, std::wstring(text), FormatForText(format)});
}

void COutputBuffer::AddVerbose(std::string_view text, unsigned level, COLORREF colour) {
    AddVerbose(text, level, ColourFormat(colour));
}

void COutputBuffer::AddVerbose(std::wstring_view text, unsigned level, COLORREF colour) {
    AddVerbose(text, level, ColourFormat(colour));
}

void COutputBuffer::AddVerbose(std::string_view text, unsigned level, const CFormatInfo& format) {
    if (!VerboseWanted(level)) {
        Transcribe(text);
        return;
    }
    Push(COutputEntry{true, Utf8ToUtf16(text), FormatForText(&format)});
}

void COutputBuffer::AddVerbose(std::wstring_view text, unsigned level, const CFormatInfo& format) {
    if (!VerboseWanted(level)) {
        Transcribe(text);
        return;
    }
    Push(COutputEntry{true, std::wstring(text), FormatForText(&format)});
}

void COutputBuffer::AddVerbose(std::wstring_view text, std::string_view utf8, unsigned level,
                               COLORREF colour) {
    if (!VerboseWanted(level)) {
        Transcribe(utf8);
        return;
    }
    const CFormatInfo format = ColourFormat(colour);
    PushTranscribed(COutputEntry{true, std::wstring(text), FormatForText(&format)}, utf8);
}

void COutputBuffer::AddFormat(CFormatInfo* format) {
    // A format alone keeps its own range and to-end flag: the caller chose where it applies.
    if (format == nullptr)
        return;
    Push(COutputEntry{false, std::wstring(), *format});
}

void COutputBuffer::Clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Items.clear();
    m_QueuedText = 0;
}

std::uint64_t COutputBuffer::TakeText(COutputDataTable& into) {
    into.clear();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The queue goes on in the caller's table, with its room: filling it again allocates nothing.
    into.swap(m_Items);
    return m_QueuedText;
}

std::uint64_t COutputBuffer::QueuedTextLength() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_QueuedText;
}

COutputDataTable* COutputBuffer::GetText() {
    auto* table = new COutputDataTable();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The queue keeps room for as many items as it had, so that filling it again allocates nothing.
    table->reserve(m_Items.size());
    table->swap(m_Items);
    return table;
}

void COutputBuffer::DeleteDataTable(COutputDataTable* table) {
    delete table;
}

std::size_t COutputBuffer::Pending() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Items.size();
}
