// The reports of one run, built from its run log alone: report.xml (JUnit XML as CI systems read it),
// report.html (one self-contained page) and summary.txt, so that a run whose process was killed gets
// the same reports of every step it finished. Also the one word that says how a run ended.
#pragma once

#include "services/TestSuiteLog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a run ended, in order of precedence.
enum class EOutcome {
    eDidNotExecute,      // another suite run held the single-instance claim
    eCancelled,          // a cancel was requested
    ePassed,             // no failure, no abort (a suite of actions alone that completed included)
    ePassedWithWarnings, // as ePassed, with at least one warning
    eFailed,             // otherwise, when tests were counted
    eAborted,            // otherwise, or the run log ends without the run's end (the process died)
};

// "Did not execute", "Cancelled", "Passed", "Passed with warnings", "Failed", "Aborted".
const char* OutcomeWord(EOutcome outcome);
EOutcome DecideOutcome(bool executed, bool cancelled, bool passed, bool warnings, std::uint32_t tests);
// The exit status of a run that ended so: 0 for a pass, 1 otherwise.
inline int OutcomeExitStatus(EOutcome outcome) {
    return outcome == EOutcome::ePassed || outcome == EOutcome::ePassedWithWarnings ? 0 : 1;
}

// Seconds with six decimals, appended exactly as std::to_chars writes them (fixed, precision 6): what the
// run log and the reports say of a duration. Seconds6Value: the value that text reads back as.
void AppendSeconds6(std::string& out, double seconds);
double Seconds6Value(double seconds);

struct CRunReportPaths {
    std::string xml;                  // empty: not written
    std::vector<std::string> moreXml; // the same report elsewhere (--junit)
    std::string html;
    std::string summary;
    std::string output; // the run's transcript, quoted around failures in the HTML; may be missing
};

// Builds the reports from a run log's content as it arrives: fed by a suite log as it writes its run
// log, or by CTestSuiteLog::ReadRunLog. The test cases go into scratch files of scratchFolder as they
// come, so memory stays small in the number of tests. The latest of a run's records counts, and a new
// run marker starts afresh (the last run of a file is the one reported).
class CRunReportBuilder : public CRunLogVisitor {
public:
    // title: the suite's name to use whatever the run log says; empty: the run log's.
    explicit CRunReportBuilder(const std::string& scratchFolder, std::string title = {});
    ~CRunReportBuilder() override;
    CRunReportBuilder(const CRunReportBuilder&) = delete;
    CRunReportBuilder& operator=(const CRunReportBuilder&) = delete;

    void OnRun(std::uint64_t offset, std::int64_t startUnixMicros) override;
    void OnRecord(const CTestLogRecord& record) override;
    void OnProperty(const std::string& name, const std::string& value) override;
    void OnEnd(const CRunLogEnd& end) override;

    // False when the parts cannot be used: a scratch file failed, or the suite's name changed after its
    // first test case was named. The reports must then be read back from the run log.
    bool Usable();
    // The suite's name as the reports give it.
    std::string Title() const;
    EOutcome Outcome();
    // Writes what paths name (report.xml with its further copies, report.html, summary.txt); each file
    // complete under its final name or not at all. Throws std::ios_base::failure naming the file and
    // the reason, also when the parts are not usable.
    void Write(const CRunReportPaths& paths);

private:
    struct CImpl;
    std::unique_ptr<CImpl> m;
};

// Reads the run log from offset (the last run in it whose marker is at or after offset) and writes
// what paths name, each complete under its final name or not at all. Returns the run's outcome.
// Throws std::ios_base::failure naming the file and the reason when the run log cannot be read or a
// report cannot be written.
EOutcome WriteRunReports(const std::string& runLog, std::uint64_t offset, const CRunReportPaths& paths);

// Joins JUnit reports (of shards of one suite run on several machines) into one at out: the counts and
// times summed, every (classname, name) kept unique, and the init and exit entries, which every shard
// has, kept once per shard with the shard's number in their classname. Throws std::runtime_error
// naming the file at fault when a report cannot be read or is not a JUnit report, and
// std::ios_base::failure when out cannot be written.
void MergeJUnitReports(const std::string& out, const std::vector<std::string>& reports);
