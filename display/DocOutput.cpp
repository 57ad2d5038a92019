// The output pane: queues texts from any thread and moves them into the rich-text control on the
// user-interface thread.
#include "display/DocOutput.h"

#include "platform/RichText.h"
#include "services/FormatInfo.h"

#include <memory>
#include <string>
#include <utility>

// Collects texts and formats in m_Buffer and delivers them when Update runs. Update drains the
// queue into a table of its own, then either hands the entries to the sink, if one is set, or
// inserts them into the control. m_TheDOLock is static, so all panes share it; it covers the sink,
// the text end and most work on the control, while the Append methods go straight to the buffer
// without it.
CLockMgr CDocOutput::m_TheDOLock;

CDocOutput::CDocOutput(CRichEditCtrl& control) : m_Control(control) {}

CDocOutput::CDocOutput(const CDocOutput& other)
    : m_Control(other.m_Control), m_AutoScroll(other.m_AutoScroll), m_Buffer(other.m_Buffer),
      m_TextEnd(other.m_TextEnd), m_ShownText(other.m_ShownText) {}

CDocOutput::~CDocOutput() = default;

void CDocOutput::Append(const wchar_t* text, CFormatInfo* format) {
    m_Buffer.AddItem(text != nullptr ? text : L"", format);
}

// The line break is joined to the text first, so both go into the queue in one call and under one
// format. Null text still gives an empty line.
void CDocOutput::AppendLine(const wchar_t* text, CFormatInfo* format) {
    std::wstring line = text != nullptr ? text : L"";
    line += L"\r\n";
    m_Buffer.AddItem(std::wstring_view(line), format);
}

void CDocOutput::Append(const char* text, CFormatInfo* format) {
    m_Buffer.AddItem(text != nullptr ? text : "", format);
}

void CDocOutput::AppendLine(const char* text, CFormatInfo* format) {
    std::string line = text != nullptr ? text : "";
    line += "\r\n";
    m_Buffer.AddItem(line.c_str(), format);
}

void CDocOutput::AddFormat(CFormatInfo* format) {
    m_Buffer.AddFormat(format);
}

void CDocOutput::SetDefaultFormat() {
    static const _charrange end{-1, -1};
    SetDefaultFormat(end);
}

// The range is ignored. The default format is queued rather than applied at once, so texts already
// waiting ahead of it keep their own formatting.
void CDocOutput::SetDefaultFormat(const _charrange& /*range*/) {
    CLockGuard lock(m_TheDOLock);
    CHARFORMAT2W wide;
    m_Control.GetDefaultCharFormat(wide);
    CFormatInfo format;
    CFormatInfo::WideToNarrow(wide, format.m_Format);
    // From where it is reached in the queue on, the pane's text is back in the default format.
    format.setToEnd(true);
    m_Buffer.AddFormat(&format);
}

void CDocOutput::Clear() {
    CLockGuard lock(m_TheDOLock);
    m_Buffer.Clear();
    m_ShownText = 0;
    // The control's typing format goes back to its default with its text.
    CHARFORMAT2W initial;
    m_Control.GetDefaultCharFormat(initial);
    m_SinkTyping = initial;
    m_Control.SetWindowText(L"");
    m_Control.SetSel(-1, -1);
}

bool CDocOutput::GetTextEnd(_charrange& end) {
    CLockGuard lock(m_TheDOLock);
    // Where the next text queued will land: after what the pane shows and what is queued before it. A
    // location taken as of the last Update alone would point into the text still queued, at the end of
    // the step before.
    const auto queued = static_cast<std::int32_t>(m_Buffer.QueuedTextLength() - m_ShownText);
    end = _charrange{m_TextEnd.cpMax + queued, m_TextEnd.cpMax + queued};
    return true;
}

// Picks the first location that starts after the current selection's start and wraps to the front
// when there is none, which relies on the locations being in ascending order. With starts 10, 50
// and 90, a selection at 50 leads to 90, and one at 90 leads back to 10. The target becomes the
// selection, so repeated calls step through the list.
bool CDocOutput::GotoNext(const std::vector<_charrange>& locations) {
    if (locations.empty())
        return false;
    CLockGuard lock(m_TheDOLock);
    m_Control.SetRedraw(false);
    const _charrange current = m_Control.GetSel();

    const _charrange* target = &locations.front();
    for (const _charrange& location : locations) {
        if (location.cpMin > current.cpMin) {
            target = &location;
            break;
        }
    }

    const std::int32_t lines = m_Control.LineFromChar(target->cpMin) - m_Control.GetFirstVisibleLine();
    if (lines != 0)
        m_Control.LineScroll(lines);
    m_Control.SetSel(*target);
    m_Control.SetRedraw(true);
    m_Control.Invalidate(true);
    return true;
}

void CDocOutput::SetTextSink(TextSink sink, bool wantsFormats) {
    CLockGuard lock(m_TheDOLock);
    // Only the change from no sink to a sink takes these starting values from the control;
    // swapping one sink for another carries on with the running typing format and text end.
    if (!m_Sink && sink) {
        // From here on the text end counts what went to the sink, after what the control holds.
        m_SinkTyping = m_Control.GetTypingFormat();
        const std::int32_t count = m_Control.GetTextLength();
        m_TextEnd = _charrange{count, count};
    }
    m_Sink = std::move(sink);
    m_SinkFormats = wantsFormats;
}

