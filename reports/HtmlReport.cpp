// report.html: one self-contained page, its fixed part (ReportPage.html, compiled in) around the run's
// head, its own errors, and one row of data per test with the test's own output, from which the page's
// script draws the failures and the tree.
#include "reports/HtmlReport.h"

#include "platform/File.h"
#include "reports/ReportPage.h"
#include "reports/ReportText.h"
#include "services/Measurement.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ios>
#include <iterator>
#include <map>
#include <memory>

using namespace std::string_view_literals;

namespace {

// The page's fixed part, cut where the run's own parts go: the title, the head (the outcome and the
// run's facts), the run's own errors at the top of the failures, and the data the script draws from.
constexpr std::string_view kMarkers[] = {"<!--ztsuite:title-->", "<!--ztsuite:head-->\n",
                                         "<!--ztsuite:problems-->\n", "<!--ztsuite:data-->\n"};
constexpr std::size_t kPieces = std::size(kMarkers) + 1;
using CPagePieces = std::array<std::string_view, kPieces>;

CPagePieces Cut(std::string_view page) {
    CPagePieces pieces;
    std::size_t from = 0;
    for (std::size_t i = 0; i < std::size(kMarkers); ++i) {
        const auto at = page.find(kMarkers[i], from);
        if (at == std::string_view::npos)
            throw std::ios_base::failure("the report page lacks its marker " + std::string(kMarkers[i]));
        pieces[i] = page.substr(from, at - from);
        from = at + kMarkers[i].size();
    }
    pieces[kPieces - 1] = page.substr(from);
    return pieces;
}

const CPagePieces& PagePieces() {
    static const CPagePieces pieces = Cut(ReportPage());
    return pieces;
}

// A row without output of its own (a step skipped by its condition).
constexpr std::uint64_t kNoOutput = ~std::uint64_t{0};
// What a row shows of its output at most; the rest is in output.txt.
constexpr std::uint64_t kOutputShown = 16384;

// The transcript read through a window: the rows ask for their pieces in run order, so a read of the
// file serves the many rows a window holds, where a seek and a read per row would cost two system calls
// a step.
// Only the first `size` bytes of the file are the run's: the page is the same whether it is written as
// the run ends or rebuilt later from a transcript that has grown since.
class CTranscriptWindow {
public:
    CTranscriptWindow(platform::CInputFile* transcript, std::uint64_t size) : m_File(transcript), m_Size(size) {}
    bool Open() const { return m_File != nullptr; }

    // Copies the file's bytes from `from` into `out`, at most `size`; fewer at the file's end.
    std::size_t Copy(std::uint64_t from, char* out, std::size_t size) {
        if (from >= m_Size)
            return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_Size - from));
        std::size_t got = 0;
        while (got < size) {
            const std::uint64_t at = from + got;
            if ((at < m_Start || at >= m_Start + m_Window.size()) && !Fill(at))
                break;
            const auto offset = static_cast<std::size_t>(at - m_Start);
            const std::size_t n = std::min(size - got, m_Window.size() - offset);
            std::memcpy(out + got, m_Window.data() + offset, n);
            got += n;
        }
        return got;
    }

private:
    static constexpr std::size_t kWindow = 256 * 1024;

    bool Fill(std::uint64_t at) {
        m_Window.resize(kWindow);
        m_File->Seek(at);
        std::size_t got = 0;
        while (got < kWindow) {
            const std::size_t n = m_File->Read(m_Window.data() + got, kWindow - got);
            if (n == 0)
                break;
            got += n;
        }
        m_Window.resize(got);
        m_Start = at;
        return got != 0;
    }

    platform::CInputFile* m_File;
    std::uint64_t m_Size;
    std::string m_Window;
    std::uint64_t m_Start = 0;
};

// The transcript's text from `from` to `to` (kToEnd: its end), at most kOutputShown bytes of it, cut at
// a character.
constexpr std::uint64_t kToEnd = kNoOutput - 1;
std::string OutputText(CTranscriptWindow& transcript, std::uint64_t from, std::uint64_t to) {
    if (!transcript.Open() || to <= from)
        return {};
    // One byte more than is shown tells whether there is more.
    std::string text(static_cast<std::size_t>(std::min(to - from, kOutputShown + 1)), '\0');
    text.resize(transcript.Copy(from, text.data(), text.size()));
    if (text.size() <= kOutputShown)
        return text;
    text.resize(kOutputShown);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();
    text += to == kToEnd ? "\n... more in output.txt"
                         : "\n... " + std::to_string(to - from - text.size()) + " more bytes in output.txt";
    return text;
}

