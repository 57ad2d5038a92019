// The compact view is told everything on the engine's thread except the pane's items, which may come
// from a test library's threads: those are only collected here and written on the engine's thread.
#include "runner/CompactView.h"

#include "calls/FunctionNodeInfo.h"
#include "nodes/GroupNodeInfo.h"
#include "platform/CharFormat.h"
#include "platform/Utf.h"
#include "runner/LiveArea.h"
#include "services/FormatInfo.h"
#include "services/Measurement.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// COLORREF keeps red in its low byte, so this is full red with no green or blue. OnPaneItem
// compares for equality, so a slightly different red does not count as an error.
constexpr COLORREF kErrorRed = 0x0000FF;
// Lines of a failure's messages shown under it; the rest is in the run log.
constexpr std::size_t kMessageLines = 10;

std::string Narrow(const std::wstring& text) {
    return Utf16ToUtf8(text);
}

// The longest 64-bit number takes 20 characters, so the buffer always suffices and the error code
// of to_chars needs no look.
void AppendNumber(std::string& out, auto number) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    out.append(text, end);
}

// A slot read as a value of the parameter's type.
template <typename EValue>
void AppendValue(std::string& out, EValue type, std::uint64_t value) {
    // The slot is cut to the type's width before its sign is read: 0xFFFF gives -1 as Short but
    // 65535 as Long. Bool looks at the whole slot.
    switch (type) {
    case EValue::Bool:
        out += value != 0 ? "true" : "false";
        return;
    case EValue::Byte:
        return AppendNumber(out, value & 0xFF);
    case EValue::Short:
        return AppendNumber(out, static_cast<std::int16_t>(value));
    case EValue::Long:
        return AppendNumber(out, static_cast<std::int32_t>(value));
    case EValue::Longlong:
        return AppendNumber(out, static_cast<std::int64_t>(value));
    case EValue::Pointer:
        break;
    }
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    out += "0x";
    out.append(text, end);
}

// The text as lines without their breaks ("\r\n", "\r" or "\n"), empty lines dropped.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            // In "\r\n" the '\r' ends the line and the '\n' then finds an empty one, so the pair
            // counts as one break.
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

// The first line of a text, as a line of the terminal shows it.
std::string FirstLine(const std::string& text) {
    const std::vector<std::string> lines = SplitLines(VisibleText(text));
    return lines.empty() ? std::string() : lines.front();
}

// Pads on the left and never cuts: 7 at width 3 with spaces gives "  7", 5 at width 2 with zeros
// gives "05", and 1234 at width 3 stays whole.
void AppendPadded(std::string& out, std::uint64_t number, std::size_t width, char pad) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, number).ptr;
    const auto digits = static_cast<std::size_t>(end - text);
    if (width > digits)
        out.append(width - digits, pad);
    out.append(text, end);
}

