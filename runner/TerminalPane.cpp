// Line breaks of the pane ("\r\n", "\r" or "\n") become "\n" on the terminal.
#include "runner/TerminalPane.h"

#include "display/DocOutput.h"
#include "platform/CharFormat.h"
#include "platform/RichText.h"
#include "platform/Utf.h"

#include <algorithm>
#include <chrono>

namespace {

// Keep at most this many characters of already written text in the pane.
constexpr std::int32_t kMaxKeptCharacters = 1 << 16;

constexpr std::chrono::milliseconds kFlushPeriod{100};

// Appends text[from, to) as UTF-8 with its line breaks made "\n". pendingCR carries a "\r" that ended
// the previous piece, so that the "\n" of a "\r\n" split between two pieces is dropped. One pass, no
// copy: this runs over every character a run prints.
void AppendPaneText(std::string& out, const std::wstring& text, std::size_t from, std::size_t to, bool& pendingCR) {
    out.reserve(out.size() + (to - from));
    for (std::size_t i = from; i < to; ++i) {
        const wchar_t c = text[i];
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
}

} // namespace

CTerminalPane::CTerminalPane(CRichEditCtrl& control, CDocOutput& output, std::FILE* stream,
                             EColourDepth depth, bool interactive)
    : m_Control(control), m_Output(output), m_Stream(stream), m_Depth(depth), m_Interactive(interactive) {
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

void CTerminalPane::Flush() {
    m_Output.Update();
    const std::wstring& text = m_Control.GetText();
    const auto end = static_cast<std::int32_t>(text.size());
    if (end < m_Written) // the pane was cleared by someone else
        m_Written = 0;
    if (!m_Shown)
        m_Written = end;
    if (end > m_Written) {
        std::string out;
        const auto& runs = m_Control.GetRuns();
        auto first = std::partition_point(runs.begin(), runs.end(),
                                          [&](const CFormatRun& r) { return r.range.cpMax <= m_Written; });
        for (auto it = first; it != runs.end(); ++it) {
            const CFormatRun& run = *it;
            const std::int32_t from = std::max(run.range.cpMin, m_Written);
            const std::int32_t to = std::min(run.range.cpMax, end);
            if (from >= to)
                continue;
            const auto begin = static_cast<std::size_t>(from), stop = static_cast<std::size_t>(to);
            if (m_Depth == EColourDepth::None) {
                AppendPaneText(out, text, begin, stop, m_PendingCR);
                continue;
            }
            std::string body;
            AppendPaneText(body, text, begin, stop, m_PendingCR);
            const CHARFORMAT2W& f = run.format;
            out += Decorate(body, f.dwMask, f.dwEffects, f.wWeight, f.crTextColor, f.crBackColor, m_Depth);
        }
        Write(out);
        m_Written = end;
    }
    if (m_Written > kMaxKeptCharacters) {
        m_Output.Clear();
        m_Written = 0;
    }
}
