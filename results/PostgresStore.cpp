// The results database in PostgreSQL, for many stations: the run's tables copied in one transaction
// (COPY, one round trip a table), bounded by connect_timeout and statement_timeout. The password is
// never part of the URL: libpq reads it from PGPASSWORD or the password file (~/.pgpass, PGPASSFILE).
#include "results/ResultsStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

using EKind = CUploadResult::EKind;

// Each migration takes the schema from its index to the next version; the version is the one row of
// schema_version (no table: version 0, an empty database).
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version VALUES (0);"
    "CREATE TABLE runs ("
    " run_id TEXT PRIMARY KEY, suite TEXT NOT NULL, serial TEXT, operator TEXT, station TEXT,"
    " hostname TEXT, product TEXT, revision TEXT, started TEXT NOT NULL, start_us BIGINT NOT NULL,"
    " seconds DOUBLE PRECISION NOT NULL, outcome TEXT NOT NULL, interrupted INTEGER NOT NULL,"
    " tests BIGINT NOT NULL, passed BIGINT NOT NULL, warned BIGINT NOT NULL, failed BIGINT NOT NULL,"
    " aborted BIGINT NOT NULL, no_result BIGINT NOT NULL, skipped BIGINT NOT NULL, folder TEXT NOT NULL,"
    " uploaded TEXT NOT NULL);"
    "CREATE INDEX runs_by_serial ON runs(serial, start_us);"
    "CREATE INDEX runs_by_suite ON runs(suite, start_us);"
    "CREATE TABLE run_properties ("
    " run_id TEXT NOT NULL REFERENCES runs(run_id), name TEXT NOT NULL, value TEXT NOT NULL,"
    " PRIMARY KEY (run_id, name));"
    "CREATE TABLE steps ("
    " run_id TEXT NOT NULL REFERENCES runs(run_id), position BIGINT NOT NULL, path TEXT NOT NULL,"
    " pass TEXT NOT NULL, label TEXT NOT NULL, function TEXT NOT NULL, outcome TEXT NOT NULL,"
    " status BIGINT NOT NULL, attempt BIGINT NOT NULL, start_us BIGINT NOT NULL,"
    " seconds DOUBLE PRECISION NOT NULL, first_failure TEXT NOT NULL, PRIMARY KEY (run_id, position));"
    "CREATE INDEX steps_by_name ON steps(path, label, outcome);"
    "CREATE TABLE measurements ("
    " run_id TEXT NOT NULL, position BIGINT NOT NULL, name TEXT NOT NULL, value DOUBLE PRECISION, unit TEXT,"
    " low DOUBLE PRECISION, high DOUBLE PRECISION, PRIMARY KEY (run_id, position, name),"
    " FOREIGN KEY (run_id, position) REFERENCES steps(run_id, position));"
    "CREATE INDEX measurements_by_name ON measurements(name);",
    kMigrationTo2,
};
static_assert(std::size(kMigrations) == kResultsSchemaVersion);

// Any key: the uploads that find the schema old take it in turn, so that one creates the tables. A lock
// of the session, not of a transaction: the version is read again in a transaction begun after it.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(7245180011)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(7245180011)";

struct CResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using CResult = std::unique_ptr<PGresult, CResultFree>;

// libpq's messages end with a line break, and may hold several lines: the first one says it.
std::string FirstLine(const char* message) {
    std::string text = message ? message : "";
    text = text.substr(0, text.find('\n'));
    return text.empty() ? "no message" : text;
}