// Starts at 1 so that 0 counts as one digit; 120 goes to 12, then 1, and gives 3.
std::size_t Digits(std::uint64_t number) {
    std::size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

// A value with `decimals` (0 to 2) digits after the point, rounded as printf rounds it (to nearest, a
// tie to even), or false when the value is too close to a tie for the scaled double to decide: printf
// then decides.
bool AppendFixed(std::string& out, double value, int decimals) {
    const std::uint64_t unit = decimals == 0 ? 1 : decimals == 1 ? 10 : 100;
    const double scaled = value * static_cast<double>(unit);
    // Written as a negation so that NaN, which fails every comparison, is turned away too.
    // Negative zero goes to printf, which keeps its sign. Below 1e9 neighbouring doubles lie about
    // 1e-7 apart, finer than the tie margin below.
    if (!(scaled >= 0 && scaled < 1e9) || std::signbit(scaled))
        return false;
    // The multiplication can round onto or across a tie, so anything near one is left to printf.
    // Without decimals the unit is 1 and scaled is the exact value, so nearbyint settles ties
    // itself.
    if (decimals > 0 && std::abs(scaled - std::floor(scaled) - 0.5) < 1e-6)
        return false;
    const auto whole = static_cast<std::uint64_t>(std::nearbyint(scaled));
    AppendNumber(out, whole / unit);
    if (decimals > 0) {
        out += '.';
        AppendPadded(out, whole % unit, static_cast<std::size_t>(decimals), '0');
    }
    return true;
}

void AppendDuration(std::string& out, double seconds) {
    const bool micro = seconds < 0.001;
    const bool milli = !micro && seconds < 1;
    const char* unit = micro ? " us" : milli ? " ms" : " s";
    const double value = micro ? seconds * 1e6 : milli ? seconds * 1e3 : seconds;
    const int decimals = micro ? 0 : milli ? 1 : 2;
    // AppendFixed adds nothing when it answers false, so the fallback writes the whole number
    // without leaving a partial one before it.
    if (!AppendFixed(out, value, decimals)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        out += text;
    }
    out.append(unit, micro || milli ? 3 : 2);
}

// The line's word for what the step came to: a step without a result, or whose function was never
// called, is an abort to the counts.
const char* StepWordOf(EStepOutcome outcome) {
    switch (outcome) {
    case EStepOutcome::ePassed:
    case EStepOutcome::eSkipped:
        return "PASS";
    case EStepOutcome::eWarning:
        return "WARN";
    case EStepOutcome::eFailed:
        return "FAIL";
    case EStepOutcome::eNotCalledInValidation:
        return "NOT CALLED"; // a pass to the counts, but no call was made
    default:
        return "ABORT";
    }
}

} // namespace

const char* CCompactView::StepWord(EStepOutcome outcome) { return StepWordOf(outcome); }


// ELines::None only silences the pane's errors. Flush still collects them, because the first one
// may become the reason of a remembered failure.
CCompactView::CCompactView(const CSettings& settings, Describe describe, Write write)
    : m_Settings(settings), m_Describe(std::move(describe)), m_Write(std::move(write)),
      m_ShowPaneErrors(settings.lines != ELines::None) {}

std::string CCompactView::Duration(double seconds) {
    std::string text;
    AppendDuration(text, seconds);
    return text;
}

std::string CCompactView::EndLine(const char* word, std::uint64_t tests, std::uint64_t passed,
                                  std::uint64_t warned, std::uint64_t failed, std::uint64_t aborted,
                                  bool validation, double seconds, const std::string& besides) {
    return std::string("ztsuite: ") + word + ": " + std::to_string(tests) + " tests run, " +
           std::to_string(passed) + " passed, " + std::to_string(warned) + " with warnings, " +
           std::to_string(failed) + " failed, " + std::to_string(aborted) + " aborted" + besides +
           (validation ? " (validation run)" : "") + " in " + Duration(seconds) + "\n";
}

std::string CCompactView::Besides(std::uint64_t skipped, std::uint64_t notCalled, std::uint64_t failedActions,
                                  std::uint64_t runErrors) {
    std::string text;
    const auto add = [&](std::uint64_t n, const char* one, const char* many) {
        if (n != 0)
            text += ", " + std::to_string(n) + (n == 1 ? one : many);
    };
    add(skipped, " skipped", " skipped");
    add(notCalled, " not called", " not called");
    // What failed outside the tests (an action, a stage, the init group, a cancel), which the counts do
    // not show.
    add(failedActions, " failed action", " failed actions");
    add(runErrors, " run error", " run errors");
    return text;
}

