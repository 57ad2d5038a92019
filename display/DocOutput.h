// The output pane: writers queue formatted texts from any thread; Update, on the user-interface thread,
// moves them into the rich-text control in one go and keeps the view at the end when it was there.
#pragma once

#include "platform/Lock.h"
#include "platform/Types.h"
#include "services/OutputBuffer.h"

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

    COutputBuffer* GetOutputBuffer() { return &m_Buffer; }
    bool AutoScroll() const { return m_AutoScroll; }

    static CLockMgr m_TheDOLock;

protected:
    CRichEditCtrl& GetOutputControl() { return m_Control; }
    void SetAutoScroll(const bool& autoScroll) { m_AutoScroll = autoScroll; }

private:
    CRichEditCtrl& m_Control;
    bool m_AutoScroll = true;
    COutputBuffer m_Buffer;
    _charrange m_TextEnd{0, 0};
};