class CPostgres : public IResultsConnection {
public:
    CPostgres(const std::string& url, std::chrono::milliseconds budget)
        : m_Url(url), m_Deadline(std::chrono::steady_clock::now() + budget) {
        if (const std::string problem = ResultsUrlProblem(url); !problem.empty())
            throw CDatabaseError(EKind::eRefused, problem);
        // Whole seconds, and libpq takes 1 as 2: the connection's share of the budget.
        const std::string timeout = std::to_string(std::max<long long>(2, (budget.count() + 999) / 1000));
        const char* keys[] = {"dbname", "connect_timeout", "application_name", nullptr};
        const char* values[] = {url.c_str(), timeout.c_str(), "ztsuite", nullptr};
        m_Conn = PQconnectdbParams(keys, values, 1);
        // A connection that failed is still allocated, and this object is not made: it is ended here.
        try {
            if (!m_Conn || PQstatus(m_Conn) != CONNECTION_OK)
                throw CDatabaseError(EKind::ePending, "results database " + url + ": cannot connect: " +
                                                          FirstLine(m_Conn ? PQerrorMessage(m_Conn) : "out of memory"));
            // What is left of the budget bounds every statement and every lock wait after the connection.
            const std::string ms = std::to_string(std::max<long long>(1, budget.count()));
            Exec("SET statement_timeout = " + ms + "; SET lock_timeout = " + ms +
                 "; SET client_min_messages = warning");
        } catch (...) {
            PQfinish(m_Conn);
            throw;
        }
    }
    ~CPostgres() override { PQfinish(m_Conn); }
    CPostgres(const CPostgres&) = delete;
    CPostgres& operator=(const CPostgres&) = delete;

    CResult Exec(const std::string& sql, const std::vector<std::string>& parameters = {}) {
        Due();
        std::vector<const char*> values;
        for (const std::string& p : parameters)
            values.push_back(p.c_str());
        // Without parameters, as a script: a migration is several statements.
        CResult r(values.empty() ? PQexec(m_Conn, sql.c_str())
                                 : PQexecParams(m_Conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            Fail(r.get(), "cannot use it");
        return r;
    }

    [[noreturn]] void Fail(const PGresult* r, const char* what) {
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        m_LastState = state ? state : "";
        throw CDatabaseError(EKind::ePending, "results database " + m_Url + ": " + what + ": " +
                                                  FirstLine(r ? PQresultErrorMessage(r) : PQerrorMessage(m_Conn)));
    }
    // The SQLSTATE of the last failure ("23505" for a key already there), "" when none was given.
    const std::string& LastState() const { return m_LastState; }

    std::vector<CRow> Query(const std::string& sql, const std::vector<std::string>& parameters) override {
        const CResult r = Exec(sql, parameters);
        std::vector<CRow> rows;
        const int count = PQntuples(r.get()), columns = PQnfields(r.get());
        rows.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            CRow row;
            for (int c = 0; c < columns; ++c)
                row.push_back(PQgetisnull(r.get(), i, c) ? std::nullopt
                                                        : std::optional<std::string>(PQgetvalue(r.get(), i, c)));
            rows.push_back(std::move(row));
        }
        return rows;
    }

    int SchemaVersion() override {
        const auto there = Query("SELECT to_regclass('schema_version') IS NOT NULL", {});
        if (there.empty() || there[0][0] != "t")
            return 0;
        const auto version = Query("SELECT max(version) FROM schema_version", {});
        return version.empty() || !version[0][0] ? 0 : std::stoi(*version[0][0]);
    }

    // The table's rows in COPY's text format: tab between columns, \N for NULL, and the text's own
    // backslashes, tabs and line breaks escaped.
    void Copy(const CTableRows& table) {
        if (table.rows.empty())
            return;
        Due();
        CResult start(PQexec(m_Conn, (std::string("COPY ") + table.table + " FROM STDIN").c_str()));
        if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN)
            Fail(start.get(), "cannot write to it");
        std::string buffer;
        auto flush = [&] {
            if (PQputCopyData(m_Conn, buffer.data(), static_cast<int>(buffer.size())) != 1)
                Fail(nullptr, "cannot write to it");
            buffer.clear();
        };
        char number[40];
        for (const auto& row : table.rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c)
                    buffer += '\t';
                const CField& field = row[c];
                if (const auto* text = std::get_if<std::string>(&field)) {
                    for (const char ch : *text) {
                        switch (ch) {
                        case '\\': buffer += "\\\\"; break;
                        case '\t': buffer += "\\t"; break;
                        case '\n': buffer += "\\n"; break;
                        case '\r': buffer += "\\r"; break;
                        default: buffer += ch;
                        }
                    }
                } else if (const auto* whole = std::get_if<std::int64_t>(&field)) {
                    buffer += std::to_string(*whole);
                } else if (const auto* real = std::get_if<double>(&field)) {
                    if (std::isnan(*real))
                        buffer += "NaN";
                    else if (std::isinf(*real))
                        buffer += *real > 0 ? "Infinity" : "-Infinity";
                    else {
                        std::snprintf(number, sizeof number, "%.17g", *real);
                        buffer += number;
                    }
                } else {
                    buffer += "\\N";
                }
            }
            buffer += '\n';
            if (buffer.size() >= 256 * 1024)
                flush();
        }
        if (!buffer.empty())
            flush();
        if (PQputCopyEnd(m_Conn, nullptr) != 1)
            Fail(nullptr, "cannot write to it");
        CResult end(PQgetResult(m_Conn));
        const bool ok = end && PQresultStatus(end.get()) == PGRES_COMMAND_OK;
        // The copy's result, then the null that ends it.
        while (PGresult* more = PQgetResult(m_Conn))
            PQclear(more);
        if (!ok)
            Fail(end.get(), "cannot write to it");
    }

    const std::string& Url() const { return m_Url; }
    // Ends the open transaction whatever the time; a connection that is gone has ended it already.
    void Rollback() { PQclear(PQexec(m_Conn, "ROLLBACK")); }
    PGconn* Handle() { return m_Conn; }