CCompactView::CNodeShape& CCompactView::Shape(const CNodeInfo& node) {
    const auto [at, added] = m_Shapes.try_emplace(&node);
    CNodeShape& shape = at->second;
    if (!added)
        return shape;
    shape.path = VisibleText(m_Describe(node)); // a label may hold control characters
    shape.actual = node.GetAttribute(L"type") != L"Action";
    for (const CNodeInfo* up = node.ParentNode(); up; up = up->ParentNode()) {
        const auto* group = dynamic_cast<const CGroupNodeInfo*>(up);
        if (group && !group->GetAttribute(L"iterator").empty())
            shape.loops.push_back({group, Narrow(group->GetAttribute(L"iterator")) + "="});
    }
    std::reverse(shape.loops.begin(), shape.loops.end()); // outermost first
    if (const auto* function = dynamic_cast<const CFunctionNodeInfo*>(&node)) {
        const std::vector<CNodeInfo>& parameters = function->GetParameters();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const CNodeInfo& parameter = parameters[i];
            const CString& name = parameter.Known(CNodeInfo::EKnown::Type);
            EValue type;
            if (name == L"PVOID")
                type = EValue::Pointer;
            else if (name == L"BOOL")
                type = EValue::Bool;
            else if (name == L"BYTE")
                type = EValue::Byte;
            else if (name == L"SHORT")
                type = EValue::Short;
            else if (name == L"LONG")
                type = EValue::Long;
            else if (name == L"LONGLONG")
                type = EValue::Longlong;
            else
                continue; // the dispatcher passes nothing for it either
            shape.parameters.push_back({i, type, parameter.Known(CNodeInfo::EKnown::Passed) == L"byVal",
                                        (shape.parameters.empty() ? "(" : ", ") +
                                            Narrow(parameter.Known(CNodeInfo::EKnown::Name)) + "="});
        }
    }
    return shape;
}

// Reads the loop counters at the moment of the call, so it must run while the step's iteration is
// current. Two loops give a form such as "path [i=2 j=0]".
void CCompactView::AppendWhere(std::string& out, const CNodeShape& shape) const {
    out += shape.path;
    for (std::size_t i = 0; i < shape.loops.size(); ++i) {
        if (i == 0)
            out.append(" [", 2);
        else
            out += ' ';
        out += shape.loops[i].second;
        AppendNumber(out, static_cast<std::int32_t>(shape.loops[i].first->GetCurrent()));
    }
    if (!shape.loops.empty())
        out += ']';
}

// The call's arguments as its record keeps them (a by-reference one as the value its variable held
// before the call, or null), in the parameters' order: text is made only for a line that is shown.
void CCompactView::AppendArguments(std::string& out, const CNodeShape& shape, const CStepArguments& arguments) {
    const std::size_t count = std::min(arguments.Count(), shape.parameters.size());
    for (std::size_t i = 0; i < count; ++i) {
        const CParameterShape& parameter = shape.parameters[i];
        out += parameter.label;
        if (arguments.IsNull(i)) {
            out += "&null";
            continue;
        }
        if (!parameter.byValue)
            out += '&';
        AppendValue(out, parameter.type, arguments.Before(i));
    }
    out += ')';
}

void CCompactView::OnLibraryLoaded(const std::string& path) {
    // Which file was loaded depends on the folders searched (LD_LIBRARY_PATH for a bare name): said first,
    // so that nobody reads results of a stale copy. -q keeps to failures and the end.
    if (m_Settings.lines == ELines::Every)
        m_Write("Test library: " + path + "\n");
}

void CCompactView::OnPaneItem(const COutputEntry& entry) {
    const CHARFORMAT2A& format = entry.format.m_Format;
    // The colour field means something only when the mask says it was set.
    if (!entry.hasText || !(format.dwMask & CFM_COLOR) || format.crTextColor != kErrorRed)
        return;
    std::lock_guard lock(m_PendingLock);
    m_PendingErrors.push_back(Narrow(entry.text));
    // Raised under the lock, after the entry is in, so that Flush cannot clear it between the two
    // steps.
    m_AnyPending.store(true, std::memory_order_release);
}

void CCompactView::Catch() {
    Flush();
}