std::int32_t CDocOutput::HeldTextStart() {
    CLockGuard lock(m_TheDOLock);
    return m_Sink ? m_TextEnd.cpMax : 0;
}

// What Update does with the control, without it: the text of an entry takes the typing format, with
// the entry's own format over it; a format alone changes the typing format.
void CDocOutput::UpdateSink(const COutputDataTable& table) {
    // The caller holds m_TheDOLock, so the sink itself is called under that lock.
    for (const COutputEntry& entry : table) {
        const bool text = entry.hasText && !entry.text.empty();
        // A sink that wants no formats gets every text with the same typing format, and entries
        // holding only a format are dropped.
        if (!m_SinkFormats) {
            if (text) {
                m_Sink(entry.text, m_SinkTyping);
                const auto count = m_TextEnd.cpMax + static_cast<std::int32_t>(entry.text.size());
                m_TextEnd = _charrange{count, count};
            }
            continue;
        }
        const bool toEnd = entry.format.IsSet() && entry.format.m_ToEnd;
        // Formatting an empty selection affects what is typed next, not existing text, so an empty
        // range without text counts as a typing change below. A non-empty range has no effect on
        // the sink.
        const bool emptyRange = entry.format.IsSet() && !entry.format.m_ToEnd &&
                                entry.format.m_Range.cpMin == entry.format.m_Range.cpMax;
        CHARFORMAT2W change;
        if (toEnd || emptyRange)
            CFormatInfo::NarrowToWide(entry.format.m_Format, change);
        if (text) {
            // Merging into a copy limits the entry's format to its own text; m_SinkTyping stays as
            // it was for the next entry.
            CHARFORMAT2W format = m_SinkTyping;
            if (toEnd)
                MergeCharFormat(format, change);
            m_Sink(entry.text, format);
            const auto count = m_TextEnd.cpMax + static_cast<std::int32_t>(entry.text.size());
            m_TextEnd = _charrange{count, count};
        } else if (toEnd || emptyRange) {
            MergeCharFormat(m_SinkTyping, change);
        }
    }
}

void CDocOutput::Update() {
    // The queue's texts are taken into a table this thread keeps, and freed before Update returns.
    thread_local COutputDataTable taken;
    struct CEmptied {
        COutputDataTable& table;
        ~CEmptied() { table.clear(); }
    } emptied{taken};
    const std::uint64_t shown = m_Buffer.TakeText(taken);
    const COutputDataTable* table = &taken;
    if (table->empty())
        return;
    {
        CLockGuard lock(m_TheDOLock);
        if (m_Sink) {
            UpdateSink(*table);
            m_ShownText = shown;
            return;
        }
    }

    m_Control.SetRedraw(false);
    CLockGuard lock(m_TheDOLock);

    const _charrange saved = m_Control.GetSel();
    const std::int32_t savedFirstLine = m_Control.GetFirstVisibleLine();
    const std::int32_t countBefore = m_Control.GetTextLength();
    m_AutoScroll = saved.cpMin == countBefore && saved.cpMax == countBefore;

    for (const COutputEntry& entry : *table) {
        // The pane has no final paragraph mark, so its end is its character count: every text goes
        // after everything inserted before it.
        const std::int32_t insertAt = m_Control.GetTextLength();
        if (entry.hasText && !entry.text.empty()) {
            m_Control.SetSel(insertAt, insertAt);
            m_Control.ReplaceSel(entry.text.c_str(), false);
        }
        if (entry.format.IsSet()) {
            if (entry.format.m_ToEnd)
                m_Control.SetSel(insertAt, m_Control.GetTextLength());
            else
                m_Control.SetSel(entry.format.m_Range);
            CHARFORMAT2W wide;
            CFormatInfo::NarrowToWide(entry.format.m_Format, wide);
            m_Control.SetSelectionCharFormat(wide);
        }
    }

    const std::int32_t count = m_Control.GetTextLength();
    m_TextEnd = _charrange{count, count};
    m_ShownText = shown;

    if (m_AutoScroll) {
        CRect rect;
        m_Control.GetRect(rect);
        const std::int32_t height = rect.Height();
        const std::int32_t lineCount = m_Control.GetLineCount();
        const std::int32_t lastButOne = lineCount < 3 ? 1 : lineCount - 2;
        const std::int32_t yA = m_Control.PosFromChar(m_Control.LineIndex(lastButOne)).y;
        const std::int32_t yE = m_Control.PosFromChar(count).y;
        if (height - (yE - yA) < yE) {
            const std::int32_t topChar = m_Control.CharFromPos(CPoint{0, yE - height});
            const std::int32_t topLine = m_Control.LineFromChar(topChar);
            m_Control.LineScroll(topLine - m_Control.GetFirstVisibleLine() + 5);
        }
        m_Control.SetSel(m_TextEnd);
    } else {
        m_Control.SetSel(saved);
        m_Control.LineScroll(savedFirstLine - m_Control.GetFirstVisibleLine());
    }

    m_Control.SetRedraw(true);
    m_Control.Invalidate(true);
}
