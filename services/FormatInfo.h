// A character format for the output pane: a range, a narrow format record and a to-end flag.
#pragma once

#include "platform/CharFormat.h"
#include "platform/Types.h"

class CFormatInfo {
public:
    CFormatInfo() = default;

    void setBold(const bool& bold, const unsigned short& weight = 700);
    void setItalic(const bool& italic);
    void setColor(COLORREF colour);
    void setBackColor(COLORREF colour);
    void setRange(const _charrange& range) { m_Range = range; }
    // True: the format applies from where its text was inserted to the end of the pane.
    void setToEnd(bool toEnd) { m_ToEnd = toEnd; }

    bool IsSet() const { return m_Format.dwMask != 0; }

    static void NarrowToWide(const CHARFORMAT2A& narrow, CHARFORMAT2W& wide);
    static void WideToNarrow(const CHARFORMAT2W& wide, CHARFORMAT2A& narrow);

    _charrange m_Range{};
    CHARFORMAT2A m_Format{};
    bool m_ToEnd = false;
};
