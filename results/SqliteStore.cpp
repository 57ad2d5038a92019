// The results database in an SQLite file: one machine's processes write it at once (WAL, and a busy
// handler that retries until the upload's deadline).
#include "results/ResultsStore.h"

#include <sqlite3.h>
#include <sys/vfs.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

using EKind = CUploadResult::EKind;

// SQLite's locks are not safe on a network file system (its own documentation warns of it): two
// stations writing one file there can corrupt it. Returns the file system's name when it is one.
const char* NetworkFileSystem(const std::string& path) {
    std::error_code ec;
    fs::path folder = fs::absolute(path, ec).parent_path();
    struct statfs about {};
    // The file may not exist yet: its folder is where it will be.
    if (statfs(folder.c_str(), &about) != 0)
        return nullptr;
    switch (static_cast<unsigned long>(about.f_type)) {
    case 0x6969UL: // NFS_SUPER_MAGIC
        return "NFS";
    case 0xFF534D42UL: // CIFS_MAGIC_NUMBER
    case 0xFE534D42UL: // SMB2_MAGIC_NUMBER
    case 0x517BUL:     // SMB_SUPER_MAGIC
        return "CIFS/SMB";
    default:
        return nullptr;
    }
}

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
    CStatement& Field(int at, const CField& field) {
        if (const auto* text = std::get_if<std::string>(&field))
            Text(at, *text);
        else if (const auto* whole = std::get_if<std::int64_t>(&field))
            Int(at, *whole);
        else if (const auto* real = std::get_if<double>(&field))
            Real(at, *real);
        else
            sqlite3_bind_null(m_Stmt, at);
        return *this;
    }
    // The place of a parameter named $N, or 0 when the statement has none of that name.
    int Place(const std::string& name) { return sqlite3_bind_parameter_index(m_Stmt, name.c_str()); }
    int Columns() { return sqlite3_column_count(m_Stmt); }
    std::optional<std::string> ColumnText(int at) {
        const auto* text = sqlite3_column_text(m_Stmt, at);
        if (!text)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_Stmt, at)));
    }
    // True while a row comes.
    bool Step() {
        const int rc = sqlite3_step(m_Stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            m_Db.Fail(rc, "cannot use it");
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
    kMigrationTo2,
};
static_assert(std::size(kMigrations) == kResultsSchemaVersion);

// Brings the schema to this program's version inside the open transaction; refuses a newer one.
std::int64_t Version(CDatabase& db) {
    CStatement read(db, "PRAGMA user_version");
    return read.Step() ? read.Column(0) : 0;
}

void Migrate(CDatabase& db) {
    const std::int64_t version = Version(db);
    if (version > kResultsSchemaVersion)
        throw CDatabaseError(EKind::eRefused, NewerSchemaMessage(db.Path(), version));
    for (std::int64_t v = version; v < kResultsSchemaVersion; ++v)
        db.Exec(kMigrations[v]);
    if (version < kResultsSchemaVersion)
        db.Exec(("PRAGMA user_version=" + std::to_string(kResultsSchemaVersion)).c_str());
}


class CSqliteConnection : public IResultsConnection {
public:
    CSqliteConnection(const std::string& path, std::chrono::milliseconds budget) : m_Db(path, budget) {}
    std::vector<CRow> Query(const std::string& sql, const std::vector<std::string>& parameters) override {
        CStatement statement(m_Db, sql.c_str());
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (const int at = statement.Place("$" + std::to_string(i + 1)); at > 0)
                statement.Text(at, parameters[i]);
        std::vector<CRow> rows;
        while (statement.Step()) {
            CRow row;
            for (int c = 0; c < statement.Columns(); ++c)
                row.push_back(statement.ColumnText(c));
            rows.push_back(std::move(row));
        }
        return rows;
    }
    int SchemaVersion() override { return static_cast<int>(Version(m_Db)); }

private:
    CDatabase m_Db;
};

} // namespace

CUploadResult::EKind SendToSqlite(const CRunRows& run, const std::string& path, std::chrono::milliseconds budget) {
    if (const char* network = NetworkFileSystem(path))
        throw CDatabaseError(EKind::eRefused,
                             "results database " + path + " is on a network file system (" + network +
                                 "), where SQLite's locks cannot be trusted: keep the file on a local disk, or "
                                 "share one PostgreSQL database between stations (--results postgresql://HOST/DB)");
    CDatabase db(path, budget);
    db.Exec("BEGIN IMMEDIATE");
    try {
        Migrate(db);
        CStatement known(db, "SELECT 1 FROM runs WHERE run_id = ?1");
        known.Text(1, run.runId);
        EKind kind = EKind::eAlreadyThere;
        if (!known.Step()) {
            for (const CTableRows& table : run.tables) {
                if (table.rows.empty())
                    continue;
                std::string sql = std::string("INSERT INTO ") + table.table + " VALUES (";
                for (std::size_t c = 0; c < table.rows[0].size(); ++c)
                    sql += (c ? ",?" : "?") + std::to_string(c + 1);
                sql += ")";
                CStatement insert(db, sql.c_str());
                for (const auto& row : table.rows) {
                    for (std::size_t c = 0; c < row.size(); ++c)
                        insert.Field(static_cast<int>(c + 1), row[c]);
                    insert.Run();
                }
            }
            kind = EKind::eSent;
        }
        db.Exec("COMMIT");
        return kind;
    } catch (...) {
        sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::unique_ptr<IResultsConnection> OpenSqlite(const std::string& path, std::chrono::milliseconds budget) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw CDatabaseError(EKind::eRefused, "results database " + path + ": no such file");
    return std::make_unique<CSqliteConnection>(path, budget);
}
