// The reports of a run, read back from its run log: a first pass gathers the run's identity, its end,
// the counts and the outcome; a second streams one test case per step into the JUnit report, so that
// memory stays flat in the number of tests. Also the join of several JUnit reports into one.
#include "services/RunReport.h"

#include "platform/File.h"
#include "services/RunReportNames.h"
#include "platform/Utf.h"
#include "services/TestSuiteLog.h"
#include "ztsuite/TestStatus.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

using namespace std::string_view_literals;

namespace {

enum class ECase { ePass, eWarning, eFailure, eAbort, eNoResult, eSkipped };

ECase Classify(const CTestLogRecord& r) {
    if (!r.skipReason.empty())
        return ECase::eSkipped;
    if ((r.status & TS_ABORTED) || r.aborts)
        return ECase::eAbort;
    if ((r.status & TS_FAILED) || r.failures)
        return ECase::eFailure;
    if ((r.status & TS_WARNING) || r.warnings)
        return ECase::eWarning;
    if (r.status & (TS_PASSED | TS_PASSED_ALT))
        return ECase::ePass;
    return ECase::eNoResult;
}

// The report's test cases are the actual tests; the engine's own entries and the actions that failed
// are the run's errors, listed apart.
bool InReport(const CTestLogRecord& r, ECase) {
    return r.actual;
}

// "YYYY-MM-DDTHH:MM:SS" in UTC.
std::string IsoTime(std::int64_t unixMicros) {
    using namespace std::chrono;
    const sys_seconds when{duration_cast<seconds>(microseconds(unixMicros))};
    const sys_days day = floor<days>(when);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{when - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Seconds with microsecond resolution, never negative.
void AppendDuration(std::string& out, double seconds) {
    AppendSeconds6(out, seconds < 0 ? 0.0 : seconds);
}

std::string Seconds6(double seconds) {
    std::string text;
    AppendDuration(text, seconds);
    return text;
}

template <typename T> void AppendNumber(std::string& out, T value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string StatusHex(std::uint32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

bool AllowedInXml(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point at i, with a carriage return (and the line feed after it) read as one line feed:
// the reports' texts end their lines with "\n" whatever the logs hold.
char32_t NextFoldingLineEnds(std::string_view text, std::size_t& i) {
    char32_t cp = DecodeUtf8(text, i);
    if (cp == '\r') {
        if (i < text.size() && text[i] == '\n')
            ++i;
        cp = '\n';
    }
    return cp;
}

// Printable ASCII that the XML escaper (kPlainInXml) or the JSON one (kPlainInJson) copies as it is.
constexpr unsigned char kPlainInXml = 1, kPlainInJson = 2;
constexpr auto kPlainChars = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0x20; c < 0x7F; ++c) {
        if (c != '&' && c != '<' && c != '>' && c != '"')
            table[c] |= kPlainInXml;
        if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\\')
            table[c] |= kPlainInJson;
    }
    return table;
}();

// "00" to "99", two characters each.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Appends the characters from i on that the escaper copies as they are (kind: kPlainInXml or
// kPlainInJson) and moves i past them; false when there is none.
bool AppendPlainRun(std::string& out, std::string_view text, std::size_t& i, unsigned char kind) {
    std::size_t plain = i;
    while (plain < text.size() && (kPlainChars[static_cast<unsigned char>(text[plain])] & kind) != 0)
        ++plain;
    if (plain == i)
        return false;
    out.append(text.data() + i, plain - i);
    i = plain;
    return true;
}

// Any bytes become well-formed XML text or attribute content: invalid UTF-8 and characters XML 1.0
// forbids become U+FFFD. Line breaks from dialogs ("\r\n", a lone "\r") become "\n": readers show a
// carriage return as a stray character. In attributes, tab and line breaks are written as references,
// since a parser would otherwise turn them into blanks.
void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII other than the markup characters is most of any report: taken as one piece.
        if (AppendPlainRun(out, text, i, kPlainInXml))
            continue;
        char32_t cp = NextFoldingLineEnds(text, i);
        if (!AllowedInXml(cp))
            cp = 0xFFFD;
        switch (cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            AppendUtf8(out, cp);
        }
    }
}

std::string XmlAttr(std::string_view text) {
    std::string out;
    AppendXmlEscaped(out, text, true);
    return out;
}

// One line of the summary: valid UTF-8, no control characters, so a name cannot forge further lines.
std::string SummaryText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

// The first "WARNING: " line of a test's messages, without the tag; empty when there is none.
std::string FirstWarning(std::string_view messages) {
    for (std::size_t at = 0; at < messages.size();) {
        const std::size_t end = std::min(messages.find('\n', at), messages.size());
        const std::string_view line = messages.substr(at, end - at);
        if (line.rfind("WARNING: ", 0) == 0)
            return std::string(line.substr(9));
        at = end + 1;
    }
    return {};
}

// Hands on the latest record of each step of one run, in run order. The records of one test log
// follow one another, skips of later steps aside (a log reopened after a skip, to record a cancel), so
// the skips after a log wait until it is known that no record supersedes it.
class CLatestRecords : public CRunLogVisitor {
public:
    void OnRun(std::uint64_t offset, std::int64_t start) override {
        m_HasPending = false;
        m_Skips.clear();
        OnNewRun(offset, start);
    }
    void OnRecord(const CTestLogRecord& record) override {
        if (!record.skipReason.empty()) {
            if (m_HasPending)
                m_Skips.push_back(record);
            else
                OnLatest(record);
            return;
        }
        if (m_HasPending && m_Pending.id == record.id) {
            m_Pending = record;
            return;
        }
        Flush();
        // Assigned, not built: the strings keep their capacity from one step to the next.
        m_Pending = record;
        m_HasPending = true;
    }
    // After the last record.
    void Flush() {
        if (m_HasPending)
            OnLatest(m_Pending);
        m_HasPending = false;
        for (const CTestLogRecord& skip : m_Skips)
            OnLatest(skip);
        m_Skips.clear();
    }

protected:
    virtual void OnNewRun(std::uint64_t, std::int64_t) {}
    virtual void OnLatest(const CTestLogRecord& record) = 0;

private:
    CTestLogRecord m_Pending;
    bool m_HasPending = false;
    std::vector<CTestLogRecord> m_Skips;
};

// What the run was, how it ended, and its counts, from its properties, its end and the latest record
// of each step.
class CRunFacts {
public:
    std::uint64_t runOffset = 0;
    std::int64_t startMicros = 0, lastMicros = 0;
    std::map<std::string, std::string> properties;
    std::optional<CRunLogEnd> end;
    // Over the actual tests, each once, as the suite log counts them.
    std::uint32_t testCount = 0, passed = 0, warned = 0, failed = 0, aborted = 0, noResult = 0;
    // Over the report's test cases.
    std::uint32_t cases = 0, caseFailures = 0, caseErrors = 0, skipped = 0;
    bool anyFailureOrAbort = false, anyWarning = false;
    // The engine's entries and actions that failed or aborted, by id: name and first error.
    std::map<std::uint64_t, std::pair<std::string, std::string>> runErrors;

    void Reset(std::uint64_t offset, std::int64_t start) {
        *this = CRunFacts();
        runOffset = offset;
        startMicros = lastMicros = start;
    }

    std::string Title() const {
        if (auto it = properties.find("suite"); it != properties.end() && !it->second.empty())
            return it->second;
        // Without a name of its own the suite goes by its file's, never by a path of this machine.
        if (auto it = properties.find("suiteFile"); it != properties.end() && !it->second.empty()) {
            std::string name = it->second.substr(it->second.find_last_of('/') + 1);
            if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0)
                name.resize(dot);
            return name;
        }
        return "suite";
    }
    std::string Property(const std::string& name) const {
        auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    }
    bool Interrupted() const { return !end.has_value(); }
    EOutcome Outcome() const {
        if (Interrupted())
            return EOutcome::eAborted;
        return DecideOutcome(end->runStage != 1, end->abortedByUser || end->cancelRequested,
                             !anyFailureOrAbort && !end->abortedByUser, anyWarning, testCount);
    }
    double WallSeconds() const {
        const std::int64_t stop = end ? end->endUnixMicros : lastMicros;
        return stop > startMicros ? static_cast<double>(stop - startMicros) / 1e6 : 0.0;
    }

    void Add(const CTestLogRecord& r) {
        const ECase kind = Classify(r);
        lastMicros = std::max(lastMicros, r.startUnixMicros + static_cast<std::int64_t>(r.seconds * 1e6));
        if (kind == ECase::eSkipped) {
            ++cases;
            ++skipped;
            return;
        }
        if (kind == ECase::eFailure || kind == ECase::eAbort) {
            anyFailureOrAbort = true;
            if (!r.actual)
                runErrors[r.id] = {r.name, r.firstError};
        }
        if (kind == ECase::eWarning || r.warnings || (r.status & TS_WARNING))
            anyWarning = true;
        if (r.actual) {
            ++testCount;
            switch (kind) {
            case ECase::ePass:
                ++passed;
                break;
            case ECase::eWarning:
                ++warned;
                break;
            case ECase::eFailure:
                ++failed;
                break;
            case ECase::eAbort:
                ++aborted;
                break;
            default:
                ++noResult;
            }
        }
        if (InReport(r, kind)) {
            ++cases;
            if (kind == ECase::eFailure)
                ++caseFailures;
            else if (kind == ECase::eAbort || kind == ECase::eNoResult)
                ++caseErrors;
        }
    }
};

// JSON string content that is also safe inside a <script> element: "<" never appears, so neither
// "</script>" nor "<!--" can end or bend it; invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII that needs no escape, taken as one piece.
        if (AppendPlainRun(out, text, i, kPlainInJson))
            continue;
        char32_t cp = NextFoldingLineEnds(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(cp));
                out += escaped;
            } else {
                AppendUtf8(out, cp);
            }
        }
    }
    out += '"';
}

