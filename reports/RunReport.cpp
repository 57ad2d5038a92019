// The reports of a run, built from its run log's records as they arrive or read back from the run log
// alone: report.xml, report.html and summary.txt, each from the latest record of each step.
#include "reports/RunReport.h"

#include "reports/HtmlReport.h"
#include "reports/JUnitReport.h"
#include "reports/MeasurementsReport.h"
#include "reports/ReportText.h"
#include "reports/SummaryReport.h"
#include "reports/UniqueNames.h"
#include "services/TestSuiteLog.h"

#include <algorithm>
#include <ios>
#include <optional>
#include <string_view>

using namespace std::string_view_literals;

// Everything the builder holds: the facts, and the report parts its steps went into.
struct CRunReportBuilder::CImpl : CLatestRecords {
    std::string folder;
    std::string fixedTitle;
    CRunFacts facts;
    std::unique_ptr<CMeasurementRows> measurements;
    std::optional<std::string> title; // the one the first case was named under
    std::unique_ptr<CJUnitParts> xml;
    std::unique_ptr<CHtmlParts> html;
    CUniqueNames names;
    bool broken = false;
    CCasePlace place;
    bool placeKnown = false;
    std::string name, message; // reused from one step to the next
    std::vector<CAttemptMeasurement> measured; // the step's, decoded once for the three writers
    // Whether any test has earlier results: only then is a step's looked for.
    bool anyEarlier = false;
    // The step that began last and has no record yet; in a run cut short, the step it was cut short in.
    std::optional<CTestLogRecord> running;
    bool runningAdded = false;

    void Start(std::uint64_t offset, std::int64_t start, std::string_view runId) {
        facts.Reset(offset, start, runId);
        anyEarlier = false;
        running.reset();
        runningAdded = false;
        if (measurements)
            measurements->Reset();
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

    // After the last record: a run cut short lists the step it was cut short in as an error of the
    // run, named and placed as the step, so that every reader shows where it stopped. Not a test to
    // the counts: they hold what the run recorded.
    void Finish() {
        Flush();
        if (runningAdded || !running || !facts.Interrupted())
            return;
        runningAdded = true;
        CTestLogRecord& r = *running;
        r.actual = false;
        r.function.clear(); // not a failed action: the run's
        r.outcome = EStepOutcome::eAborted;
        r.status = TS_ABORTED;
        r.aborts = 1;
        std::string where = r.path;
        if (!r.pass.empty())
            where += (where.empty() ? "" : ", ") + r.pass;
        r.firstError = "The run was cut short while this step was running";
        if (!where.empty())
            r.firstError += " (" + where + ")";
        r.messages = "ABORT: " + r.firstError + "\n";
        r.messageStatuses = {{TS_ABORTED, static_cast<std::uint32_t>(r.messages.size())}};
        OnLatest(r);
    }

protected:
    void OnNewRun(std::uint64_t offset, std::int64_t start, std::string_view runId) override {
        Start(offset, start, runId);
    }
    void OnLatest(const CTestLogRecord& r) override {
        facts.Add(r);
        measured.clear();
        if (!r.facts.empty()) {
            measured = AllAttemptsMeasurements(r);
            measurements->Add(r, facts.RunId(), measured);
            facts.measurements = measurements->Count();
            facts.measurementsOutside = measurements->Outside();
        }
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
            xml->Add(r, kind, place, name, message,
                     anyEarlier ? EarlierResultsFromText(facts.EarlierResults(r.id)) : std::vector<CEarlierResult>(),
                     measured);
            html->Add(r, kind, place, name, message, measured);
        } catch (const std::ios_base::failure&) {
            broken = true; // the reports are then read back from the run log
        }
    }
};

CRunReportBuilder::CRunReportBuilder(const std::string& scratchFolder, std::string title)
    : m(std::make_unique<CImpl>()) {
    m->folder = scratchFolder;
    m->fixedTitle = std::move(title);
    m->measurements = std::make_unique<CMeasurementRows>(scratchFolder);
    m->Start(0, 0, {});
}
CRunReportBuilder::~CRunReportBuilder() = default;

