// report.html: one self-contained page, its fixed part (ReportPage.html, compiled in) around the run's
// head, its failures and aborts, and one row of data per test, which the page's script draws as a tree.
#include "reports/HtmlReport.h"

#include "platform/File.h"
#include "reports/ReportPage.h"
#include "reports/ReportText.h"

#include <algorithm>
#include <ios>
#include <memory>

using namespace std::string_view_literals;

namespace {

// The page's fixed part, cut where the title and the run's own part go: the tree drawn in the colours
// the tree control gives an unselected, enabled, checked item (groups pale yellow, passed tests green,
// failed ones red, actions light blue), the failures and aborts first, and a filter over names, groups
// and messages.
struct CPagePieces {
    std::string_view head, style, script;
};

CPagePieces Cut(std::string_view page) {
    constexpr std::string_view title = "<!--ztsuite:title-->", body = "<!--ztsuite:body-->\n";
    const auto atTitle = page.find(title);
    const auto atBody = page.find(body, atTitle);
    if (atTitle == std::string_view::npos || atBody == std::string_view::npos)
        throw std::ios_base::failure("the report page lacks its title or body marker");
    return {page.substr(0, atTitle), page.substr(atTitle + title.size(), atBody - atTitle - title.size()),
            page.substr(atBody + body.size())};
}

const CPagePieces& PagePieces() {
    static const CPagePieces pieces = Cut(ReportPage());
    return pieces;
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
                     const std::string& message) {
    if (kind == ECase::eFailure || kind == ECase::eAbort || kind == ECase::eNoResult) {
        if (m_Problems.size() < kMaxProblems)
            m_Problems.push_back({place.classname, name, message, r.messages, r.outputFrom, r.outputTo});
        else
            ++m_MoreProblems;
    }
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
    m_Rows.Write(m_Row);
}

void CHtmlParts::Write(const CRunFacts& facts, const std::string& title, const std::string& path,
                       const std::string& output) {
    platform::CReplacingFile file(path);
    const EOutcome outcome = facts.Outcome();
    const char* outcomeClass = OutcomeExitStatus(outcome) == 0 ? "o-pass"
                               : outcome == EOutcome::eFailed || outcome == EOutcome::eAborted ? "o-fail"
                                                                                               : "o-other";
    const CPagePieces page = PagePieces();
    std::string out = std::string(page.head) + HtmlText(title) + std::string(page.style);
    out += "<h1>" + HtmlText(title) + "</h1>\n<p><span class=\"outcome " + outcomeClass + "\" id=\"outcome\">" +
           OutcomeWord(outcome) + "</span> " + std::to_string(facts.testCount) + " tests run: " +
           std::to_string(facts.passed) + " passed, " + std::to_string(facts.warned) + " with warnings, " +
           std::to_string(facts.failed) + " failed, " + std::to_string(facts.aborted) + " aborted, " +
           std::to_string(facts.skipped) + " skipped; " + Seconds6(facts.WallSeconds()) + " s from " +
           IsoTime(facts.startMicros) + " UTC</p>\n<table class=\"props\">\n";
    for (const auto& [name, value] : facts.properties)
        if (name != "suite" && name != "suiteFile")
            out += "<tr><td>" + HtmlText(name) + "</td><td>" + HtmlText(value) + "</td></tr>\n";
    if (facts.Interrupted())
        out += "<tr><td>interrupted</td><td>true</td></tr>\n";
    out += "</table>\n<h2>Failures and aborts</h2>\n<div id=\"problems\">\n";
    for (const auto& [id, entry] : facts.runErrors)
        out += "<div class=\"problem run-error\"><div>" + HtmlText(entry.first) + "</div><div class=\"msg\">" +
               HtmlText(entry.second) + "</div></div>\n";
    for (const CProblem& problem : m_Problems) {
        out += "<div class=\"problem\"><div><span class=\"g\">" + HtmlText(problem.classname) + "</span> " +
               HtmlText(problem.name) + "</div><div class=\"msg\">" + HtmlText(problem.message) + "</div>\n";
        const std::string pane = PaneText(output, problem.outputFrom, problem.outputTo);
        if (!pane.empty())
            out += "<pre class=\"pane\">" + HtmlText(pane) + "</pre>\n";
        if (!problem.messages.empty())
            out += "<pre class=\"log\">" + HtmlText(problem.messages) + "</pre>\n";
        out += "</div>\n";
        if (out.size() > 65536) {
            file.Write(out);
            out.clear();
        }
    }
    if (m_MoreProblems != 0)
        out += "<p>" + std::to_string(m_MoreProblems) + " more: filter the tests below by \"failed\".</p>\n";
    if (m_Problems.empty() && facts.runErrors.empty())
        out += "<p>None.</p>\n";
    out += "</div>\n<h2>Tests</h2>\n<input id=\"filter\" type=\"search\" placeholder=\"Filter by name, group or "
           "message\" autocomplete=\"off\"> <span id=\"shown\"></span>\n<div id=\"tree\"></div>\n"
           "<script type=\"application/json\" id=\"zt-data\">{\"tests\":[";
    file.Write(out);
    m_Rows.ReadBack([&](std::string_view piece) { file.Write(piece); });
    std::string groups = "],\"groups\":[";
    for (std::size_t i = 0; i < m_Groups.size(); ++i) {
        if (i)
            groups += ',';
        AppendJsonString(groups, m_Groups[i]);
    }
    file.Write(groups + "]}</script>\n");
    file.Write(page.script);
    file.Commit();
}

std::string CHtmlParts::PaneText(const std::string& output, std::uint64_t from, std::uint64_t to) {
    if (output.empty() || (to <= from && from == 0))
        return {};
    std::unique_ptr<platform::CInputFile> pane;
    try {
        pane = std::make_unique<platform::CInputFile>(output);
    } catch (const std::ios_base::failure&) {
        return {}; // a run without a transcript still gets its page
    }
    const std::uint64_t start = from > kPaneBefore ? from - kPaneBefore : 0;
    const std::uint64_t stop = std::min<std::uint64_t>(std::max(to, from), from + kPaneAfter);
    std::string text(static_cast<std::size_t>(stop - start), '\0');
    pane->Seek(start);
    std::size_t got = 0;
    while (got < text.size()) {
        const std::size_t n = pane->Read(text.data() + got, text.size() - got);
        if (n == 0)
            break;
        got += n;
    }
    text.resize(got);
    if (start > 0) {
        const auto line = text.find('\n');
        text.erase(0, line == std::string::npos ? 0 : line + 1);
    }
    while (!text.empty() && text.front() == '\n')
        text.erase(0, 1);
    return text;
}
