// The compact view is told everything on the engine's thread except the pane's items, which may come
// from a test library's threads: those are only collected here and written on the engine's thread.
#include "runner/CompactView.h"

#include "calls/FunctionNodeInfo.h"
#include "platform/CharFormat.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr COLORREF kErrorRed = 0x0000FF;
// Lines of a failure's messages shown under it; the rest is in the run log.
constexpr std::size_t kMessageLines = 10;

std::string Narrow(const std::wstring& text) {
    return Utf16ToUtf8(text);
}

// A slot read as a value of the parameter's type.
std::string Render(const std::wstring& type, std::uint64_t value) {
    char text[32];
    if (type == L"BOOL")
        return value != 0 ? "true" : "false";
    if (type == L"BYTE")
        return std::to_string(value & 0xFF);
    if (type == L"SHORT")
        return std::to_string(static_cast<std::int16_t>(value));
    if (type == L"LONG")
        return std::to_string(static_cast<std::int32_t>(value));
    if (type == L"LONGLONG")
        return std::to_string(static_cast<std::int64_t>(value));
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::size_t Width(const std::wstring& type) {
    if (type == L"BOOL" || type == L"BYTE")
        return 1;
    if (type == L"SHORT")
        return 2;
    if (type == L"LONG")
        return 4;
    return 8;
}

// The text as lines without their breaks ("\r\n", "\r" or "\n"), empty lines dropped.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

std::string Padded(std::uint64_t number, std::size_t width) {
    std::string text = std::to_string(number);
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

CTestLog* CurrentTestLog() {
    CTestSuiteLog* log = CRunReporter::Current().ResultLog();
    return log ? log->CurrentTestLog() : nullptr;
}

} // namespace

CCompactView::CCompactView(const CSettings& settings, Describe describe, Write write)
    : m_Settings(settings), m_Describe(std::move(describe)), m_Write(std::move(write)),
      m_ShowPaneErrors(settings.lines != ELines::None) {}

std::string CCompactView::Arguments(const CNodeInfo& function, const std::uint64_t* slots,
                                    std::size_t count) {
    const auto* node = dynamic_cast<const CFunctionNodeInfo*>(&function);
    if (!node)
        return "";
    std::string text;
    const std::vector<CNodeInfo>& parameters = node->GetParameters();
    for (std::size_t i = 0; i < parameters.size() && i < count; ++i) {
        const CNodeInfo& parameter = parameters[i];
        const CString& type = parameter.Known(CNodeInfo::EKnown::Type);
        if (type != L"PVOID" && type != L"BOOL" && type != L"BYTE" && type != L"SHORT" && type != L"LONG" &&
            type != L"LONGLONG")
            continue; // the dispatcher passes nothing for it either
        std::string value;
        if (parameter.Known(CNodeInfo::EKnown::Passed) == L"byVal") {
            value = Render(type, slots[i]);
        } else if (slots[i] == 0) {
            value = "&null";
        } else {
            std::uint64_t held = 0; // little-endian: the low bytes are the value
            std::memcpy(&held, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(slots[i])),
                        Width(type));
            value = "&" + Render(type, held);
        }
        text += (text.empty() ? "(" : ", ") + Narrow(parameter.Known(CNodeInfo::EKnown::Name)) + "=" + value;
    }
    return text.empty() ? text : text + ")";
}

