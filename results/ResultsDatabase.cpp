/*
 * Turns a run folder's log into database rows, hands them to the SQLite or PostgreSQL writer, and
 * keeps a marker file in the folder while that has not succeeded. UploadRun scans the log into a
 * CRunReader, MakeRows lays the result out as table rows, and the form of the database string
 * picks the writer. MarkUpload records the outcome in the folder. SendPendingRuns later finds the
 * folders whose marker names the same database and takes them through UploadRun again, so the
 * marker is the only state carried from one attempt to the next.
 */
#include "results/ResultsDatabase.h"
#include "results/ResultsStore.h"

#include "platform/File.h"
#include "reports/ReportText.h"
#include "reports/RunFacts.h"
#include "services/Measurement.h"
#include "services/RunLog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

using EKind = CUploadResult::EKind;

// The latest record of each actual step of the run log's last run, with the run's facts.
class CRunReader : public CLatestRecords {
public:
    CRunFacts facts;
    // In the order the records arrive, which MakeRows numbers as the steps' positions.
    std::vector<CTestLogRecord> steps;

    void OnProperty(const std::string& name, const std::string& value) override { facts.properties[name] = value; }
    void OnEnd(const CRunLogEnd& end) override { facts.end = end; }

protected:
    // A log may hold several runs: each new one drops the steps gathered so far, so after the scan
    // only the last run's remain.
    void OnNewRun(std::uint64_t offset, std::int64_t start, std::string_view id) override {
        facts.Reset(offset, start, id);
        steps.clear();
    }
    // The facts see each record, but only an actual step gets a row in the steps table.
    void OnLatest(const CTestLogRecord& record) override {
        facts.Add(record);
        if (record.actual)
            steps.push_back(record);
    }
};

// The steps table's outcome is NOT NULL, so a value outside the enum also gets a text: it falls to
// the last return, as eNoResult does.
const char* StepOutcomeText(EStepOutcome outcome) {
    switch (outcome) {
    case EStepOutcome::ePassed:
        return "passed";
    case EStepOutcome::eWarning:
        return "warning";
    case EStepOutcome::eFailed:
        return "failed";
    case EStepOutcome::eAborted:
        return "aborted";
    case EStepOutcome::eNoResult:
        break;
    case EStepOutcome::eSkipped:
        return "skipped";
    case EStepOutcome::eNotCalled:
    case EStepOutcome::eNotCalledInValidation:
        return "not called";
    }
    return "no result";
}

// The number in the step's "attempts" fact. One that does not parse or is out of range is passed
// over, and a step without a usable one counts as 1, as the column takes no NULL.
std::int64_t Attempt(const CTestLogRecord& step) {
    for (const auto& [name, value] : step.facts)
        if (name == "attempts")
            try {
                return std::stoll(value);
            } catch (const std::exception&) {
            }
    return 1;
}

const char* KindWord(EMeasureKind kind) {
    switch (kind) {
    case EMeasureKind::eBool:
        return "bool";
    case EMeasureKind::eText:
        return "text";
    case EMeasureKind::eNumber:
        break;
    }
    return "number";
}

// A number's limits as the lowest and highest value allowed (NULL for no bound); a comparison of
// another kind (or none) has neither.
void Bounds(const CMeasurement& m, CField& low, CField& high) {
    if (m.kind != EMeasureKind::eNumber)
        return;
    switch (m.comparison) {
    // Both kinds of between store the same two bounds; whether the ends themselves pass is not in
    // low and high.
    case EComparison::eBetween:
    case EComparison::eBetweenExclusive:
        low = m.low;
        high = m.high;
        break;
    case EComparison::eAtLeast:
        low = m.low;
        break;
    case EComparison::eAtMost:
        high = m.high;
        break;
    // Here low holds the centre and high the tolerance: 5 and 0.2 give the bounds 4.8 and 5.2.
    case EComparison::eNear:
        low = m.low - m.high;
        high = m.low + m.high;
        break;
    default:
        break;
    }
}

// The writer's INSERT names no columns, so each index must be the column's place in the
// measurements table: 0 to 6 from schema 1, then the five that kMigrationTo2 appends, in its
// order.
std::vector<CField> MeasurementRow(const std::string& runId, std::int64_t position, const CMeasurement& m) {
    // Filled field by field: text that is empty is NULL.
    std::vector<CField> row(12);
    auto text = [&](std::size_t at, const std::string& t) {
        if (!t.empty())
            row[at] = t;
    };
    row[0] = runId;
    row[1] = position;
    row[2] = m.name;
    if (m.kind != EMeasureKind::eText)
        row[3] = m.value;
    text(4, m.unit);
    Bounds(m, row[5], row[6]);
    row[7] = std::string(KindWord(m.kind));
    // Set directly and not through the helper, so a text measurement that came out empty is stored
    // as empty text, while NULL means it was not a text measurement.
    if (m.kind == EMeasureKind::eText)
        row[8] = m.text;
    text(9, ComparisonWord(m.comparison));
    text(10, m.expected);
    text(11, VerdictWord(m.verdict));
    return row;
}

