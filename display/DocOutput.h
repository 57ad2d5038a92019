// The output pane: writers queue formatted texts from any thread; Update, on the user-interface thread,
// moves them into the rich-text control in one go and keeps the view at the end when it was there.
#pragma once

#include "platform/CharFormat.h"
#include "platform/Lock.h"
#include "platform/Types.h"
#include "services/OutputBuffer.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

class CRichEditCtrl;
class CFormatInfo;

class CDocOutput {
public:
    explicit CDocOutput(CRichEditCtrl& control);
    CDocOutput(const CDocOutput& other);
    CDocOutput& operator=(const CDocOutput&) = delete;
    ~CDocOutput();

    // Queue only: no lock, no access to the control. A null text reads as empty; a null format as none.
    void Append(const wchar_t* text, CFormatInfo* format);
    void AppendLine(const wchar_t* text, CFormatInfo* format); // text + "\r\n"
    void Append(const char* text, CFormatInfo* format);
    void AppendLine(const char* text, CFormatInfo* format);
    void AddFormat(CFormatInfo* format);

    void SetDefaultFormat();
    void SetDefaultFormat(const _charrange& range);
    void Clear();
    bool GetTextEnd(_charrange& end);
    bool GotoNext(const std::vector<_charrange>& locations);
    void Update();

    // Where the pane's text goes when nobody shows the rich-text control (a terminal program, a
    // worker): Update hands each queued text to the sink with the format it would have had in the
    // control, in queue order, instead of inserting it; the control stays as it is. The text end still
    // advances by each text's length, so output locations mean what they would. A format that names a
    // range of text already handed over cannot change it and is dropped. An empty sink puts the
    // control back. Called under the pane's lock; the sink must not use the pane. Without
    // wantsFormats (plain text), the formats are not worked out and the sink gets the default one.
    using TextSink = std::function<void(std::wstring_view text, const CHARFORMAT2W& format)>;
    void SetTextSink(TextSink sink, bool wantsFormats = true);
    // The first text position the pane can still show: 0 while the control keeps all text, the text
    // end while a sink takes it.
    std::int32_t HeldTextStart();

    COutputBuffer* GetOutputBuffer() { return &m_Buffer; }
    bool AutoScroll() const { return m_AutoScroll; }

    static CLockMgr m_TheDOLock;

protected:
    CRichEditCtrl& GetOutputControl() { return m_Control; }
    void SetAutoScroll(const bool& autoScroll) { m_AutoScroll = autoScroll; }

private:
    void UpdateSink(const COutputDataTable& table);

    CRichEditCtrl& m_Control;
    TextSink m_Sink;
    bool m_SinkFormats = true;
    CHARFORMAT2W m_SinkTyping{}; // the control's typing format, as it would be
    bool m_AutoScroll = true;
    COutputBuffer m_Buffer;
    _charrange m_TextEnd{0, 0};
    // The queue's text length (COutputBuffer::QueuedTextLength) as of the text m_TextEnd counts.
    std::uint64_t m_ShownText = 0;
};
