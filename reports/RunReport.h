// The reports of one run, built from its run log alone: report.xml (JUnit XML as CI systems read it),
// report.html (one self-contained page) and summary.txt, so that a run whose process was killed gets
// the same reports of every step it finished. Behind `ztsuite report RUNDIR`, and the suite log's
// report writer (services/RunLogReports.h).
#pragma once

#include "services/RunLogReports.h"
#include "services/RunOutcome.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Builds the reports from a run log's content as it arrives: fed by a suite log as it writes its run
// log, or by CTestSuiteLog::ReadRunLog. The test cases go into scratch files of scratchFolder as they
// come, so memory stays small in the number of tests. The latest of a run's records counts, and a new
// run marker starts afresh (the last run of a file is the one reported).
// What a run's last line says of it: how it ended, its counts and how long it took.
struct CRunTally {
    EOutcome outcome = EOutcome::eAborted;
    std::uint32_t tests = 0, passed = 0, warned = 0, failed = 0, aborted = 0;
    // Beside the tests' counts: skipped (a condition was false), not called in a validation run, the
    // actions that failed and the engine's entries that did.
    std::uint32_t skipped = 0, notCalled = 0, failedActions = 0, runErrors = 0;
    bool validation = false;
    double seconds = 0; // from the run's start to its end (or its last record, when it has no end)
};

class CRunReportBuilder : public IRunReports {
public:
    // title: the suite's name to use whatever the run log says; empty: the run log's.
    explicit CRunReportBuilder(const std::string& scratchFolder, std::string title = {});
    ~CRunReportBuilder() override;
    CRunReportBuilder(const CRunReportBuilder&) = delete;
    CRunReportBuilder& operator=(const CRunReportBuilder&) = delete;

    void OnRun(std::uint64_t offset, std::int64_t startUnixMicros, std::string_view runId) override;
    void OnRecord(const CTestLogRecord& record) override;
    void OnStepStart(const CTestLogRecord& started) override;
    bool WantsStepStarts() const override { return true; }
    void OnProperty(const std::string& name, const std::string& value) override;
    void OnEnd(const CRunLogEnd& end) override;

    // False when the parts cannot be used: a scratch file failed, or the suite's name changed after its
    // first test case was named. The reports must then be read back from the run log.
    bool Usable() override;
    // The suite's name as the reports give it.
    std::string Title() const;
    EOutcome Outcome();
    CRunTally Tally();
    // The run's identity as its run log holds it; empty for a run log written before runs had one.
    std::string RunId() const;
    // Writes what paths name (report.xml with its further copies, report.html, summary.txt); each file
    // complete under its final name or not at all. Throws std::ios_base::failure naming the file and
    // the reason, also when the parts are not usable.
    void Write(const CRunReportPaths& paths) override;

private:
    struct CImpl;
    std::unique_ptr<CImpl> m;
};

// Reads the run log from offset (the last run in it whose marker is at or after offset) and writes
// what paths name, each complete under its final name or not at all. Returns the run's outcome.
// Throws std::ios_base::failure naming the file and the reason when the run log cannot be read or a
// report cannot be written.
EOutcome WriteRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths);
// The same, returning the run's tally (`ztsuite report RUNDIR` ends with it as the run did).
CRunTally RebuildRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths);