void CCompactView::Flush() {
    if (!m_AnyPending.load(std::memory_order_acquire))
        return;
    std::vector<std::string> errors;
    {
        std::lock_guard lock(m_PendingLock);
        errors.swap(m_PendingErrors);
        m_AnyPending.store(false, std::memory_order_relaxed);
    }
    std::string out;
    for (const std::string& error : errors) {
        for (const std::string& line : SplitLines(VisibleText(error))) {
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

void CCompactView::OnNotice(const std::string& text) {
    // With -v the pane shows it in its place; otherwise it is a line of its own, in every mode, since a
    // reading the author did not mean can decide the verdict.
    if (m_Settings.lines == ELines::None)
        return;
    Flush();
    m_Write(m_Settings.colour ? "\x1b[33m" + text + "\x1b[0m\n" : text + "\n");
}

void CCompactView::OnFunctionStarted(CNodeInfo& node) {
    Flush();
    if (m_Settings.live) {
        // Described only when the step runs long, on the area's thread: the shape does not change and
        // the loops around the step keep their values until it ends.
        const CNodeShape* shape = &Shape(node);
        m_Settings.live->Begin(0, [this, shape] {
            std::string where;
            AppendWhere(where, *shape);
            return where;
        });
    }
    m_AwaitingLine.reset(); // what the pane says from here on belongs to the next step
    m_LastResult = nullptr;
    m_ShownMessages.clear();
}

// The step's measurements after its path: "  vout=3.305 V [3.25, 3.35], iout=0.5 A <= 1", one outside
// its limits marked; a step that measured more than a line holds shows the first few and counts the rest.
void CCompactView::AppendMeasurements(std::string& line, const CStepRecord& record) const {
    constexpr std::size_t kShown = 4;
    const std::vector<CMeasurement> all = StepMeasurements(record);
    std::size_t outsideHidden = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool outside = all[i].verdict == EVerdict::eFailed;
        if (i >= kShown) {
            outsideHidden += outside ? 1 : 0;
            continue;
        }
        line += i == 0 ? "  " : ", ";
        if (outside && m_Settings.colour)
            line += "\x1b[1;31m";
        line += MeasurementLine(all[i]);
        if (outside)
            line += " (outside)";
        if (outside && m_Settings.colour)
            line += "\x1b[0m";
    }
    if (all.size() > kShown) {
        line += ", ... " + std::to_string(all.size() - kShown) + " more";
        if (outsideHidden > 0)
            line += " (" + std::to_string(outsideHidden) + " outside)";
    }
}

void CCompactView::OnStepResult(CNodeInfo& node, const CStepRecord& record) {
    if (m_Settings.live)
        m_Settings.live->End(0); // its result line takes the place of its running line
    const char* word = StepWordOf(record.outcome);
    const bool bad = word[0] == 'A' || word[0] == 'F';
    const CNodeShape& shape = Shape(node);
    const bool actual = shape.actual;

    m_LastResult = &node;
    if (actual) {
        ++m_Done;
        if (m_Settings.total && m_Done > *m_Settings.total)
            m_Settings.total.reset(); // the run went past the plan (a library wrote an iterator)
    }
    const bool show = m_Settings.lines == ELines::Every      ? true
                      : m_Settings.lines == ELines::Failures ? bad
                                                             : false;
    const bool timed = actual && m_Settings.slowest > 0;
    // A step retried (--retries) has an "attempts" fact; one that passed on a later attempt is listed
    // in the recap apart from the failures.
    const std::string* attempts = nullptr;
    if (!record.facts.empty())
        for (const auto& fact : record.facts)
            if (fact.first == "attempts")
                attempts = &fact.second;
    if (attempts != nullptr && !bad) {
        std::string where;
        AppendWhere(where, shape);
        m_PassedOnRetry.push_back({word, std::move(where), "attempt " + *attempts});
    }
    if (!show && !bad && !timed)
        return; // the common step of a quiet run costs no path
    const double seconds = record.seconds;
    if (bad || timed) {
        std::string where;
        AppendWhere(where, shape);
        if (bad)
            Remember(word, where, FirstLine(record.firstError));
        if (timed)
            Time(seconds, where);
    }
    if (!show)
        return;
    std::string& line = m_Line;
    line.clear();
    if (actual) {
        const std::size_t width = m_Settings.total ? Digits(*m_Settings.total) : 3;
        line += '[';
        AppendPadded(line, m_Done, width, ' ');
        if (m_Settings.total) {
            line += '/';
            AppendNumber(line, *m_Settings.total);
        }
        line.append("] ", 2);
    } else {
        // An action counts nothing: its word stands under the others' words.
        line.append(m_Settings.total ? Digits(*m_Settings.total) * 2 + 4 : 6, ' ');
    }
    if (m_Settings.colour)
        line += word[0] == 'P' ? "\x1b[1;32m" : word[0] == 'W' || word[0] == 'N' ? "\x1b[1;33m" : "\x1b[1;31m";
    const std::size_t wordAt = line.size();
    line += word;
    if (line.size() - wordAt < 5)
        line.append(5 - (line.size() - wordAt), ' ');
    if (m_Settings.colour)
        line += "\x1b[0m";
    line += ' ';
    AppendWhere(line, shape);
    if (record.arguments.Count() != 0) {
        line += ' ';
        AppendArguments(line, shape, record.arguments);
    }
    if (!record.facts.empty())
        AppendMeasurements(line, record);
    line.append("  ", 2);
    AppendDuration(line, seconds);
    line += '\n';
    if (bad) {
        // As the pane shows them: control characters and bytes that are no UTF-8 as escapes.
        const std::vector<std::string> messages = SplitLines(VisibleText(record.messages));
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

void CCompactView::OnStepNotRecorded(CNodeInfo& node, const std::string& line) {
    Flush();
    const CNodeShape& shape = Shape(node);
    // A step whose result was told already was counted then; one that never ran is counted now.
    if (shape.actual && m_LastResult != &node)
        ++m_Done;
    m_LastResult = nullptr;
    std::string where;
    AppendWhere(where, shape);
    Remember("ABORT", where, FirstLine(line));
    if (m_Settings.lines == ELines::None)
        return; // the pane shows the line itself
    std::string text;
    if (m_Settings.colour)
        text += "\x1b[1;31m";
    text += "ABORT";
    if (m_Settings.colour)
        text += "\x1b[0m";
    text += ' ' + where + "\n      " + FirstLine(line) + "\n";
    m_Write(text);
}

void CCompactView::OnUpdate(bool) {
    Flush();
}

void CCompactView::OnRunFinished(const std::string&) {
    if (m_Settings.live)
        m_Settings.live->End(0);
    Flush();
}

void CCompactView::Remember(const char* word, const std::string& path, const std::string& firstLine) {
    m_Failures.push_back({word, path, firstLine});
    // An index stays right when m_Failures grows and moves its elements; a pointer would not.
    if (firstLine.empty())
        m_AwaitingLine = m_Failures.size() - 1;
}

// Keeps m_Slowest sorted, longest first, and no longer than the setting. The setting must be above
// 0, as OnNodeResult checks, or back() would be called on an empty list. With a limit of 2 and
// times 5 and 3, a 4 goes between them and the 3 drops out.
void CCompactView::Time(double seconds, const std::string& line) {
    if (m_Slowest.size() == m_Settings.slowest && seconds <= m_Slowest.back().seconds)
        return;
    // The strict comparison puts an equal time behind the earlier one, so ties keep the order of
    // the run.
    const auto at = std::find_if(m_Slowest.begin(), m_Slowest.end(),
                                 [&](const CTimed& t) { return t.seconds < seconds; });
    m_Slowest.insert(at, {seconds, line});
    if (m_Slowest.size() > m_Settings.slowest)
        m_Slowest.pop_back();
}

std::string CCompactView::Recap(const std::vector<std::pair<std::string, std::string>>& runErrors) const {
    std::string text;
    if (!m_Failures.empty() || !runErrors.empty()) {
        text += "\nFailed or aborted (" + std::to_string(m_Failures.size() + runErrors.size()) + "):\n";
        for (const CFailure& f : m_Failures) {
            std::string word = f.word;
            word.resize(5, ' ');
            text += "  " + word + " " + f.path + (f.firstLine.empty() ? "" : ": " + f.firstLine) + "\n";
        }
        for (const auto& [name, error] : runErrors) {
            const std::string line = FirstLine(error);
            text += "  ERROR " + VisibleText(name) + (line.empty() ? "" : ": " + line) + "\n";
        }
    }
    if (!m_PassedOnRetry.empty()) {
        text += "\nPassed on a retry (" + std::to_string(m_PassedOnRetry.size()) + "):\n";
        for (const CFailure& f : m_PassedOnRetry) {
            std::string word = f.word;
            word.resize(5, ' ');
            text += "  " + word + " " + f.path + ": " + f.firstLine + "\n";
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
