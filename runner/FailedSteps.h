// The function steps of a run that failed or aborted, kept in the run's folder by their place in the
// suite's tree, so that a later run can check exactly them (--rerun-failed, --last-failed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CFailedSteps {
public:
    static constexpr const char* kFileName = "failed-steps.txt";

    struct CStep {
        std::string position; // 1-based child numbers from the root down, joined by ".": "2.1"
        std::string path;     // the step's path as --only takes it, for messages
    };
    struct CRecord {
        std::string file;  // the list read
        std::string suite; // the suite file of that run, absolute
        std::int64_t startedMicros = 0;
        std::vector<CStep> steps;
        // Each failed or aborted test: its step's place and the id of its record in the run log (a step
        // in a loop has one per pass that failed).
        std::vector<std::pair<std::string, std::uint64_t>> results;
    };

    // Starts the list of a run in its folder: the suite and the start, no steps yet. The file's presence
    // marks a folder as a ztsuite run. Throws std::ios_base::failure naming the file.
    CFailedSteps(const std::string& folder, const std::string& suite);
    ~CFailedSteps();
    CFailedSteps(const CFailedSteps&) = delete;
    CFailedSteps& operator=(const CFailedSteps&) = delete;

    // Adds a step the first time it fails (a step in a loop is listed once), written at once, so that a
    // run that dies still leaves every failure before it. Throws std::ios_base::failure.
    void Add(const std::string& position, const std::string& path);
    // The test's record, for each test that failed or aborted (a rerun names what it said). Throws
    // std::ios_base::failure.
    void AddResult(const std::string& position, std::uint64_t recordId);

    // The list of a run folder. Throws std::runtime_error naming the file when there is none (not a run
    // folder of ztsuite) or it cannot be read.
    static CRecord Read(const std::string& folder);
    // The run folder under logs that holds the newest list of the given suite (absolute path), or "".
    static std::string Newest(const std::string& logs, const std::string& suite);

private:
    std::string m_File;
    std::FILE* m_Stream = nullptr;
    std::set<std::string> m_Listed;
};