std::string CCompactView::Duration(double seconds) {
    char text[32];
    if (seconds < 0.001)
        std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

void CCompactView::OnPaneItem(const COutputEntry& entry) {
    const CHARFORMAT2A& format = entry.format.m_Format;
    if (!entry.hasText || !(format.dwMask & CFM_COLOR) || format.crTextColor != kErrorRed)
        return;
    std::lock_guard lock(m_PendingLock);
    m_PendingErrors.push_back(Narrow(entry.text));
}

void CCompactView::Catch() {
    Flush();
}

void CCompactView::Flush() {
    std::vector<std::string> errors;
    {
        std::lock_guard lock(m_PendingLock);
        errors.swap(m_PendingErrors);
    }
    std::string out;
    for (const std::string& error : errors) {
        for (const std::string& line : SplitLines(error)) {
            if (std::find(m_ShownMessages.begin(), m_ShownMessages.end(), line) != m_ShownMessages.end())
                continue;
            if (m_AwaitingLine) {
                m_Failures[*m_AwaitingLine].firstLine = line;
                m_AwaitingLine.reset();
            }
            if (m_ShowPaneErrors)
                out += "      " + line + "\n";
        }
    }
    if (!out.empty())
        m_Write(out);
}

void CCompactView::OnFunctionStarted(CNodeInfo&) {
    Flush();
    m_AwaitingLine.reset(); // what the pane says from here on belongs to the next step
    m_Arguments.clear();
    m_ShownMessages.clear();
}

void CCompactView::OnArgumentsPassed(CNodeInfo& function, const std::uint64_t* slots, std::size_t count) {
    if (m_Settings.lines == ELines::None)
        return; // only the lines show them, and the pane shows its own
    m_Arguments = Arguments(function, slots, count);
}

void CCompactView::OnNodeResult(CNodeInfo& node, TEST_STATUS status) {
    CTestLog* testLog = CurrentTestLog();
    const TEST_STATUS logged = testLog ? testLog->TestStatus() : 0;
    const TEST_STATUS all = status | logged;
    // The word the counts give: an abort or a failure logged by the test counts even when it returned
    // a pass.
    const char* word = (all & TS_ABORTED)         ? "ABORT"
                       : (all & TS_FAILED)        ? "FAIL"
                       : (all & TS_WARNING)       ? "WARN"
                       : TestStatusPasses(status) ? "PASS"
                                                  : "ABORT"; // counted as an unexpected return code
    const bool bad = word[0] == 'A' || word[0] == 'F';
    const bool actual = node.GetAttribute(L"type") != L"Action";

    std::string progress;
    if (actual) {
        ++m_Done;
        if (m_Settings.total && m_Done > *m_Settings.total)
            m_Settings.total.reset(); // the run went past the plan (a library wrote an iterator)
        const std::size_t width = m_Settings.total ? std::to_string(*m_Settings.total).size() : 3;
        progress = "[" + Padded(m_Done, width) +
                   (m_Settings.total ? "/" + std::to_string(*m_Settings.total) : std::string()) + "]";
    }
    const bool show = m_Settings.lines == ELines::Every      ? (actual || bad)
                      : m_Settings.lines == ELines::Failures ? bad
                                                             : false;
    const bool timed = actual && m_Settings.slowest > 0;
    if (!show && !bad && !timed)
        return; // the common step of a quiet run costs no path
    const std::string where = m_Describe(node);
    const std::string path = where + (m_Arguments.empty() ? "" : " " + m_Arguments);
    const double seconds = testLog ? testLog->Seconds() : 0;

    if (bad)
        Remember(word, where, testLog ? testLog->FirstError() : std::string());
    if (timed)
        Time(seconds, where);
    if (!show)
        return;
    const char* on = !m_Settings.colour ? ""
                     : word[0] == 'P'   ? "\x1b[1;32m"
                     : word[0] == 'W'   ? "\x1b[1;33m"
                                        : "\x1b[1;31m";
    const char* off = m_Settings.colour ? "\x1b[0m" : "";
    std::string word5 = word;
    word5.resize(5, ' ');
    std::string line = (actual ? progress + " " : std::string()) + on + word5 + off + " " + path + "  " +
                       Duration(seconds) + "\n";
    if (bad && testLog) {
        const std::vector<std::string> messages = SplitLines(testLog->Messages());
        for (std::size_t i = 0; i < messages.size() && i < kMessageLines; ++i)
            line += "      " + messages[i] + "\n";
        // The pane shows a message without the log's tag ("FAILURE: "): the same text, not a new one.
        for (const std::string& message : messages) {
            const auto tag = message.find(": ");
            const bool tagged = message.rfind("ABORT: ", 0) == 0 || message.rfind("FAILURE: ", 0) == 0 ||
                                message.rfind("WARNING: ", 0) == 0;
            m_ShownMessages.push_back(tagged ? message.substr(tag + 2) : message);
        }
        if (messages.size() > kMessageLines)
            line += "      ... " + std::to_string(messages.size() - kMessageLines) + " more in run.log\n";
    }
    m_Write(line);
}

void CCompactView::OnUpdate(bool) {
    Flush();
}

void CCompactView::OnRunFinished(const std::string&) {
    Flush();
}

void CCompactView::Remember(const char* word, const std::string& path, const std::string& firstLine) {
    m_Failures.push_back({word, path, firstLine});
    if (firstLine.empty())
        m_AwaitingLine = m_Failures.size() - 1;
}

void CCompactView::Time(double seconds, const std::string& line) {
    if (m_Slowest.size() == m_Settings.slowest && seconds <= m_Slowest.back().seconds)
        return;
    const auto at = std::find_if(m_Slowest.begin(), m_Slowest.end(),
                                 [&](const CTimed& t) { return t.seconds < seconds; });
    m_Slowest.insert(at, {seconds, line});
    if (m_Slowest.size() > m_Settings.slowest)
        m_Slowest.pop_back();
}

std::string CCompactView::Recap() const {
    std::string text;
    if (!m_Failures.empty()) {
        text += "\nFailed or aborted (" + std::to_string(m_Failures.size()) + "):\n";
        for (const CFailure& f : m_Failures) {
            std::string word = f.word;
            word.resize(5, ' ');
            text += "  " + word + " " + f.path + (f.firstLine.empty() ? "" : ": " + f.firstLine) + "\n";
        }
    }
    if (!m_Slowest.empty()) {
        text += "\nSlowest " + std::to_string(m_Slowest.size()) + ":\n";
        for (const CTimed& t : m_Slowest) {
            std::string duration = Duration(t.seconds);
            duration.insert(0, duration.size() < 9 ? 9 - duration.size() : 0, ' ');
            text += "  " + duration + "  " + t.line + "\n";
        }
    }
    return text;
}
