// Line breaks of the pane ("\r\n", "\r" or "\n") become "\n" on the terminal, and other control
// characters their escapes. Nothing shows the pane's
// rich-text control here: its texts come straight from the queue (CDocOutput's text sink).
#include "runner/TerminalPane.h"

#include "display/DocOutput.h"
#include "platform/CharFormat.h"
#include "platform/RichText.h"
#include "platform/Utf.h"
#include "runner/LiveArea.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kFlushPeriod{100};

// Appends text as UTF-8 with its line breaks made "\n". pendingCR carries a "\r" that ended the
// previous piece, so that the "\n" of a "\r\n" split between two pieces is dropped. One pass, no
// copy: this runs over every character a run prints.
void AppendPaneText(std::string& out, std::wstring_view text, bool& pendingCR) {
    // Printable ASCII is nearly all of it: gathered in a small buffer and appended in pieces.
    char piece[256];
    std::size_t held = 0;
    const auto flush = [&] {
        out.append(piece, held);
        held = 0;
    };
    const std::size_t to = text.size();
    for (std::size_t i = 0; i < to; ++i) {
        const wchar_t c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            piece[held++] = static_cast<char>(c);
            if (held == sizeof piece)
                flush();
            pendingCR = false;
            continue;
        }
        flush();
        if (c == L'\r') {
            out += '\n';
            pendingCR = true;
            continue;
        }
        if (c == L'\n' && pendingCR) {
            pendingCR = false;
            continue;
        }
        pendingCR = false;
        auto cp = static_cast<char32_t>(static_cast<std::uint32_t>(c));
        if (IsHiddenControl(cp)) {
            // Shown, never obeyed: a test's text cannot move the cursor or erase a line of the log.
            std::string bytes;
            AppendUtf8(bytes, cp);
            AppendVisible(out, bytes);
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        // A surrogate pair is one character, as in the conversions of the rest of the engine.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < to) {
            const auto low = static_cast<char32_t>(static_cast<std::uint32_t>(text[i + 1]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, cp);
    }
    flush();
}

} // namespace

CTerminalPane::CTerminalPane(CDocOutput& output, std::FILE* stream, EColourDepth depth, bool interactive)
    : m_Output(output), m_Stream(stream), m_Depth(depth), m_Interactive(interactive) {
    SetShown(true);
    if (m_Interactive)
        return;
    m_Flusher = std::thread([this] {
        std::unique_lock lock(m_StopLock);
        while (!m_StopSignal.wait_for(lock, kFlushPeriod, [this] { return m_Stopping; })) {
            // The stream locks itself: a flush here and a write of the run's thread never interleave.
            if (m_Unflushed.exchange(false))
                std::fflush(m_Stream);
        }
    });
}

CTerminalPane::~CTerminalPane() {
    m_Output.SetTextSink({});
    if (m_Flusher.joinable()) {
        {
            std::lock_guard lock(m_StopLock);
            m_Stopping = true;
        }
        m_StopSignal.notify_one();
        m_Flusher.join();
    }
    std::fflush(m_Stream);
}

void CTerminalPane::Write(const std::string& text) {
    if (m_Live)
        m_Live->Write(text);
    else
        std::fwrite(text.data(), 1, text.size(), m_Stream);
    if (m_Interactive)
        std::fflush(m_Stream);
    else
        m_Unflushed = true;
}

void CTerminalPane::Sync() {
    Flush();
    m_Unflushed = false;
    std::fflush(m_Stream);
}

std::string CTerminalPane::Render(const std::wstring& text, std::uint32_t mask, std::uint32_t effects,
                                  std::uint16_t weight, std::uint32_t colour, std::uint32_t background,
                                  EColourDepth depth) {
    std::string body = Utf16ToUtf8(text);
    if (depth == EColourDepth::None)
        return body;
    return Decorate(body, mask, effects, weight, colour, background, depth);
}

std::string CTerminalPane::Decorate(const std::string& body, std::uint32_t mask, std::uint32_t effects,
                                    std::uint16_t weight, std::uint32_t colour, std::uint32_t background,
                                    EColourDepth depth) {
    std::string codes;
    const bool bold = ((mask & CFM_BOLD) && (effects & CFE_BOLD)) || ((mask & CFM_WEIGHT) && weight >= 600);
    if (bold)
        codes += "\x1b[1m";
    if ((mask & CFM_ITALIC) && (effects & CFE_ITALIC))
        codes += "\x1b[3m";
    // Black text is the terminal's own foreground, whatever its theme.
    if ((mask & CFM_COLOR) && colour != 0)
        codes += ColourCode(depth, false, colour);
    if ((mask & CFM_BACKCOLOR) && background != 0xFFFFFF)
        codes += ColourCode(depth, true, background);
    if (codes.empty())
        return body;
    // Attributes end before each line break so that a cut line never colours what follows.
    std::string out = codes;
    for (char c : body) {
        if (c == '\n')
            out += "\x1b[0m\n" + codes;
        else
            out += c;
    }
    out += "\x1b[0m";
    return out;
}

void CTerminalPane::SetShown(bool shown) {
    m_Shown = shown;
    // Formats are worked out only for text that is written with its attributes.
    m_Output.SetTextSink([this](std::wstring_view text, const CHARFORMAT2W& format) { Take(text, format); },
                         shown && m_Depth != EColourDepth::None);
}

void CTerminalPane::Take(std::wstring_view text, const CHARFORMAT2W& format) {
    if (!m_Shown)
        return;
    if (m_Depth == EColourDepth::None) {
        AppendPaneText(m_Out, text, m_PendingCR);
        return;
    }
    // Neighbouring texts of one format are decorated as one, as the control's runs were.
    if (m_HaveRun && !SameCharFormat(m_RunFormat, format))
        EndRun();
    m_RunFormat = format;
    m_HaveRun = true;
    AppendPaneText(m_RunBody, text, m_PendingCR);
}

void CTerminalPane::EndRun() {
    if (!m_HaveRun)
        return;
    const CHARFORMAT2W& f = m_RunFormat;
    m_Out += Decorate(m_RunBody, f.dwMask, f.dwEffects, f.wWeight, f.crTextColor, f.crBackColor, m_Depth);
    m_RunBody.clear();
    m_HaveRun = false;
}

void CTerminalPane::Flush() {
    m_Output.Update();
    EndRun();
    if (!m_Out.empty()) {
        Write(m_Out);
        m_Out.clear();
    }
}
