// report.xml: the run in the JUnit XML form CI systems read, its test cases streamed into a scratch file
// as the steps arrive and its head, which counts them, written in front of them at the end.
#include "reports/JUnitReport.h"

#include "reports/ReportText.h"
#include "services/Measurement.h"
#include "services/RunReporter.h"

#include <map>
#include <memory>

using namespace std::string_view_literals;

namespace {

// Properties in a fixed order first, as a reader lists them; the rest by name.
const char* const kPropertyOrder[] = {"outcome", "interrupted", "runType", "validation", "product",
                                      "serial", "operator", "station", "revision", "revisionDate",
                                      "iniFiles", "library"};
bool HiddenProperty(const std::string& name) {
    // The suite's name is the report's name, the host its attribute; the suite file's path would
    // differ from machine to machine.
    // Notices are the suite's standard error, earlier results their test cases'; the --junit paths are
    // this machine's.
    return name == "suite" || name == "suiteFile" || name == "hostname" || CRunReporter::IsNoticeProperty(name) ||
           IsEarlierResultsProperty(name) || name == kJUnitPathsProperty;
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

// A test's earlier results that did not pass, as the elements JUnit readers know: beside a test that
// passes now they make it flaky (flakyFailure, flakyError for an abort), beside one that does not they
// are its reruns (rerunFailure, rerunError). Every way a test gets earlier results (a rerun of a run, the
// attempts before a retry) is written here.
void AppendEarlierResults(std::string& out, const std::vector<CEarlierResult>& earlier, bool passesNow) {
    for (const CEarlierResult& result : earlier) {
        const char* element = passesNow ? (result.abort ? "flakyError" : "flakyFailure")
                                        : (result.abort ? "rerunError" : "rerunFailure");
        out += "      <";
        out += element;
        out += result.abort ? " type=\"abort\" message=\"" : " type=\"failure\" message=\"";
        AppendXmlEscaped(out, result.message, true);
        out += "\"/>\n";
    }
}

// One line per measurement of the step ("measured: vout=3.305 V [3.25, 3.35] passed"), and the ones
// outside their limits joined by "; ".
void MeasurementLines(const std::vector<CAttemptMeasurement>& measured, std::string& lines, std::string& outside) {
    for (const CAttemptMeasurement& am : measured) {
        if (!am.last)
            continue; // an earlier attempt's: only the last attempt counts
        const CMeasurement& m = am.m;
        const std::string line = MeasurementLine(m);
        lines += "measured: " + line;
        if (m.verdict != EVerdict::eNone)
            lines += std::string(" ") + VerdictWord(m.verdict);
        lines += '\n';
        if (m.verdict == EVerdict::eFailed)
            outside += (outside.empty() ? "" : "; ") + line;
    }
}

} // namespace

void CJUnitParts::Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
                      std::string& message, const std::vector<CEarlierResult>& earlier,
                      const std::vector<CAttemptMeasurement>& measured) {
    m_Out.clear();
    m_Out += "    <testcase name=\""sv;
    AppendXmlEscaped(m_Out, name, true);
    m_Out += place.xmlAfterName;
    m_Out += place.seconds;
    message.clear();
    std::string lines, outside;
    if (!measured.empty())
        MeasurementLines(measured, lines, outside);
    if (kind == ECase::ePass && r.messages.empty() && earlier.empty() && lines.empty()) {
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
    case ECase::eNotCalled:
        message = "not called in a validation run";
        outcome("      <skipped message=\""sv);
        break;
    case ECase::eFailure:
        message = r.firstError.empty() ? "Failed with " + status() : r.firstError;
        // The measurements that failed the step, when its first error is something else.
        if (!outside.empty() && message.rfind("Measurement ", 0) != 0)
            message += "; outside their limits: " + outside;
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
    const bool passesNow = kind == ECase::ePass || kind == ECase::eWarning;
    // A flaky test is a pass to a reader, so it says so in what a reader shows of a pass, its output,
    // which comes first: a reader that knows no flaky element takes the first element for the outcome.
    const bool flaky = passesNow && !earlier.empty();
    if (flaky)
        for (const CEarlierResult& result : earlier)
            extraLine += "FLAKY: " + result.message + "\n";
    if (kind != ECase::eSkipped && !flaky)
        AppendEarlierResults(m_Out, earlier, passesNow);
    if (!r.messages.empty() || !extraLine.empty() || !lines.empty()) {
        m_Out += "      <system-out>"sv;
        AppendXmlEscaped(m_Out, extraLine, false);
        AppendXmlEscaped(m_Out, r.messages, false);
        AppendXmlEscaped(m_Out, lines, false);
        m_Out += "</system-out>\n"sv;
    }
    if (flaky)
        AppendEarlierResults(m_Out, earlier, true);
    m_Out += "    </testcase>\n"sv;
    m_Cases.Write(m_Out);
}

void CJUnitParts::Write(const CRunFacts& facts, const std::string& title, const CRunReportPaths& paths) {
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
    // What `merge` and the results database tell runs apart by; a run log older than identities has none.
    if (!facts.RunId().empty())
        properties["runId"] = facts.RunId();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + XmlAttr(suiteName) + "\"" + counts + time + ">\n";
    out += "  <testsuite name=\"" + XmlAttr(suiteName) + "\"" + counts + " skipped=\"" +
           std::to_string(facts.skipped + facts.notCalled) + "\"" + time + " timestamp=\"" + IsoTime(facts.startMicros) +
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
    // The run's own errors and what it read leniently, as the suite's standard error: one line each,
    // an error's name and its text, then each notice as the run named it.
    std::string errors;
    const std::vector<std::string> notices = facts.Notices();
    if (!facts.runErrors.empty() || !notices.empty()) {
        errors = "    <system-err>";
        for (const auto& [id, entry] : facts.runErrors)
            AppendXmlEscaped(errors, entry.first + ": " + entry.second + "\n", false);
        for (const std::string& notice : notices)
            AppendXmlEscaped(errors, notice + "\n", false);
        errors += "</system-err>\n";
    }
    for (auto& file : files) {
        file->Write(errors + "  </testsuite>\n</testsuites>\n");
        file->Commit();
    }
}