void AppendMeasurementList(std::string& row, const std::vector<const CMeasurement*>& all) {
    row += '[';
    for (std::size_t i = 0; i < all.size(); ++i) {
        const CMeasurement& m = *all[i];
        row += i == 0 ? "[" : ",[";
        AppendJsonString(row, m.name);
        row += ',';
        AppendJsonString(row, ValueText(m));
        row += ',';
        AppendJsonString(row, m.unit);
        row += ',';
        AppendJsonString(row, ComparisonWord(m.comparison));
        row += ',';
        const bool text = m.comparison == EComparison::eEqual || m.comparison == EComparison::ePattern;
        AppendJsonString(row, text ? m.expected : LowText(m));
        row += ',';
        AppendJsonString(row, text ? std::string() : HighText(m));
        row += ',';
        AppendJsonString(row, VerdictWord(m.verdict));
        row += ']';
    }
    row += ']';
}

// A step that measured or was tried again: its row goes on with the step's name and loop pass apart
// (the page draws a measurement of a loop per pass), its measurements, each [name, value, unit,
// comparison, low, high, verdict] with the numbers as text ("nan", "inf" are no JSON numbers), and for
// a retried step its earlier attempts, each [attempt, its messages, its measurements].
void AppendStepFacts(std::string& row, const CTestLogRecord& r, const std::vector<CAttemptMeasurement>& measured) {
    std::vector<const CMeasurement*> last;
    std::map<std::uint32_t, std::pair<std::string, std::vector<const CMeasurement*>>> earlier;
    for (const CAttemptMeasurement& am : measured) {
        if (am.last)
            last.push_back(&am.m);
        else
            earlier[am.attempt].second.push_back(&am.m);
    }
    constexpr std::string_view attemptFact = "attempt."; // an earlier attempt's messages
    for (const auto& [name, value] : r.facts) {
        if (name.size() <= attemptFact.size() || name.compare(0, attemptFact.size(), attemptFact) != 0)
            continue;
        std::uint32_t attempt = 0;
        const char* end = name.data() + name.size();
        if (std::from_chars(name.data() + attemptFact.size(), end, attempt).ptr == end)
            earlier[attempt].first = value;
    }
    if (last.empty() && earlier.empty())
        return;
    row.pop_back(); // the row's "]"
    row += ',';
    AppendJsonString(row, r.name);
    row += ',';
    AppendJsonString(row, r.pass);
    row += ',';
    AppendMeasurementList(row, last);
    if (!earlier.empty()) {
        row += ",[";
        bool first = true;
        for (const auto& [attempt, what] : earlier) {
            row += first ? "[" : ",[";
            first = false;
            row += std::to_string(attempt);
            row += ',';
            AppendJsonString(row, what.first);
            row += ',';
            AppendMeasurementList(row, what.second);
            row += ']';
        }
        row += ']';
    }
    row += ']';
}

} // namespace

std::size_t CHtmlParts::Group(const std::string& path) {
    auto group = m_GroupIndex.find(std::string_view(path));
    if (group == m_GroupIndex.end()) {
        // Held once: the index looks at the list's copy, which a deque never moves.
        m_Groups.push_back(path);
        group = m_GroupIndex.emplace(std::string_view(m_Groups.back()), m_Groups.size() - 1).first;
    }
    return group->second;
}

void CHtmlParts::Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
                     const std::string& message, const std::vector<CAttemptMeasurement>& measured) {
    m_Row.clear();
    if (m_Count++ != 0)
        m_Row += ',';
    m_Row += place.jsonGroup;
    AppendJsonString(m_Row, name);
    const char kindText[] = {',', static_cast<char>('0' + static_cast<int>(kind)), ','};
    m_Row.append(kindText, sizeof kindText);
    m_Row += place.seconds;
    // Most steps say nothing: their texts are the empty string.
    if (message.empty() && r.messages.empty()) {
        m_Row += r.actual ? ",\"\",\"\",1]"sv : ",\"\",\"\",0]"sv;
    } else {
        m_Row += ',';
        AppendJsonString(m_Row, message);
        m_Row += ',';
        AppendJsonString(m_Row, r.messages);
        m_Row += r.actual ? ",1]"sv : ",0]"sv;
    }
    if (!r.facts.empty())
        AppendStepFacts(m_Row, r, measured);
    m_Rows.Write(m_Row);
    const std::uint64_t start = kind == ECase::eSkipped ? kNoOutput : r.outputFrom;
    char bytes[sizeof start];
    std::memcpy(bytes, &start, sizeof start);
    m_OutputStarts.Write(std::string_view(bytes, sizeof bytes));
}