std::string HtmlText(std::string_view text) {
    std::string out;
    AppendXmlEscaped(out, text, false);
    return out;
}

// The page's fixed part: the tree drawn in the colours the tree control gives an unselected, enabled,
// checked item (groups pale yellow, passed tests green, failed ones red, actions light blue), the
// failures and aborts first, and a filter over names, groups and messages.
constexpr const char* kHtmlHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";

constexpr const char* kHtmlStyle = R"(</title>
<style>
body{font:14px/1.4 system-ui,sans-serif;margin:1em 2em;color:#222}
h1{font-size:1.4em;margin:.2em 0}h2{font-size:1.1em;margin:1.2em 0 .4em}
.outcome{display:inline-block;padding:.1em .6em;border-radius:3px;font-weight:bold}
.o-pass{background:#00BF00;color:#1F1F1F}.o-fail{background:#BF0000;color:#DFDFDF}.o-other{background:#FFFFBF;color:#5F5F5F}
table.props{border-collapse:collapse;margin:.5em 0}table.props td{padding:.1em .8em .1em 0;vertical-align:top}
.problem{border-left:4px solid #BF0000;margin:.5em 0;padding:.2em .6em;background:#fafafa}
.problem .msg{font-weight:bold}
pre{white-space:pre-wrap;margin:.3em 0;font:12px/1.35 ui-monospace,monospace;background:#f3f3f3;padding:.3em}
#filter{width:30em;max-width:100%;padding:.3em;margin:.5em 0}
details{margin-left:1.2em}summary{cursor:pointer}
.g{background:#FFFFBF;color:#5F5F5F;padding:0 .3em}
.t{margin-left:2.4em;padding:0 .3em;display:block;width:fit-content}
.k0,.k1{background:#00BF00;color:#1F1F1F}.k2,.k3,.k4{background:#BF0000;color:#DFDFDF}
.k5{background:#FFFFBF;color:#000}.a{background:#7FBFCF;color:#3F3F3F}
.n{font-size:.9em;color:#555;margin-left:.6em}.t .n{color:inherit}
</style></head><body>
)";

constexpr const char* kHtmlScript = R"(<script>
(function () {
  var data = JSON.parse(document.getElementById('zt-data').textContent);
  var words = ['passed', 'warning', 'failed', 'aborted', 'no result', 'skipped'];
  function esc(s) {
    return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  function secs(s) { return s < 1 ? (s * 1000).toFixed(3) + ' ms' : s.toFixed(3) + ' s'; }
  // The group tree, from the paths; every test under the node of its path. Only the groups are drawn
  // at once: a group's tests are drawn when it opens, so that a page of many tests opens at once.
  var all = [];
  function makeNode(name, up) {
    var node = {name: name, kids: [], byName: {}, tests: [], count: [0, 0, 0, 0, 0, 0], seconds: 0, up: up,
                index: all.length, hits: 0};
    all.push(node);
    return node;
  }
  var root = makeNode('', null);
  var nodes = data.groups.map(function (path) {
    var node = root;
    (path === '' ? [] : path.split('/')).forEach(function (part) {
      if (!node.byName[part]) {
        node.byName[part] = makeNode(part, node);
        node.kids.push(node.byName[part]);
      }
      node = node.byName[part];
    });
    return node;
  });
  data.tests.forEach(function (t, i) {
    var node = nodes[t[0]];
    node.tests.push(i);
    for (var n = node; n; n = n.up) { n.count[t[2]]++; n.seconds += t[3]; }
  });
  function counts(c) {
    var parts = [];
    for (var k = 0; k < 6; k++) if (c[k]) parts.push(c[k] + ' ' + words[k]);
    return parts.join(', ');
  }
  var html = [];
  function draw(node) {
    node.kids.forEach(function (kid) {
      html.push('<details data-n="', kid.index, '"><summary><span class="g">', esc(kid.name),
                '</span><span class="n">', counts(kid.count), ' · ', secs(kid.seconds),
                '</span><span class="n hits"></span></summary>');
      draw(kid);
      html.push('<div class="rows"></div></details>');
    });
  }
  draw(root);
  var tree = document.getElementById('tree');
  tree.innerHTML = html.join('');
  var groups = tree.getElementsByTagName('details');
  var query = '', match = null, haystack = null;
  function rowsOf(node) {
    var out = [];
    node.tests.forEach(function (i) {
      if (match && !match[i]) return;
      var t = data.tests[i];
      out.push('<span class="t k', t[2], t[6] ? '' : ' a', '" id="t', i, '" title="', esc(t[4]), '">', esc(t[1]),
               '<span class="n">', words[t[2]], ' · ', secs(t[3]), '</span></span>');
    });
    return out.join('');
  }
  function fill(details) {
    var box = details.lastElementChild;
    box.innerHTML = details.open ? rowsOf(all[+details.dataset.n]) : '';
  }
  tree.addEventListener('toggle', function (e) { fill(e.target); }, true);
  // Many matches stay in their closed groups, which say how many they hold: opening them all would
  // draw every test.
  var openAtMost = 2000;
  var pending = 0;
  function apply() {
    pending = 0;
    query = document.getElementById('filter').value.trim().toLowerCase();
    if (!haystack)
      haystack = data.tests.map(function (t) { return (data.groups[t[0]] + '\n' + t[1] + '\n' + t[4]).toLowerCase(); });
    all.forEach(function (n) { n.hits = 0; });
    var shown = 0;
    match = null;
    if (query !== '') {
      match = new Uint8Array(data.tests.length);
      for (var i = 0; i < haystack.length; i++) {
        if (haystack[i].indexOf(query) < 0) continue;
        match[i] = 1;
        shown++;
        for (var n = nodes[data.tests[i][0]]; n; n = n.up) n.hits++;
      }
    }
    for (var g = 0; g < groups.length; g++) {
      var node = all[+groups[g].dataset.n];
      groups[g].hidden = query !== '' && node.hits === 0;
      groups[g].firstElementChild.lastElementChild.textContent = query === '' ? '' : ' · ' + node.hits + ' shown';
      var open = query === '' ? groups[g].open : node.hits > 0 && shown <= openAtMost;
      if (open !== groups[g].open) groups[g].open = open; // the toggle event draws its tests
      else fill(groups[g]);
    }
    document.getElementById('shown').textContent = query === '' ? '' : shown + ' of ' + data.tests.length + ' shown';
  }
  document.getElementById('filter').addEventListener('input', function () {
    if (!pending) pending = requestAnimationFrame(apply);
  });
  document.body.setAttribute('data-ready', '1');
})();
</script>
</body></html>
)";

// Where a test case stands, as the reports write it: the same for every step of a group path, so made
// once for a run of steps under one path.
struct CCasePlace {
    std::string path;
    std::string classname;     // the suite's name, then the path
    std::string xmlAfterName;  // what a test case's element holds from its name to its time
    std::string jsonGroup;     // what a row of the page begins with: the index of the path
    std::size_t group = 0;     // the page's index of the path
    std::string seconds;       // the step's duration, as both reports write it
};

// The page's parts as the steps arrive: each test's row of data, and the failures and aborts, which the
// page shows first. The rows wait in a scratch file, so that the page of a long run is never held whole.
class CHtmlParts {
public:
    explicit CHtmlParts(const std::string& folder) : m_Rows(folder) {}

    // The index of the group path in the page's list of groups, added when new.
    std::size_t Group(const std::string& path) {
        auto group = m_GroupIndex.find(std::string_view(path));
        if (group == m_GroupIndex.end()) {
            // Held once: the index looks at the list's copy, which a deque never moves.
            m_Groups.push_back(path);
            group = m_GroupIndex.emplace(std::string_view(m_Groups.back()), m_Groups.size() - 1).first;
        }
        return group->second;
    }

    void Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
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

    // The page, complete under path or not at all; output: the run's transcript (may be missing).
    void Write(const CRunFacts& facts, const std::string& title, const std::string& path, const std::string& output) {
        platform::CReplacingFile file(path);
        const EOutcome outcome = facts.Outcome();
        const char* outcomeClass = OutcomeExitStatus(outcome) == 0 ? "o-pass"
                                   : outcome == EOutcome::eFailed || outcome == EOutcome::eAborted ? "o-fail"
                                                                                                   : "o-other";
        std::string out = kHtmlHead + HtmlText(title) + kHtmlStyle;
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
        file.Write(kHtmlScript);
        file.Commit();
    }

private:
    struct CProblem {
        std::string classname, name, message, messages;
        std::uint64_t outputFrom, outputTo;
    };

    // The pane's text from a little before a step started (from a line start) to its end, as the
    // transcript has it; empty without a transcript.
    static std::string PaneText(const std::string& output, std::uint64_t from, std::uint64_t to) {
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

    static constexpr std::size_t kMaxProblems = 1000;
    static constexpr std::uint64_t kPaneBefore = 2048, kPaneAfter = 16384;
    platform::CScratchFile m_Rows;
    std::string m_Row;
    std::vector<CProblem> m_Problems;
    std::size_t m_MoreProblems = 0;
    std::deque<std::string> m_Groups;
    std::unordered_map<std::string_view, std::size_t> m_GroupIndex;
    std::size_t m_Count = 0;
};

// Properties in a fixed order first, as a reader lists them; the rest by name.
const char* const kPropertyOrder[] = {"outcome", "interrupted", "runType", "validation", "product",
                                      "revision", "revisionDate", "iniFiles", "library"};
bool HiddenProperty(const std::string& name) {
    // The suite's name is the report's name, the host its attribute; the suite file's path would
    // differ from machine to machine.
    return name == "suite" || name == "suiteFile" || name == "hostname";
}

// The JUnit report's test cases as the steps arrive, in a scratch file; the head, which counts them,
// is written in front of them at the end.
class CJUnitParts {
public:
    explicit CJUnitParts(const std::string& folder) : m_Cases(folder) {}

    // message: what the failure, error or skip says; for a warning, the warning.
    void Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
             std::string& message) {
        m_Out.clear();
        m_Out += "    <testcase name=\""sv;
        AppendXmlEscaped(m_Out, name, true);
        m_Out += place.xmlAfterName;
        m_Out += place.seconds;
        message.clear();
        if (kind == ECase::ePass && r.messages.empty()) {
            m_Out += "\">\n    </testcase>\n"sv;
            m_Cases.Write(m_Out);
            return;
        }
        m_Out += "\">\n"sv;
        auto status = [&] { return "status " + StatusHex(r.status); };
        // The outcome's element, carrying message; opening ends just before the message's text.
        auto outcome = [&](std::string_view opening) {
            m_Out += opening;
            AppendXmlEscaped(m_Out, message, true);
            m_Out += "\"/>\n"sv;
        };
        std::string extraLine;
        switch (kind) {
        case ECase::eSkipped:
            message = r.skipReason;
            outcome("      <skipped message=\""sv);
            break;
        case ECase::eFailure:
            message = r.firstError.empty() ? "Failed with " + status() : r.firstError;
            outcome("      <failure type=\"failure\" message=\""sv);
            break;
        case ECase::eAbort:
            message = r.firstError.empty() ? "Aborted with " + status() : r.firstError;
            outcome("      <error type=\"abort\" message=\""sv);
            break;
        case ECase::eNoResult:
            message = "No pass, warning, failure or abort recorded (" + status() + ")";
            m_Out += "      <error type=\"no-result\" message=\"" + message + "\"/>\n";
            break;
        case ECase::eWarning:
            // A pass to a reader, so the word must be in what it shows of a pass: the output.
            message = FirstWarning(r.messages);
            if (message.empty()) {
                message = "passed with a warning (" + status() + ")";
                extraLine = "WARNING: " + message + "\n";
            }
            break;
        case ECase::ePass:
            break;
        }
        if (!r.messages.empty() || !extraLine.empty()) {
            m_Out += "      <system-out>"sv;
            AppendXmlEscaped(m_Out, extraLine, false);
            AppendXmlEscaped(m_Out, r.messages, false);
            m_Out += "</system-out>\n"sv;
        }
        m_Out += "    </testcase>\n"sv;
        m_Cases.Write(m_Out);
    }

    void Write(const CRunFacts& facts, const std::string& title, const CRunReportPaths& paths) {
        std::vector<std::unique_ptr<platform::CReplacingFile>> files;
        files.push_back(std::make_unique<platform::CReplacingFile>(paths.xml));
        for (const std::string& path : paths.moreXml) {
            if (const auto slash = path.find_last_of('/'); slash != std::string::npos && slash > 0)
                platform::CreateFolders(path.substr(0, slash));
            files.push_back(std::make_unique<platform::CReplacingFile>(path));
        }
        const std::string suiteName = title + (facts.end ? facts.end->reportNamePart : std::string());
        const std::string counts = " tests=\"" + std::to_string(facts.cases) + "\" failures=\"" +
                                   std::to_string(facts.caseFailures) + "\" errors=\"" +
                                   std::to_string(facts.caseErrors) + "\"";
        const std::string time = " time=\"" + Seconds6(facts.WallSeconds()) + "\"";
        std::string hostname = facts.Property("hostname");
        if (hostname.empty())
            hostname = "localhost";

        std::map<std::string, std::string> properties = facts.properties;
        properties["outcome"] = OutcomeWord(facts.Outcome());
        properties["interrupted"] = facts.Interrupted() ? "true" : "false";
        properties["abortedByUser"] = facts.end && facts.end->abortedByUser ? "true" : "false";
        properties["cancelRequested"] = facts.end && facts.end->cancelRequested ? "true" : "false";
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out += "<testsuites name=\"" + XmlAttr(suiteName) + "\"" + counts + time + ">\n";
        out += "  <testsuite name=\"" + XmlAttr(suiteName) + "\"" + counts + " skipped=\"" +
               std::to_string(facts.skipped) + "\"" + time + " timestamp=\"" + IsoTime(facts.startMicros) +
               "\" hostname=\"" + XmlAttr(hostname) + "\">\n";
        out += "    <properties>\n";
        auto property = [&](const std::string& name, const std::string& value) {
            out += "      <property name=\"" + XmlAttr(name) + "\" value=\"" + XmlAttr(value) + "\"/>\n";
        };
        for (const char* name : kPropertyOrder) {
            if (auto it = properties.find(name); it != properties.end()) {
                property(it->first, it->second);
                properties.erase(it);
            }
        }
        for (const auto& [name, value] : properties)
            if (!HiddenProperty(name))
                property(name, value);
        out += "    </properties>\n";
        for (auto& file : files)
            file->Write(out);
        m_Cases.ReadBack([&](std::string_view piece) {
            for (auto& file : files)
                file->Write(piece);
        });
        // The run's own errors, as the suite's standard error: one line each, its name and its text.
        std::string errors;
        if (!facts.runErrors.empty()) {
            errors = "    <system-err>";
            for (const auto& [id, entry] : facts.runErrors)
                AppendXmlEscaped(errors, entry.first + ": " + entry.second + "\n", false);
            errors += "</system-err>\n";
        }
        for (auto& file : files) {
            file->Write(errors + "  </testsuite>\n</testsuites>\n");
            file->Commit();
        }
    }

private:
    platform::CScratchFile m_Cases;
    std::string m_Out;
};

void WriteSummary(const CRunFacts& facts, const std::string& title, const std::string& path) {
    std::string out;
    out += "Suite: " + SummaryText(title) + "\n";
    out += "Report name: " + SummaryText(title + (facts.end ? facts.end->reportNamePart : std::string())) + "\n";
    out += "Revision: " + SummaryText(facts.Property("revision")) + "\n";
    out += "Revision date: " + SummaryText(facts.Property("revisionDate")) + "\n";
    out += "Tests run: " + std::to_string(facts.testCount) + "\n";
    out += "Passed: " + std::to_string(facts.passed) + "\n";
    out += "Passed with warnings: " + std::to_string(facts.warned) + "\n";
    out += "Failed: " + std::to_string(facts.failed) + "\n";
    out += "Aborted: " + std::to_string(facts.aborted) + "\n";
    out += "Without result: " + std::to_string(facts.noResult) + "\n";
    out += "Skipped (condition false): " + std::to_string(facts.skipped) + "\n";
    out += std::string("Aborted by user: ") + (facts.end && facts.end->abortedByUser ? "yes" : "no") + "\n";
    // What went wrong outside the tests, which the counts above do not show.
    if (!facts.runErrors.empty()) {
        out += "Run errors: " + std::to_string(facts.runErrors.size()) + "\n";
        for (const auto& [id, entry] : facts.runErrors)
            out += "  " + SummaryText(entry.first) + ": " + SummaryText(entry.second) + "\n";
    }
    if (facts.Interrupted())
        out += "Interrupted: yes (the run log ends before the run did)\n";
    out += std::string("Result: ") + OutcomeWord(facts.Outcome()) + "\n";
    platform::WriteFileReplacing(path, out);
}

} // namespace

// Everything the builder holds: the facts, and the report parts its steps went into.
struct CRunReportBuilder::CImpl : CLatestRecords {
    std::string folder;
    std::string fixedTitle;
    CRunFacts facts;
    std::optional<std::string> title; // the one the first case was named under
    std::unique_ptr<CJUnitParts> xml;
    std::unique_ptr<CHtmlParts> html;
    CUniqueNames names;
    bool broken = false;
    CCasePlace place;
    bool placeKnown = false;
    std::string name, message; // reused from one step to the next

    void Start(std::uint64_t offset, std::int64_t start) {
        facts.Reset(offset, start);
        title.reset();
        names = CUniqueNames();
        placeKnown = false;
        try {
            xml = std::make_unique<CJUnitParts>(folder);
            html = std::make_unique<CHtmlParts>(folder);
            broken = false;
        } catch (const std::ios_base::failure&) {
            broken = true;
        }
    }
    std::string Title() const { return fixedTitle.empty() ? facts.Title() : fixedTitle; }

protected:
    void OnNewRun(std::uint64_t offset, std::int64_t start) override { Start(offset, start); }
    void OnLatest(const CTestLogRecord& r) override {
        facts.Add(r);
        const ECase kind = Classify(r);
        if (broken || !InReport(r, kind))
            return;
        if (!title)
            title = Title();
        if (!placeKnown || place.path != r.path) {
            place.path = r.path;
            // Assigned in place: in a deep suite nearly every step stands in a group of its own.
            place.classname.assign(*title);
            if (!r.path.empty()) {
                place.classname += '/';
                place.classname += r.path;
            }
            place.xmlAfterName = "\" classname=\"";
            AppendXmlEscaped(place.xmlAfterName, place.classname, true);
            place.xmlAfterName += "\" time=\"";
            place.group = html->Group(r.path);
            place.jsonGroup = "[";
            AppendNumber(place.jsonGroup, place.group);
            place.jsonGroup += ',';
            placeKnown = true;
        }
        place.seconds.clear();
        AppendDuration(place.seconds, r.seconds);
        name = r.name;
        if (!r.pass.empty()) {
            name += " ["sv;
            name += r.pass;
            name += ']';
        }
        names.Take(place.classname, name);
        try {
            xml->Add(r, kind, place, name, message);
            html->Add(r, kind, place, name, message);
        } catch (const std::ios_base::failure&) {
            broken = true; // the reports are then read back from the run log
        }
    }
};

CRunReportBuilder::CRunReportBuilder(const std::string& scratchFolder, std::string title)
    : m(std::make_unique<CImpl>()) {
    m->folder = scratchFolder;
    m->fixedTitle = std::move(title);
    m->Start(0, 0);
}
CRunReportBuilder::~CRunReportBuilder() = default;

void CRunReportBuilder::OnRun(std::uint64_t offset, std::int64_t startUnixMicros) {
    m->OnRun(offset, startUnixMicros);
}
void CRunReportBuilder::OnRecord(const CTestLogRecord& record) {
    m->OnRecord(record);
}
void CRunReportBuilder::OnProperty(const std::string& name, const std::string& value) {
    m->facts.properties[name] = value;
}
void CRunReportBuilder::OnEnd(const CRunLogEnd& end) {
    m->facts.end = end;
}

std::string CRunReportBuilder::Title() const {
    return m->Title();
}

bool CRunReportBuilder::Usable() {
    m->Flush();
    return !m->broken && (!m->title || *m->title == m->Title());
}

EOutcome CRunReportBuilder::Outcome() {
    m->Flush();
    return m->facts.Outcome();
}

void CRunReportBuilder::Write(const CRunReportPaths& paths) {
    m->Flush();
    if (!Usable())
        throw std::ios_base::failure("the report parts cannot be used");
    if (!paths.xml.empty())
        m->xml->Write(m->facts, m->Title(), paths);
    if (!paths.html.empty())
        m->html->Write(m->facts, m->Title(), paths.html, paths.output);
    if (!paths.summary.empty())
        WriteSummary(m->facts, m->Title(), paths.summary);
}

void AppendSeconds6(std::string& out, double seconds) {
    // Nearly every duration lies far enough from a tie to round to a whole microsecond here without
    // doubt: below 2^39 microseconds the product is off by less than 2^-14, so an offset up to 0.4999
    // cannot hide one. Any other value takes the general way.
    const double micros = seconds * 1e6;
    if (!std::signbit(seconds) && micros < 549755813888.0) {
        const auto n = static_cast<std::uint64_t>(micros + 0.5);
        if (std::fabs(micros - static_cast<double>(n)) <= 0.4999) {
            char text[32];
            char* end = std::to_chars(text, text + 20, n / 1000000).ptr;
            *end++ = '.';
            const auto fraction = static_cast<std::uint32_t>(n % 1000000);
            std::memcpy(end, kDigitPairs.data() + 2 * (fraction / 10000), 2);
            std::memcpy(end + 2, kDigitPairs.data() + 2 * (fraction / 100 % 100), 2);
            std::memcpy(end + 4, kDigitPairs.data() + 2 * (fraction % 100), 2);
            out.append(text, end + 6);
            return;
        }
    }
    char text[400]; // the longest double in fixed notation with six decimals fits
    out.append(text, std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6).ptr);
}

double Seconds6Value(double seconds) {
    const double micros = seconds * 1e6;
    if (!std::signbit(seconds) && micros < 549755813888.0) {
        const auto whole = static_cast<double>(static_cast<std::uint64_t>(micros + 0.5));
        // The nearest double to n / 10^6, as reading the six decimals gives it.
        if (std::fabs(micros - whole) <= 0.4999)
            return whole / 1e6;
    }
    std::string text;
    AppendSeconds6(text, seconds);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return value;
}

const char* OutcomeWord(EOutcome outcome) {
    switch (outcome) {
    case EOutcome::eDidNotExecute:
        return "Did not execute";
    case EOutcome::eCancelled:
        return "Cancelled";
    case EOutcome::ePassed:
        return "Passed";
    case EOutcome::ePassedWithWarnings:
        return "Passed with warnings";
    case EOutcome::eFailed:
        return "Failed";
    case EOutcome::eAborted:
        return "Aborted";
    }
    return "Aborted";
}

EOutcome DecideOutcome(bool executed, bool cancelled, bool passed, bool warnings, std::uint32_t tests) {
    if (!executed)
        return EOutcome::eDidNotExecute;
    if (cancelled)
        return EOutcome::eCancelled;
    if (passed)
        return warnings ? EOutcome::ePassedWithWarnings : EOutcome::ePassed;
    return tests > 0 ? EOutcome::eFailed : EOutcome::eAborted;
}

EOutcome WriteRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths) {
    const std::string folder = runLog.substr(0, runLog.find_last_of('/') + 1);
    CRunReportBuilder builder(folder.empty() ? std::string(".") : folder);
    CTestSuiteLog::ReadRunLog(runLog, offset, builder);
    if (builder.Usable()) {
        builder.Write(paths);
        return builder.Outcome();
    }
    // The suite was named only after its first steps: read again under its final name.
    CRunReportBuilder again(folder.empty() ? std::string(".") : folder, builder.Title());
    CTestSuiteLog::ReadRunLog(runLog, offset, again);
    again.Write(paths);
    return again.Outcome();
}

namespace {

// Takes libxml2's string and frees it; empty for null.
std::string Taken(xmlChar* value) {
    if (value == nullptr)
        return {};
    std::string text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return text;
}

std::string Prop(xmlNode* node, const char* name) {
    return Taken(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool HasProp(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string Content(xmlNode* node) {
    return Taken(xmlNodeGetContent(node));
}

bool Named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

double Number(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

struct CDocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The init and exit entries of a shard: every shard runs its suite's init and exit groups.
bool StageEntry(const std::string& classname) {
    for (std::string_view stage : {"/InitGroup", "/ExitGroup"})
        if (classname.size() >= stage.size() && classname.compare(classname.size() - stage.size(), stage.size(), stage) == 0)
            return true;
    return false;
}

} // namespace

void MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports) {
    std::string cases, properties, name, timestamp, hostname;
    std::uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double seconds = 0;
    CUniqueNames names;
    for (std::size_t shard = 1; shard <= reports.size(); ++shard) {
        const std::string& file = reports[shard - 1];
        std::unique_ptr<xmlDoc, CDocDeleter> doc(
            xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
        if (!doc)
            throw std::runtime_error(file + ": not a well-formed XML file");
        xmlNode* root = xmlDocGetRootElement(doc.get());
        std::vector<xmlNode*> suites;
        if (root != nullptr && Named(root, "testsuite"))
            suites.push_back(root);
        else if (root != nullptr && Named(root, "testsuites"))
            for (xmlNode* child = root->children; child; child = child->next)
                if (Named(child, "testsuite"))
                    suites.push_back(child);
        if (suites.empty())
            throw std::runtime_error(file + ": not a JUnit report (no testsuite element)");
        const std::string tag = "shard " + std::to_string(shard);
        for (xmlNode* suite : suites) {
            if (name.empty())
                name = Prop(suite, "name");
            if (timestamp.empty() || (HasProp(suite, "timestamp") && Prop(suite, "timestamp") < timestamp))
                timestamp = Prop(suite, "timestamp");
            if (hostname.empty())
                hostname = Prop(suite, "hostname");
            seconds += Number(Prop(suite, "time"));
            properties += "      <property name=\"" + XmlAttr(tag + ".hostname") + "\" value=\"" +
                          XmlAttr(Prop(suite, "hostname")) + "\"/>\n";
            for (xmlNode* child = suite->children; child; child = child->next) {
                if (Named(child, "properties")) {
                    for (xmlNode* p = child->children; p; p = p->next)
                        if (Named(p, "property"))
                            properties += "      <property name=\"" + XmlAttr(tag + "." + Prop(p, "name")) +
                                          "\" value=\"" + XmlAttr(Prop(p, "value")) + "\"/>\n";
                    continue;
                }
                if (!Named(child, "testcase"))
                    continue;
                std::string classname = Prop(child, "classname");
                if (StageEntry(classname))
                    classname += " [" + tag + "]";
                std::string caseName = Prop(child, "name");
                names.Take(classname, caseName);
                ++tests;
                cases += "    <testcase name=\"" + XmlAttr(caseName) + "\" classname=\"" + XmlAttr(classname) +
                         "\"";
                if (HasProp(child, "time"))
                    cases += " time=\"" + XmlAttr(Prop(child, "time")) + "\"";
                cases += ">\n";
                for (xmlNode* part = child->children; part; part = part->next) {
                    if (part->type != XML_ELEMENT_NODE)
                        continue;
                    const std::string element = reinterpret_cast<const char*>(part->name);
                    if (element == "failure")
                        ++failures;
                    else if (element == "error")
                        ++errors;
                    else if (element == "skipped")
                        ++skipped;
                    else if (element != "system-out" && element != "system-err")
                        continue;
                    cases += "      <" + element;
                    for (const char* attribute : {"type", "message"})
                        if (HasProp(part, attribute))
                            cases += std::string(" ") + attribute + "=\"" + XmlAttr(Prop(part, attribute)) + "\"";
                    const std::string text = Content(part);
                    if (text.empty()) {
                        cases += "/>\n";
                    } else {
                        cases += ">";
                        AppendXmlEscaped(cases, text, false);
                        cases += "</" + element + ">\n";
                    }
                }
                cases += "    </testcase>\n";
            }
        }
    }
    const std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(errors) + "\"";
    const std::string time = " time=\"" + Seconds6(seconds) + "\"";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text += "<testsuites name=\"" + XmlAttr(name) + "\"" + counts + time + ">\n";
    text += "  <testsuite name=\"" + XmlAttr(name) + "\"" + counts + " skipped=\"" + std::to_string(skipped) + "\"" +
            time;
    if (!timestamp.empty())
        text += " timestamp=\"" + XmlAttr(timestamp) + "\"";
    if (!hostname.empty())
        text += " hostname=\"" + XmlAttr(hostname) + "\"";
    text += ">\n    <properties>\n      <property name=\"shards\" value=\"" + std::to_string(reports.size()) +
            "\"/>\n" + properties + "    </properties>\n" + cases + "  </testsuite>\n</testsuites>\n";
    platform::WriteFileReplacing(out, text);
}
