// What the two kinds of results database share: a run as the rows of its tables, and a connection that
// answers queries, so that the upload and history read and write SQLite and PostgreSQL alike.
#pragma once

#include "results/ResultsDatabase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Schema 1 -> 2, the same text in both kinds: what a measurement was held to and came to, beside its
// value and bounds; and no index of the steps by name, whose upkeep cost an upload more than the rest of
// a run of quick steps (history reads the steps of the runs it chooses through the primary key).
inline constexpr const char* kMigrationTo2 =
    "DROP INDEX IF EXISTS steps_by_name;"
    "ALTER TABLE measurements ADD COLUMN kind TEXT NOT NULL DEFAULT 'number';"
    "ALTER TABLE measurements ADD COLUMN text_value TEXT;"
    "ALTER TABLE measurements ADD COLUMN comparison TEXT;"
    "ALTER TABLE measurements ADD COLUMN expected TEXT;"
    "ALTER TABLE measurements ADD COLUMN verdict TEXT;";

// One column's value: NULL, text, a whole number or a real.
using CField = std::variant<std::monostate, std::string, std::int64_t, double>;

struct CTableRows {
    const char* table;
    std::vector<std::vector<CField>> rows;
};

// A run ready to be written: its identity, and the rows of runs, run_properties, steps and
// measurements in that order (each table's columns in the schema's order).
struct CRunRows {
    std::string runId;
    std::vector<CTableRows> tables;
};

// A failure of the database, with its message; pending unless the kind says otherwise.
struct CDatabaseError : std::runtime_error {
    CUploadResult::EKind kind;
    CDatabaseError(CUploadResult::EKind k, const std::string& what) : std::runtime_error(what), kind(k) {}
};

// One row of a query's answer, each column as text (nullopt for NULL).
using CRow = std::vector<std::optional<std::string>>;

// An open results database. Queries name their parameters $1, $2, ... in both kinds.
class IResultsConnection {
public:
    virtual ~IResultsConnection() = default;
    virtual std::vector<CRow> Query(const std::string& sql, const std::vector<std::string>& parameters = {}) = 0;
    // The schema version the database has (0: none yet).
    virtual int SchemaVersion() = 0;
};

// Opens database (an SQLite file's path or a postgresql:// URL) to read it; throws CDatabaseError.
std::unique_ptr<IResultsConnection> OpenResults(const std::string& database, std::chrono::milliseconds budget);

// Writes the run in one transaction, migrating the schema first; eAlreadyThere when the run is in.
// Throws CDatabaseError.
CUploadResult::EKind SendToSqlite(const CRunRows& run, const std::string& path, std::chrono::milliseconds budget);
CUploadResult::EKind SendToPostgres(const CRunRows& run, const std::string& url, std::chrono::milliseconds budget);
std::unique_ptr<IResultsConnection> OpenSqlite(const std::string& path, std::chrono::milliseconds budget);
std::unique_ptr<IResultsConnection> OpenPostgres(const std::string& url, std::chrono::milliseconds budget);

// The message for a schema newer than this program's.
std::string NewerSchemaMessage(const std::string& database, std::int64_t version);