// The tables go in the order runs, run_properties, steps, measurements, so that a row is inserted
// after the one its foreign key refers to. Values within a row follow the column order of the
// CREATE TABLE statements.
CRunRows MakeRows(const CRunReader& run, const std::string& folder) {
    const CRunFacts& f = run.facts;
    CRunRows rows;
    rows.runId = f.RunId();
    // Tells a property the run never had, stored as NULL, from one it had.
    auto optional = [&](const char* name) -> CField {
        if (f.properties.count(name))
            return f.Property(name);
        return {};
    };
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The int64 conversions pick CField's whole-number alternative, where a plain int could also
    // be taken for a real. The last value is the time of this upload, not of the run.
    rows.tables.push_back(
        {"runs",
         {{rows.runId, f.Title(), optional("serial"), optional("operator"), optional("station"),
           optional("hostname"), optional("product"), optional("revision"), IsoTime(f.startMicros),
           std::int64_t{f.startMicros}, f.WallSeconds(), std::string(OutcomeWord(f.Outcome())),
           std::int64_t{f.Interrupted() ? 1 : 0}, std::int64_t(f.testCount), std::int64_t(f.passed),
           std::int64_t(f.warned), std::int64_t(f.failed), std::int64_t(f.aborted), std::int64_t(f.noResult),
           std::int64_t(f.skipped), folder, IsoTime(now)}}});
    CTableRows properties{"run_properties", {}};
    for (const auto& [name, value] : f.properties)
        properties.rows.push_back({rows.runId, name, value});
    rows.tables.push_back(std::move(properties));
    CTableRows steps{"steps", {}};
    steps.rows.reserve(run.steps.size());
    // Positions start at 1 and are part of the steps' primary key, so steps with the same path and
    // name stay apart.
    std::int64_t position = 0;
    for (const CTestLogRecord& r : run.steps)
        steps.rows.push_back({rows.runId, ++position, r.path, r.pass, r.name, r.function,
                              std::string(StepOutcomeText(r.outcome)), std::int64_t{r.status}, Attempt(r),
                              std::int64_t{r.startUnixMicros}, r.seconds, r.firstError});
    rows.tables.push_back(std::move(steps));
    CTableRows measurements{"measurements", {}};
    // Walks the same steps in the same order again, so each measurement gets the position of its
    // own step.
    position = 0;
    for (const CTestLogRecord& r : run.steps) {
        // Advances for a step without measurements too: if the second step has none, the third's
        // still carry 3.
        ++position;
        // The attempt that counts (a step names each measurement once).
        for (const CMeasurement& m : StepMeasurements(r))
            measurements.rows.push_back(MeasurementRow(rows.runId, position, m));
    }
    rows.tables.push_back(std::move(measurements));
    return rows;
}

} // namespace

std::string NewerSchemaMessage(const std::string& database, std::int64_t version) {
    return "results database " + database + " has schema version " + std::to_string(version) +
           ", newer than this ztsuite's " + std::to_string(kResultsSchemaVersion) + ": use a newer ztsuite, or another --results " +
           (IsPostgresUrl(database) ? "database" : "file");
}

std::unique_ptr<IResultsConnection> OpenResults(const std::string& database, std::chrono::milliseconds budget) {
    return IsPostgresUrl(database) ? OpenPostgres(database, budget) : OpenSqlite(database, budget);
}

