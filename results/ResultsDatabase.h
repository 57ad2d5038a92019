// The results database: every run kept in one SQLite file (results.sqlite in the logs folder by
// default) or, for many stations, one PostgreSQL database; its steps and their measurements, so that history can answer across runs. A run is sent
// from its run folder's run log alone, in one transaction keyed by the run's identity: sending it again
// changes nothing, and a run folder rebuilt after a kill is sent as any other. The schema is described
// in docs/results-database.md.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// The schema this program writes; an older file is migrated forward, a newer one refused.
inline constexpr int kResultsSchemaVersion = 2;

// What became of one run's upload.
struct CUploadResult {
    enum class EKind {
        eSent,        // written now
        eAlreadyThere, // the database had the run: nothing changed
        ePending,     // not written now, may be later (locked, busy, full, cannot open, too slow)
        eRefused,     // never will be as things stand (a newer schema, a run log without an identity)
    };
    EKind kind = EKind::ePending;
    std::string runId;
    std::string why; // for ePending and eRefused: the operator's message
    bool Done() const { return kind == EKind::eSent || kind == EKind::eAlreadyThere; }
};

// True for a postgresql:// (or postgres://) URL: a PostgreSQL database, else database is an SQLite file.
bool IsPostgresUrl(const std::string& database);
// Why a postgresql:// URL is refused ("" when it is not): a password in it, or a URL libpq cannot read.
std::string ResultsUrlProblem(const std::string& url);

// Sends the last run of the run log in runFolder to database (an SQLite file, or a postgresql:// URL), waiting on a busy
// database for at most budget. Never throws: what went wrong is in the result.
CUploadResult UploadRun(const std::string& runFolder, const std::string& database,
                        std::chrono::milliseconds budget);

// The marker a run folder keeps while its upload is pending: it names the database and why.
inline constexpr const char* kUploadPendingFile = "upload-pending.txt";
// Writes the marker (the database on its first line, the reason on the second); removes it for a
// done upload. False when the file cannot be written.
bool MarkUpload(const std::string& runFolder, const std::string& database, const CUploadResult& result);
// The database a pending marker names, or "" when runFolder has no marker.
std::string PendingDatabase(const std::string& runFolder);
// Why it is pending, as the marker's second line says, or "" when runFolder has no marker.
std::string PendingReason(const std::string& runFolder);

// The run folders under logsFolder (but skip) whose upload to database is pending, sent oldest first
// until deadline; each sent one loses its marker. Returns how many were sent.
std::size_t SendPendingRuns(const std::string& logsFolder, const std::string& skip, const std::string& database,
                            std::chrono::steady_clock::time_point deadline);