void CRunReportBuilder::OnRun(std::uint64_t offset, std::int64_t startUnixMicros, std::string_view runId) {
    m->OnRun(offset, startUnixMicros, runId);
}
void CRunReportBuilder::OnRecord(const CTestLogRecord& record) {
    if (m->running && m->running->id == record.id)
        m->running.reset();
    m->OnRecord(record);
}
void CRunReportBuilder::OnStepStart(const CTestLogRecord& started) {
    if (!m->runningAdded)
        m->running = started;
}
void CRunReportBuilder::OnProperty(const std::string& name, const std::string& value) {
    m->facts.properties[name] = value;
    if (IsEarlierResultsProperty(name))
        m->anyEarlier = true;
}
void CRunReportBuilder::OnEnd(const CRunLogEnd& end) {
    m->facts.end = end;
}

std::string CRunReportBuilder::Title() const {
    return m->Title();
}

std::string CRunReportBuilder::RunId() const {
    return m->facts.RunId();
}

bool CRunReportBuilder::Usable() {
    m->Finish();
    return !m->broken && (!m->title || *m->title == m->Title());
}

EOutcome CRunReportBuilder::Outcome() {
    m->Finish();
    return m->facts.Outcome();
}

CRunTally CRunReportBuilder::Tally() {
    CRunTally tally;
    tally.outcome = Outcome();
    const CRunFacts& f = m->facts;
    tally.tests = f.testCount;
    tally.passed = f.passed;
    tally.warned = f.warned;
    tally.failed = f.failed;
    tally.aborted = f.aborted;
    tally.skipped = f.skipped;
    tally.notCalled = f.notCalled;
    tally.failedActions = f.failedActions;
    tally.runErrors = static_cast<std::uint32_t>(f.runErrors.size()) - f.failedActions;
    tally.validation = f.Property("validation") == "true";
    tally.seconds = f.WallSeconds();
    return tally;
}

void CRunReportBuilder::Write(const CRunReportPaths& given) {
    m->Finish();
    if (!Usable())
        throw std::ios_base::failure("the report parts cannot be used");
    // Every further place the run was asked to write report.xml to, as its run log names them.
    CRunReportPaths paths = given;
    const std::string recorded = m->facts.Property(kJUnitPathsProperty);
    for (std::size_t at = 0; !paths.xml.empty() && at < recorded.size();) {
        const std::size_t end = std::min(recorded.find('\n', at), recorded.size());
        const std::string path = recorded.substr(at, end - at);
        if (!path.empty() && std::find(paths.moreXml.begin(), paths.moreXml.end(), path) == paths.moreXml.end())
            paths.moreXml.push_back(path);
        at = end + 1;
    }
    if (!paths.xml.empty())
        m->xml->Write(m->facts, m->Title(), paths);
    if (!paths.html.empty())
        m->html->Write(m->facts, m->Title(), paths.html, paths.output);
    if (!paths.summary.empty())
        WriteSummary(m->facts, m->Title(), paths.summary);
    if (!paths.measurements.empty())
        m->measurements->Write(paths.measurements);
}

EOutcome WriteRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths) {
    return RebuildRunReports(runLog, offset, paths).outcome;
}

CRunTally RebuildRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths) {
    const std::string folder = runLog.substr(0, runLog.find_last_of('/') + 1);
    CRunReportBuilder builder(folder.empty() ? std::string(".") : folder);
    CTestSuiteLog::ReadRunLog(runLog, offset, builder);
    if (builder.Usable()) {
        builder.Write(paths);
        return builder.Tally();
    }
    // The suite was named only after its first steps: read again under its final name.
    CRunReportBuilder again(folder.empty() ? std::string(".") : folder, builder.Title());
    CTestSuiteLog::ReadRunLog(runLog, offset, again);
    again.Write(paths);
    return again.Tally();
}

namespace {

// The suite log writes its reports through these, which it cannot name itself.
const bool s_Installed = [] {
    CRunReportWriter writer;
    writer.start = [](const std::string& scratchFolder) -> std::unique_ptr<IRunReports> {
        return std::make_unique<CRunReportBuilder>(scratchFolder);
    };
    writer.fromRunLog = [](const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths) {
        WriteRunReports(runLog, offset, paths);
    };
    SetRunReportWriter(writer);
    return true;
}();

} // namespace