private:
    // Past the budget no statement starts, so that the whole upload ends within about the budget and
    // one statement's timeout.
    void Due() {
        if (std::chrono::steady_clock::now() >= m_Deadline)
            throw CDatabaseError(EKind::ePending, "results database " + m_Url + ": no answer within the upload's time");
    }

    std::string m_Url;
    std::chrono::steady_clock::time_point m_Deadline;
    PGconn* m_Conn = nullptr;
    std::string m_LastState;
};

// Brings the schema to this program's version in a transaction of its own, before the upload's;
// refuses a newer one. Uploads that find the schema old take a lock in turn and read the version again
// in a new transaction, which sees what the one before them made.
void Migrate(CPostgres& db) {
    int version = db.SchemaVersion();
    if (version > kResultsSchemaVersion)
        throw CDatabaseError(EKind::eRefused, NewerSchemaMessage(db.Url(), version));
    if (version == kResultsSchemaVersion)
        return;
    db.Exec(kMigrationLock);
    try {
        db.Exec("BEGIN");
        version = db.SchemaVersion();
        if (version > kResultsSchemaVersion)
            throw CDatabaseError(EKind::eRefused, NewerSchemaMessage(db.Url(), version));
        for (int v = version; v < kResultsSchemaVersion; ++v)
            db.Exec(kMigrations[v]);
        if (version < kResultsSchemaVersion)
            db.Exec("UPDATE schema_version SET version = " + std::to_string(kResultsSchemaVersion));
        db.Exec("COMMIT");
    } catch (const CDatabaseError&) {
        db.Rollback();
        PQclear(PQexec(db.Handle(), kMigrationUnlock));
        throw;
    }
    db.Exec(kMigrationUnlock);
}

} // namespace

bool IsPostgresUrl(const std::string& database) {
    return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::string ResultsUrlProblem(const std::string& url) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        std::string why = error ? FirstLine(error) : "out of memory";
        PQfreemem(error);
        return "results database URL cannot be read: " + why;
    }
    bool password = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val)
            password = true;
    PQconninfoFree(options);
    if (password)
        return "results database URL holds a password, which would be seen in process lists and written "
               "with the run: give it in PGPASSWORD or the password file (~/.pgpass, or PGPASSFILE) instead";
    return {};
}

CUploadResult::EKind SendToPostgres(const CRunRows& run, const std::string& url, std::chrono::milliseconds budget) {
    CPostgres db(url, budget);
    Migrate(db);
    db.Exec("BEGIN");
    try {
        if (!db.Query("SELECT 1 FROM runs WHERE run_id = $1", {run.runId}).empty()) {
            db.Rollback();
            return EKind::eAlreadyThere;
        }
        for (const CTableRows& table : run.tables)
            db.Copy(table);
        db.Exec("COMMIT");
        return EKind::eSent;
    } catch (const CDatabaseError&) {
        // Another upload of this same run committed first: it is in, as it would be after ours.
        const bool raced = db.LastState() == "23505";
        db.Rollback();
        if (raced && !db.Query("SELECT 1 FROM runs WHERE run_id = $1", {run.runId}).empty())
            return EKind::eAlreadyThere;
        throw;
    }
}

std::unique_ptr<IResultsConnection> OpenPostgres(const std::string& url, std::chrono::milliseconds budget) {
    return std::make_unique<CPostgres>(url, budget);
}
