// Renders the output pane on a stream as it grows: the text since the last render, with its colours,
// bold and italic as terminal attributes when asked, plain text otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CRichEditCtrl;
class CDocOutput;

class CTerminalPane {
public:
    CTerminalPane(CRichEditCtrl& control, CDocOutput& output, std::FILE* stream, bool attributes);

    // Moves queued output into the pane and writes what is new. Clears the pane once it holds much
    // text already written, so that a long run does not keep its whole transcript in memory.
    void Flush();

    // The ANSI form of a text with its format (exposed for tests).
    static std::string Render(const std::wstring& text, std::uint32_t mask, std::uint32_t effects,
                              std::uint16_t weight, std::uint32_t colour, std::uint32_t background,
                              bool attributes);

private:
    CRichEditCtrl& m_Control;
    CDocOutput& m_Output;
    std::FILE* m_Stream;
    bool m_Attributes;
    std::int32_t m_Written = 0;
    bool m_PendingCR = false;
};
