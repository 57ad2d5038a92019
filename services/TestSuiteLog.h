// The log of one suite run: its test logs, streamed to the run log as each closes, and at the end the
// report file (JUnit XML) and the summary file. The host creates it and hands it to the run.
#pragma once

#include "ztsuite/TestStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CTestLog;
namespace platform {
class CMappedAppendFile;
class CReplacingFile;
class CScratchFile;
}

// One record of a run log: a test log as it was when it closed.
struct CTestLogRecord {
    std::uint64_t id = 0;
    bool actual = true;
    TEST_STATUS status = 0;
    std::uint32_t aborts = 0, failures = 0, warnings = 0;
    double seconds = 0;
    std::int64_t startUnixMicros = 0;
    std::string name;
    std::string firstError;
    std::string messages;
};

class CTestSuiteLog {
public:
    // folder: where the run log, report and summary go; created when missing.
    // Throws std::ios_base::failure when the folder or the run log cannot be created.
    explicit CTestSuiteLog(const std::string& folder);
    ~CTestSuiteLog();
    CTestSuiteLog(const CTestSuiteLog&) = delete;
    CTestSuiteLog& operator=(const CTestSuiteLog&) = delete;

    void SetSuiteName(const char* name);
    void SetSuiteRevision(const char* revision);
    void SetSuiteRevisionDate(const char* date);
    // The file the test library was loaded from: recorded in the run log at once, and a property of
    // the report.
    void SetLibraryPath(const std::string& path);

    // Opens a new current test log (closing the previous one). The log lives as long as the suite log
    // or until the next AddTestLog, whichever comes first.
    CTestLog* AddTestLog(const char* name);
    CTestLog* CurrentTestLog() { return m_Current.get(); }

    void SetAbortedByUser();
    bool AbortedByUser() const { return m_AbortedByUser; }
    // True when no test log (actual test or engine entry) recorded a failure or an abort and the user
    // did not abort.
    bool SuitePassed();
    // Number of actual tests recorded.
    int TestCount();

    // Write the report ("report.xml", JUnit XML over the actual tests of this run, from the test
    // cases built as their records went to the run log) and the summary ("summary.txt"): complete under
    // their final names, or absent (an older file stays as it was). A current test log with unwritten
    // changes is written to the run log first. True on success; std::ios_base::failure, naming the file
    // and the reason, on any I/O error.
    bool CreateReportFile();
    bool CreateSummaryFile();
    // The same report, built by reading this suite log's records back from the run log. CreateReportFile
    // falls back to it when the cases built on the way cannot be used.
    bool CreateReportFileFromRunLog();
    // Removes temporaries of the report and summary left by this process or by processes that no
    // longer run. Never throws.
    void AttemptDeleteTempFiles();

    // The records of a run log from offset on, in file order, each handed to visit (valid during the
    // call only). Stops at a damaged or incomplete record (a process killed in the middle of a write
    // leaves one after its last complete record) and returns false then; true when the whole file was
    // read. Run markers are skipped.
    // Throws std::ios_base::failure when the file cannot be read.
    static bool ReadRunLog(const std::string& path, std::uint64_t offset,
                           const std::function<void(const CTestLogRecord&)>& visit);
    // Where this suite log's own records begin in its run log (after any earlier run's).
    std::uint64_t RunLogStart() const { return m_RunLogStart; }

    const std::string& Folder() const { return m_Folder; }
    std::string RunLogPath() const;
    std::string ReportPath() const;
    std::string SummaryPath() const;

    std::int32_t m_RunStage = 0;

    // Counts over the actual tests closed so far, each test once, from its latest record: abort (bit or
    // counted abort), else failure, else warning, else pass (bit 0x1 or 0x04000000). A test with none of
    // these counts in m_NoResult only; TestCount counts every actual test.
    std::uint32_t m_Passed = 0, m_Warnings = 0, m_Failed = 0, m_Aborted = 0, m_NoResult = 0;

private:
    friend class CTestLog;
    // What the suite element of the report counts.
    struct CReportTotals {
        std::uint32_t tests = 0, failures = 0, errors = 0;
        double seconds = 0;
        void Add(TEST_STATUS status, std::uint32_t abortCount, std::uint32_t failureCount,
                 std::uint32_t warningCount, double caseSeconds);
    };
    // The latest test case, held back while a reopened log may still supersede it.
    struct SPendingCase {
        bool held = false, actual = false;
        std::uint64_t id = 0;
        TEST_STATUS status = 0;
        std::uint32_t aborts = 0, failures = 0, warnings = 0;
        double seconds = 0;
        std::string xml;
    };

    void Stream(CTestLog& log);
    void StreamToReport(const CTestLog& log, double seconds);
    void EmitPendingCase();
    void AddPendingTo(CReportTotals& totals) const;
    void WriteReportHead(platform::CReplacingFile& file, const CReportTotals& totals) const;
    void FlushCurrent();
    std::uint32_t* Total(int kind);

    std::string m_Folder;
    std::string m_SuiteName;
    std::string m_Revision;
    std::string m_RevisionDate;
    std::string m_LibraryPath;
    // The engine's own entries that hold a failure or an abort (a stage error, a cancel, a failed init
    // or exit), by id: the report and the summary list them beside the tests.
    std::map<std::uint64_t, std::pair<std::string, std::string>> m_RunEntries;
    std::unique_ptr<CTestLog> m_Current;
    std::unique_ptr<platform::CMappedAppendFile> m_RunLog;
    std::unique_ptr<platform::CScratchFile> m_ReportBody; // the test cases before the pending one
    CReportTotals m_ReportTotals;                          // of the cases in m_ReportBody
    SPendingCase m_PendingCase;
    std::optional<std::string> m_ReportClassName;
    bool m_ReportStreamed = true;
    std::uint64_t m_RunLogStart = 0;
    std::int64_t m_StartUnixMicros = 0;
    std::uint64_t m_NextId = 1;
    std::uint32_t m_TestCount = 0;
    bool m_AnyFailureOrAbort = false; // over every record written, actual tests or not
    std::atomic<bool> m_AbortedByUser{false}; // set by a cancel from any thread
};

// Makes a narrow name usable as a file name, in place: '/', '\\', control characters, ':', '*', '?',
// '"', '<', '>' and '|' become '_'; "", "." and ".." become "_", "_" and "__"; a name longer than
// maxBytes (at most 255, what a file system takes) is cut at a character boundary. The result never
// names another folder.
void SanitizeFileName(std::string& name, std::size_t maxBytes = 255);