// An unreadable log or a run without an identity is refused before any database is opened. After
// that a CDatabaseError brings its own kind, and any other exception leaves the run pending, to be
// tried again.
CUploadResult UploadRun(const std::string& runFolder, const std::string& database,
                        std::chrono::milliseconds budget) {
    CUploadResult result;
    CRunReader run;
    const std::string runLog = (fs::path(runFolder) / "run.log").string();
    try {
        std::uint64_t end = 0;
        ScanRunLog(runLog, 0, run, &end);
        run.Flush();
    } catch (const std::exception& e) {
        result.kind = EKind::eRefused;
        result.why = runLog + ": cannot read the run log: " + e.what();
        return result;
    }
    result.runId = run.facts.RunId();
    // The identity is the key by which the database recognises a run it already has, so a run
    // without one cannot be sent.
    if (result.runId.empty()) {
        result.kind = EKind::eRefused;
        result.why = runLog + ": the run log has no run identity (it was written before runs had one)";
        return result;
    }
    std::error_code ec;
    // Stored absolute and normalised, so that it means the same from any working directory:
    // "logs/../logs/a" seen from /data becomes /data/logs/a.
    const std::string folder = fs::absolute(runFolder, ec).lexically_normal().string();
    try {
        const CRunRows rows = MakeRows(run, folder);
        result.kind = IsPostgresUrl(database) ? SendToPostgres(rows, database, budget)
                                              : SendToSqlite(rows, database, budget);
    } catch (const CDatabaseError& e) {
        result.kind = e.kind;
        result.why = e.what();
    } catch (const std::exception& e) {
        result.kind = EKind::ePending;
        result.why = "results database " + database + ": " + e.what();
    }
    return result;
}

// Any result that is not Done, a refusal included, writes the marker anew with the latest reason.
bool MarkUpload(const std::string& runFolder, const std::string& database, const CUploadResult& result) {
    const fs::path marker = fs::path(runFolder) / kUploadPendingFile;
    std::error_code ec;
    if (result.Done()) {
        if (!fs::exists(marker, ec))
            return true;
        // The summary said the upload was pending: no longer.
        const fs::path summary = fs::path(runFolder) / "summary.txt";
        std::ifstream in(summary);
        std::string kept, line;
        bool said = false;
        while (std::getline(in, line)) {
            // True only for a line that starts with this text; the same words further along a line
            // are kept.
            if (line.rfind("Upload: pending (", 0) == 0)
                said = true;
            else
                kept += line + "\n";
        }
        in.close();
        // Without such a line the summary is left untouched, so one that is missing or cannot be
        // read is not replaced by an empty file.
        if (said) {
            // A failed rewrite is let go: the return value speaks for the marker alone.
            try {
                platform::WriteFileReplacing(summary.string(), kept);
            } catch (const std::exception&) {
            }
        }
        // Removed last: if the program is killed before this, the marker remains, and the next
        // attempt finds the run already there and finishes the tidying.
        fs::remove(marker, ec);
        return !ec;
    }
    try {
        // PendingReason reads one line back, so of a reason spanning several lines it gives the
        // first.
        platform::WriteFileReplacing(marker.string(), database + "\n" + result.why + "\n");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

namespace {

// The marker's line of this index (0: the database, 1: why), "" without a marker.
std::string PendingLine(const std::string& runFolder, int index) {
    std::ifstream in(fs::path(runFolder) / kUploadPendingFile);
    std::string line;
    // Reads and discards the lines before the wanted one; a file that ends too early gives "" as a
    // missing one does.
    for (int i = 0; i <= index; ++i)
        if (!in || !std::getline(in, line))
            return {};
    return line;
}

} // namespace

std::string PendingDatabase(const std::string& runFolder) { return PendingLine(runFolder, 0); }

std::string PendingReason(const std::string& runFolder) { return PendingLine(runFolder, 1); }

std::size_t SendPendingRuns(const std::string& logsFolder, const std::string& skip, const std::string& database,
                            std::chrono::steady_clock::time_point deadline) {
    std::vector<fs::path> pending;
    std::error_code ec;
    // Both sides of the comparison below are made absolute and normalised, so "logs/./a" and
    // "logs/a" count as the same folder.
    const fs::path skipped = fs::absolute(skip, ec).lexically_normal();
    for (const auto& entry : fs::directory_iterator(logsFolder, ec)) {
        std::error_code e;
        // The marker's database is compared as plain text: a run marked with another spelling of
        // the same path is not picked up.
        if (entry.is_directory(e) && fs::absolute(entry.path(), e).lexically_normal() != skipped &&
            PendingDatabase(entry.path().string()) == database)
            pending.push_back(entry.path());
    }
    // Run folders are named by their start, so their names sort oldest first.
    std::sort(pending.begin(), pending.end());
    std::size_t sent = 0;
    for (const fs::path& folder : pending) {
        // Worked out anew for each folder, so the uploads share one deadline: with 5 seconds left
        // and 3 spent on the first, the second may wait about 2. Less than a millisecond rounds
        // down to 0 and ends the loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const CUploadResult result = UploadRun(folder.string(), database, left);
        // A run that fails again keeps its marker and its old reason, and the loop goes on to the
        // next folder.
        if (result.Done()) {
            MarkUpload(folder.string(), database, result);
            // Counts the run as sent even if its marker could not be removed; sending it again
            // later changes nothing in the database.
            ++sent;
        }
    }
    return sent;
}