void CHtmlParts::Write(const CRunFacts& facts, const std::string& title, const std::string& path,
                       const std::string& output) {
    platform::CReplacingFile file(path);
    const EOutcome outcome = facts.Outcome();
    const char* outcomeClass = OutcomeExitStatus(outcome) == 0 ? "o-pass"
                               : outcome == EOutcome::eFailed || outcome == EOutcome::eAborted ? "o-fail"
                                                                                               : "o-other";
    const CPagePieces& page = PagePieces();
    std::string out = std::string(page[0]) + HtmlText(title) + std::string(page[1]);
    out += "<h1>" + HtmlText(title) + "</h1>\n<p><span class=\"outcome " + outcomeClass + "\" id=\"outcome\">" +
           OutcomeWord(outcome) + "</span> " + std::to_string(facts.testCount) + " tests run: " +
           std::to_string(facts.passed) + " passed, " + std::to_string(facts.warned) + " with warnings, " +
           std::to_string(facts.failed) + " failed, " + std::to_string(facts.aborted) + " aborted, " +
           std::to_string(facts.skipped) + " skipped" +
               (facts.notCalled != 0 ? ", " + std::to_string(facts.notCalled) + " not called" : std::string()) + "; " + Seconds6(facts.WallSeconds()) + " s from " +
           IsoTime(facts.startMicros) + " UTC</p>\n<table class=\"props\">\n";
    for (const auto& [name, value] : facts.properties)
        if (name != "suite" && name != "suiteFile" && name != kJUnitPathsProperty)
            out += "<tr><td>" + HtmlText(name) + "</td><td>" + HtmlText(value) + "</td></tr>\n";
    if (facts.Interrupted())
        out += "<tr><td>interrupted</td><td>true</td></tr>\n";
    out += "</table>\n";
    out += page[2];
    out += page[3];
    out += "<script type=\"application/json\" id=\"zt-data\">{\"tests\":[";
    file.Write(out);
    m_Rows.ReadBack([&](std::string_view piece) { file.Write(piece); });
    std::string groups = "],\"groups\":[";
    for (std::size_t i = 0; i < m_Groups.size(); ++i) {
        if (i)
            groups += ',';
        AppendJsonString(groups, m_Groups[i]);
    }
    file.Write(groups + "],\"out\":[");
    WriteOutputs(file, output, facts.end ? facts.end->transcriptSize : CRunLogEnd::kTranscriptToEnd);
    file.Write("]}</script>\n");
    file.Write(page[4]);
    file.Commit();
}

void CHtmlParts::WriteOutputs(platform::CReplacingFile& file, const std::string& output,
                              std::uint64_t transcriptSize) {
    std::unique_ptr<platform::CInputFile> transcript;
    if (!output.empty()) {
        try {
            transcript = std::make_unique<platform::CInputFile>(output);
        } catch (const std::ios_base::failure&) {
            // a run without a transcript still gets its page, its rows without output
        }
    }
    // A row's output ends where a later row's begins: rows wait here until one begins after them.
    // Steps begin in run order, so only rows that begin at the same place wait together.
    std::deque<std::uint64_t> waiting;
    CTranscriptWindow window(transcript.get(), transcriptSize);
    std::string text;
    std::size_t written = 0;
    const auto emit = [&](std::uint64_t from, std::uint64_t to) {
        text.clear();
        if (written++ != 0)
            text += ',';
        AppendJsonString(text, from == kNoOutput ? std::string() : OutputText(window, from, to));
        file.Write(text);
    };
    const auto take = [&](std::uint64_t from) {
        if (from != kNoOutput) {
            while (!waiting.empty() && (waiting.front() == kNoOutput || waiting.front() < from)) {
                emit(waiting.front(), from);
                waiting.pop_front();
            }
        }
        waiting.push_back(from);
        while (!waiting.empty() && waiting.front() == kNoOutput) {
            emit(kNoOutput, 0);
            waiting.pop_front();
        }
    };
    char carry[sizeof(std::uint64_t)];
    std::size_t carried = 0;
    m_OutputStarts.ReadBack([&](std::string_view piece) {
        for (const char c : piece) {
            carry[carried++] = c;
            if (carried < sizeof carry)
                continue;
            std::uint64_t from;
            std::memcpy(&from, carry, sizeof from);
            carried = 0;
            take(from);
        }
    });
    // The last rows run to the transcript's end as the run's end found it.
    for (const std::uint64_t from : waiting)
        emit(from, kToEnd);
}
