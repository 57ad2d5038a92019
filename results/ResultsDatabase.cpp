#include "results/ResultsDatabase.h"

#include "platform/File.h"
#include "reports/ReportText.h"
#include "reports/RunFacts.h"
#include "services/RunLog.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using EKind = CUploadResult::EKind;

// The latest record of each actual step of the run log's last run, with the run's facts.
class CRunReader : public CLatestRecords {
public:
    CRunFacts facts;
    std::vector<CTestLogRecord> steps;

    void OnProperty(const std::string& name, const std::string& value) override { facts.properties[name] = value; }
    void OnEnd(const CRunLogEnd& end) override { facts.end = end; }

protected:
    void OnNewRun(std::uint64_t offset, std::int64_t start, std::string_view id) override {
        facts.Reset(offset, start, id);
        steps.clear();
    }
    void OnLatest(const CTestLogRecord& record) override {
        facts.Add(record);
        if (record.actual)
            steps.push_back(record);
    }
};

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

// A failure of SQLite, with the database's message; pending unless the kind says otherwise.
struct CDatabaseError : std::runtime_error {
    EKind kind;
    CDatabaseError(EKind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

class CDatabase {
public:
    CDatabase(const std::string& path, std::chrono::milliseconds budget) : m_Path(path) {
        const int rc = sqlite3_open_v2(path.c_str(), &m_Db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A handle that failed to open is still allocated, and this object is not yet made.
            const std::string text = m_Db ? sqlite3_errmsg(m_Db) : sqlite3_errstr(rc);
            sqlite3_close(m_Db);
            throw CDatabaseError(EKind::ePending, "results database " + path + ": cannot open it: " + text);
        }
        // One deadline for every lock the upload waits for, so that the whole upload is bounded.
        m_Deadline = std::chrono::steady_clock::now() + budget;
        sqlite3_busy_handler(m_Db, &CDatabase::Busy, this);
        sqlite3_extended_result_codes(m_Db, 1);
        // Several processes of one machine write at once: readers never wait on a writer. A file that
        // stays in another journal mode (another process holds it) still works, only slower.
        sqlite3_exec(m_Db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(m_Db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    ~CDatabase() { sqlite3_close_v2(m_Db); }
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    void Exec(const char* sql) {
        if (const int rc = sqlite3_exec(m_Db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
            Fail(rc, "cannot write to it");
    }
    sqlite3* Handle() { return m_Db; }
    [[noreturn]] void Fail(int rc, const char* what) {
        std::string text = m_Db ? sqlite3_errmsg(m_Db) : sqlite3_errstr(rc);
        throw CDatabaseError(EKind::ePending, "results database " + m_Path + ": " + what + ": " + text);
    }
    const std::string& Path() const { return m_Path; }

private:
    // SQLite asks again while this returns non-zero: retry every few milliseconds until the deadline.
    static int Busy(void* self, int) {
        const auto* db = static_cast<const CDatabase*>(self);
        if (std::chrono::steady_clock::now() >= db->m_Deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return 1;
    }

    std::string m_Path;
    sqlite3* m_Db = nullptr;
    std::chrono::steady_clock::time_point m_Deadline;
};

class CStatement {
public:
    CStatement(CDatabase& db, const char* sql) : m_Db(db) {
        if (const int rc = sqlite3_prepare_v2(db.Handle(), sql, -1, &m_Stmt, nullptr); rc != SQLITE_OK)
            db.Fail(rc, "cannot prepare a statement");
    }
    ~CStatement() { sqlite3_finalize(m_Stmt); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    CStatement& Text(int at, const std::string& text) {
        sqlite3_bind_text(m_Stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    CStatement& Int(int at, std::int64_t value) {
        sqlite3_bind_int64(m_Stmt, at, value);
        return *this;
    }
    CStatement& Real(int at, double value) {
        sqlite3_bind_double(m_Stmt, at, value);
        return *this;
    }
    // True while a row comes.
    bool Step() {
        const int rc = sqlite3_step(m_Stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_Db.Fail(rc, "cannot write to it");
        return false;
    }
    void Run() {
        Step();
        sqlite3_reset(m_Stmt);
        sqlite3_clear_bindings(m_Stmt);
    }
    std::int64_t Column(int at) { return sqlite3_column_int64(m_Stmt, at); }

private:
    CDatabase& m_Db;
    sqlite3_stmt* m_Stmt = nullptr;
};

// Each migration takes the schema from its index to the next version. Version 0 is an empty file.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE runs ("
    " run_id TEXT PRIMARY KEY, suite TEXT NOT NULL, serial TEXT, operator TEXT, station TEXT,"
    " hostname TEXT, product TEXT, revision TEXT, started TEXT NOT NULL, start_us INTEGER NOT NULL,"
    " seconds REAL NOT NULL, outcome TEXT NOT NULL, interrupted INTEGER NOT NULL, tests INTEGER NOT NULL,"
    " passed INTEGER NOT NULL, warned INTEGER NOT NULL, failed INTEGER NOT NULL, aborted INTEGER NOT NULL,"
    " no_result INTEGER NOT NULL, skipped INTEGER NOT NULL, folder TEXT NOT NULL, uploaded TEXT NOT NULL);"
    "CREATE INDEX runs_by_serial ON runs(serial, start_us);"
    "CREATE INDEX runs_by_suite ON runs(suite, start_us);"
    "CREATE TABLE run_properties ("
    " run_id TEXT NOT NULL REFERENCES runs(run_id), name TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (run_id, name));"
    "CREATE TABLE steps ("
    " run_id TEXT NOT NULL REFERENCES runs(run_id), position INTEGER NOT NULL, path TEXT NOT NULL,"
    " pass TEXT NOT NULL, label TEXT NOT NULL, function TEXT NOT NULL, outcome TEXT NOT NULL,"
    " status INTEGER NOT NULL, attempt INTEGER NOT NULL, start_us INTEGER NOT NULL, seconds REAL NOT NULL,"
    " first_failure TEXT NOT NULL, PRIMARY KEY (run_id, position));"
    "CREATE INDEX steps_by_name ON steps(path, label, outcome);"
    "CREATE TABLE measurements ("
    " run_id TEXT NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL, value REAL, unit TEXT,"
    " low REAL, high REAL, PRIMARY KEY (run_id, position, name),"
    " FOREIGN KEY (run_id, position) REFERENCES steps(run_id, position));"
    "CREATE INDEX measurements_by_name ON measurements(name);",
};
static_assert(std::size(kMigrations) == kResultsSchemaVersion);

// Brings the schema to this program's version inside the open transaction; refuses a newer one.
void Migrate(CDatabase& db) {
    CStatement read(db, "PRAGMA user_version");
    const std::int64_t version = read.Step() ? read.Column(0) : 0;
    if (version > kResultsSchemaVersion)
        throw CDatabaseError(EKind::eRefused, "results database " + db.Path() + " has schema version " +
                                                  std::to_string(version) + ", newer than this ztsuite's " +
                                                  std::to_string(kResultsSchemaVersion) +
                                                  ": use a newer ztsuite, or another --results file");
    for (std::int64_t v = version; v < kResultsSchemaVersion; ++v)
        db.Exec(kMigrations[v]);
    if (version < kResultsSchemaVersion)
        db.Exec(("PRAGMA user_version=" + std::to_string(kResultsSchemaVersion)).c_str());
}

std::int64_t Attempt(const CTestLogRecord& step) {
    for (const auto& [name, value] : step.facts)
        if (name == "attempt")
            try {
                return std::stoll(value);
            } catch (const std::exception&) {
            }
    return 1;
}

void Insert(CDatabase& db, const CRunReader& run, const std::string& folder) {
    const CRunFacts& f = run.facts;
    CStatement insertRun(db, "INSERT INTO runs VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,"
                             "?17,?18,?19,?20,?21,?22)");
    auto optional = [&](int at, const char* name) {
        if (f.properties.count(name))
            insertRun.Text(at, f.Property(name));
    };
    insertRun.Text(1, f.RunId()).Text(2, f.Title());
    optional(3, "serial");
    optional(4, "operator");
    optional(5, "station");
    optional(6, "hostname");
    optional(7, "product");
    optional(8, "revision");
    insertRun.Text(9, IsoTime(f.startMicros)).Int(10, f.startMicros).Real(11, f.WallSeconds());
    insertRun.Text(12, OutcomeWord(f.Outcome())).Int(13, f.Interrupted() ? 1 : 0);
    insertRun.Int(14, f.testCount).Int(15, f.passed).Int(16, f.warned).Int(17, f.failed).Int(18, f.aborted);
    insertRun.Int(19, f.noResult).Int(20, f.skipped).Text(21, folder);
    insertRun.Text(22, IsoTime(std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count()));
    insertRun.Run();

    CStatement property(db, "INSERT INTO run_properties VALUES (?1,?2,?3)");
    for (const auto& [name, value] : f.properties)
        property.Text(1, f.RunId()).Text(2, name).Text(3, value).Run();

    CStatement step(db, "INSERT INTO steps VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    std::int64_t position = 0;
    for (const CTestLogRecord& r : run.steps) {
        step.Text(1, f.RunId()).Int(2, ++position).Text(3, r.path).Text(4, r.pass).Text(5, r.name);
        step.Text(6, r.function).Text(7, StepOutcomeText(r.outcome)).Int(8, r.status).Int(9, Attempt(r));
        step.Int(10, r.startUnixMicros).Real(11, r.seconds).Text(12, r.firstError).Run();
    }
    // The measurements table is filled once steps carry measurements among their facts.
}

} // namespace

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
    if (result.runId.empty()) {
        result.kind = EKind::eRefused;
        result.why = runLog + ": the run log has no run identity (it was written before runs had one)";
        return result;
    }
    std::error_code ec;
    const std::string folder = fs::absolute(runFolder, ec).lexically_normal().string();
    try {
        CDatabase db(database, budget);
        db.Exec("BEGIN IMMEDIATE");
        try {
            Migrate(db);
            CStatement known(db, "SELECT 1 FROM runs WHERE run_id = ?1");
            known.Text(1, result.runId);
            if (known.Step()) {
                result.kind = EKind::eAlreadyThere;
            } else {
                Insert(db, run, folder);
                result.kind = EKind::eSent;
            }
            db.Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const CDatabaseError& e) {
        result.kind = e.kind;
        result.why = e.what();
    } catch (const std::exception& e) {
        result.kind = EKind::ePending;
        result.why = "results database " + database + ": " + e.what();
    }
    return result;
}

bool MarkUpload(const std::string& runFolder, const std::string& database, const CUploadResult& result) {
    const fs::path marker = fs::path(runFolder) / kUploadPendingFile;
    std::error_code ec;
    if (result.Done()) {
        fs::remove(marker, ec);
        return !ec;
    }
    try {
        platform::WriteFileReplacing(marker.string(), database + "\n" + result.why + "\n");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string PendingDatabase(const std::string& runFolder) {
    std::ifstream in(fs::path(runFolder) / kUploadPendingFile);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    return line;
}

std::size_t SendPendingRuns(const std::string& logsFolder, const std::string& skip, const std::string& database,
                            std::chrono::steady_clock::time_point deadline) {
    std::vector<fs::path> pending;
    std::error_code ec;
    const fs::path skipped = fs::absolute(skip, ec).lexically_normal();
    for (const auto& entry : fs::directory_iterator(logsFolder, ec)) {
        std::error_code e;
        if (entry.is_directory(e) && fs::absolute(entry.path(), e).lexically_normal() != skipped &&
            PendingDatabase(entry.path().string()) == database)
            pending.push_back(entry.path());
    }
    // Run folders are named by their start, so their names sort oldest first.
    std::sort(pending.begin(), pending.end());
    std::size_t sent = 0;
    for (const fs::path& folder : pending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const CUploadResult result = UploadRun(folder.string(), database, left);
        if (result.Done()) {
            MarkUpload(folder.string(), database, result);
            ++sent;
        }
    }
    return sent;
}
