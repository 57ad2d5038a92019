#include "runner/ConsoleResults.h"

#include "results/History.h"
#include "runner/Upload.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kReadBudget{10000};

// The database the console's runs went to: --results, or the settings' Zentrak.Results as the latest run
// read it, or the default. Shared by the engine's thread (which learns it at a run's end) and the server's.
class CTarget {
public:
    CTarget(std::string option, std::string logs) : m_Option(std::move(option)), m_Logs(std::move(logs)) {}
    std::string Choose(const CIniArgs* settings) {
        std::string target = ResultsTarget(m_Option, settings, m_Logs);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Latest = target;
        m_Known = true;
        return target;
    }
    std::string Latest() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Known)
                return m_Latest;
        }
        return ResultsTarget(m_Option, nullptr, m_Logs);
    }

private:
    const std::string m_Option, m_Logs;
    std::mutex m_Mutex;
    std::string m_Latest;
    bool m_Known = false;
};

std::unique_ptr<IResultsConnection> Open(const std::string& database) {
    if (database.empty())
        throw std::runtime_error("no results database (--results none)");
    return OpenResults(database, kReadBudget);
}

} // namespace

void ConnectConsoleToResults(CConsoleOptions& console, const CRunnerOptions& options) {
    // A relative path is the one from where the console started, whatever a test library does later.
    const std::string logs = fs::absolute(options.logsDir.empty() ? "ztsuite-logs" : options.logsDir).string();
    std::string option = options.results;
    const std::string given = ResultsTarget(option, nullptr, logs); // refuses what cannot be used
    if (!option.empty() && !given.empty() && !IsPostgresUrl(given))
        option = fs::absolute(given).string();
    auto target = std::make_shared<CTarget>(option, logs);
    console.afterRun = [target](const std::string& folder, const CIniArgs* settings) -> std::string {
        try {
            const std::string database = target->Choose(settings);
            return database.empty() ? std::string() : UploadAtRunEnd(folder, database, stderr);
        } catch (const std::invalid_argument& e) {
            std::fprintf(stderr, "ztsuite: %s\n", e.what());
            return std::string("ztsuite: ") + e.what();
        }
    };
    console.unitRuns = [target](const std::string& serial) {
        const std::string database = target->Latest();
        std::vector<CUnitRun> runs;
        std::error_code ec;
        // No run sent yet: no file, and none is made by asking.
        if (!database.empty() && !IsPostgresUrl(database) && !fs::exists(database, ec))
            return runs;
        const auto db = Open(database);
        for (const CRow& row : db->Query("SELECT started, outcome, station FROM runs WHERE serial = $1"
                                         " ORDER BY start_us DESC LIMIT 5",
                                         {serial}))
            runs.push_back({row[0].value_or(""), row[1].value_or(""), row[2].value_or("")});
        return runs;
    };
    console.historyPage = [target](const std::string& suite) {
        const std::string database = target->Latest();
        const auto db = Open(database);
        CHistoryFilter filter;
        filter.suite = suite;
        return HistoryPage(ReadHistory(*db, database, filter));
    };
}
