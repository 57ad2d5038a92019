/*
 * Decides which database a run's results go to and sends them there, either as a run ends or later
 * on command. Both paths share one sequence: settle a target, call UploadRun with a time budget,
 * then hand the result to MarkUpload so the run folder reflects it. At a run's end a failure
 * becomes text for the caller, while the command turns it into an exit status.
 */
#include "runner/Upload.h"

#include "results/ResultsDatabase.h"
#include "services/IniArgs.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Callers take parent_path() of the result: for "logs/run1/" that would be "logs/run1" itself, but
// for "logs/run1" it is "logs". A lone "/" is kept.
std::string Trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string ResultsTarget(const std::string& option, const CIniArgs* settings, const std::string& logsFolder) {
    std::string target = option;
    if (target.empty() && settings) {
        settings->GetArg("Zentrak", "Results", target);
        target = CIniArgs::Unblanked(target);
    }
    // Only this copy is lowercased, so "None" matches while a path or URL keeps its case.
    std::string lower = target;
    CIniArgs::toLower(lower);
    if (lower == "none")
        return {};
    // Must come before the "://" test below, which a PostgreSQL URL would also match and be
    // rejected by.
    if (IsPostgresUrl(target)) {
        if (const std::string problem = ResultsUrlProblem(target); !problem.empty())
            throw std::invalid_argument(problem);
        return target;
    }
    if (target.find("://") != std::string::npos)
        throw std::invalid_argument("results database '" + target +
                                    "': ztsuite writes an SQLite file (give its path) or a PostgreSQL database "
                                    "(postgresql://HOST/DB), or none");
    // An empty target here means nothing was configured; "none" has already returned, so the two
    // cases stay distinct.
    if (target.empty())
        target = (fs::path(logsFolder) / "results.sqlite").string();
    return target;
}

std::string UploadAtRunEnd(const std::string& runFolder, const std::string& database, std::FILE* err) {
    const CUploadResult result = UploadRun(runFolder, database, kRunEndUploadBudget);
    // Earlier pending runs are tried only once this one is in, so an unavailable database costs
    // one budget, not two.
    if (result.Done()) {
        MarkUpload(runFolder, database, result);
        // What an earlier run left pending goes after this one's, in a budget of its own.
        SendPendingRuns(fs::path(runFolder).parent_path().string(), runFolder, database,
                        std::chrono::steady_clock::now() + kRunEndUploadBudget);
        return {};
    }
    MarkUpload(runFolder, database, result);
    const std::string said =
        "ztsuite: results upload pending: " + result.why + "; 'ztsuite upload " + runFolder + "' sends it";
    std::fprintf(err, "%s\n", said.c_str());
    // Appending keeps the summary already written; RebuildReports in main.cpp adds the same line.
    std::ofstream summary(fs::path(runFolder) / "summary.txt", std::ios::app);
    summary << "Upload: pending (" << result.why << ")\n";
    return said;
}

int UploadRuns(const CRunnerOptions& options) {
    int status = 0;
    for (const std::string& given : options.operands) {
        const std::string folder = Trimmed(given);
        std::string database;
        try {
            // The database the run was meant for, unless the command names another.
            database = options.results.empty() ? PendingDatabase(folder) : std::string();
            // Reached when --results is given or the folder has no pending database. Null settings
            // skip Zentrak.Results, so "logs/run1" defaults to "logs/results.sqlite".
            if (database.empty())
                database = ResultsTarget(options.results, nullptr, fs::path(folder).parent_path().string());
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "ztsuite: %s\n", e.what());
            // Stops the whole command: folders handled earlier stay sent, later ones are not
            // tried.
            return 2;
        }
        if (database.empty()) {
            std::fprintf(stderr, "ztsuite: upload: --results none sends nothing\n");
            return 2;
        }
        const CUploadResult result = UploadRun(folder, database, kUploadBudget);
        MarkUpload(folder, database, result);
        switch (result.kind) {
        case CUploadResult::EKind::eSent:
            std::printf("ztsuite: %s: run %s sent to %s\n", folder.c_str(), result.runId.c_str(), database.c_str());
            break;
        case CUploadResult::EKind::eAlreadyThere:
            std::printf("ztsuite: %s: run %s already in %s\n", folder.c_str(), result.runId.c_str(),
                        database.c_str());
            break;
        case CUploadResult::EKind::ePending:
        case CUploadResult::EKind::eRefused:
            std::fprintf(stderr, "ztsuite: %s: upload pending: %s\n", folder.c_str(), result.why.c_str());
            // Later successes do not reset this, and the remaining folders are still tried.
            status = 1;
            break;
        }
    }
    return status;
}
