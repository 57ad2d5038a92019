// The log of one suite run: its test logs, streamed to the run log (RunLog.h) as each closes, the run's
// identity and end beside them, and at the end the reports built from that run log alone (JUnit XML,
// HTML, the summary; written by reports/ through RunLogReports.h). The host creates it and hands it to
// the run.
#pragma once

#include "services/RunLog.h"
#include "services/RunOutcome.h"
#include "ztsuite/TestStatus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CTestLog;
class IRunReports;
namespace platform {
class CAppendFile;
class CMappedAppendFile;
}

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
    // or until the next AddTestLog, whichever comes first (that one may reuse its storage).
    CTestLog* AddTestLog(const char* name);
    CTestLog* CurrentTestLog() { return m_Current.get(); }
    // The current log taken out unclosed, while entries of the run are written (a worker's
    // re-initialisation between a step's attempts), and made current again, unchanged, after them: the
    // log current then is closed first.
    std::unique_ptr<CTestLog> SetAside();
    void Resume(std::unique_ptr<CTestLog> log);

    // The current test log's step begins (its place, function and kind set): a record of its own, so
    // that a report rebuilt after the process died names the step it died in. A start the run log
    // cannot take is left out; the step's own record then fails the same way, and says so.
    void RecordStepStart();

    // A step of the current pass that was not run because its condition was false: a record of its own
    // in the run log for the reports, beside (never instead of) the test logs and their counts.
    void RecordSkipped(const std::string& name, const std::string& path, const std::string& pass,
                       const std::string& reason);
    // A fact about the run for the reports ("product", "testLibrary", ...), kept in the run log so that
    // reports rebuilt from it say the same. Throws std::ios_base::failure when the run log cannot be
    // written.
    void SetProperty(const std::string& name, const std::string& value);

    // A step that got no test log because the run log could not take the one before it: counted as an
    // aborted test (an actual one when actual), and the run can no longer pass.
    void CountUnrecorded(bool actual);
    // A record could not be written to the run log: some result is missing from it.
    bool WriteFailed() const { return m_WriteFailed; }

    void SetAbortedByUser();
    bool AbortedByUser() const { return m_AbortedByUser; }
    // The host asked the run to stop, whether or not the engine still had anything left to stop.
    void SetCancelRequested();
    bool CancelRequested() const { return m_CancelRequested; }
    // True when no test log (actual test or engine entry) recorded a failure or an abort and the user
    // did not abort.
    bool SuitePassed();
    // Number of actual tests recorded.
    int TestCount();

    // The record of the step whose test log this is, as it stands now: what Stream writes to the run log
    // as the log closes, and what the views are told when the step's result is in (CRunReporter). Into
    // r, whose strings keep their capacity.
    void MakeRecord(const CTestLog& log, CStepRecord& r) const;

    // How the run ended so far, as the report and the summary will say.
    EOutcome Outcome();

    // Write the reports ("report.xml", JUnit XML, and "report.html", both built from the run log alone,
    // and any further JUnit paths given with AddReportPath) and the summary ("summary.txt"): complete
    // under their final names, or absent (an older file stays as it was). The first call marks the end of
    // the run in the run log; a current test log with unwritten changes is written to it first.
    // True on success; std::ios_base::failure, naming the file and the reason, on any I/O error.
    bool CreateReportFile();
    bool CreateSummaryFile();
    // The same reports, read back from this suite log's records in the run log. CreateReportFile falls
    // back to it when the reports built on the way cannot be used.
    bool CreateReportFileFromRunLog();
    // A further place for report.xml (a CI job's results folder); its folder is created when missing.
    void AddReportPath(const std::string& path) { m_ExtraReports.push_back(path); }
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
    // The same, with the run markers, properties and end records too.
    static bool ReadRunLog(const std::string& path, std::uint64_t offset, CRunLogVisitor& visitor);
    // Where this suite log's own records begin in its run log (after any earlier run's).
    std::uint64_t RunLogStart() const { return m_RunLogStart; }
    // The run's identity: 32 hexadecimal digits (128 random bits), made when the suite log was, and kept
    // in its run marker.
    const std::string& RunId() const { return m_RunId; }

    const std::string& Folder() const { return m_Folder; }
    std::string RunLogPath() const;
    std::string ReportPath() const;
    std::string SummaryPath() const;
    std::string HtmlReportPath() const;
    std::string OutputPath() const;

    // Appends to "output.txt", the run's transcript of everything queued for the output pane. Buffered:
    // it reaches the file at least as each test closes, at most every 50 ms of a busy run, and at the
    // end. Safe from any thread; never throws (a transcript that cannot be written stops quietly).
    void AppendOutput(std::string_view text);

    std::int32_t m_RunStage = 0;

    // Counts over the actual tests closed so far, each test once, from its latest record: abort (bit or
    // counted abort), else failure, else warning, else pass (bit 0x1 or 0x04000000). A test with none of
    // these counts in m_NoResult only; TestCount counts every actual test.
    std::uint32_t m_Passed = 0, m_Warnings = 0, m_Failed = 0, m_Aborted = 0, m_NoResult = 0;
    // The engine's entries that recorded a failure or an abort, by id, as their latest record says: the
    // entry's name and its first error.
    const std::map<std::uint64_t, std::pair<std::string, std::string>>& RunErrors() const { return m_RunErrors; }
    // The actions (steps that are no actual test, engine entries aside) whose latest record has a
    // failure or an abort; not among TestCount's.
    std::uint32_t FailedActions() const { return static_cast<std::uint32_t>(m_FailedActions.size()); }
    // The actual tests whose function a validation run did not call (among TestCount's, as passes).
    std::uint32_t NotCalledInValidation() const {
        return static_cast<std::uint32_t>(m_NotCalledInValidation.size());
    }
    // The steps recorded as skipped (RecordSkipped); not among TestCount's.
    std::uint32_t m_Skipped = 0;

private:
    friend class CTestLog;
    // now: the steady clock's reading, which paces the transcript's flush.
    void Stream(CTestLog& log, double now);
    void FlushCurrent();
    void FlushOutput();              // now
    void FlushOutputDue(double now); // when 50 ms have passed since the last flush
    void FlushOutputLocked();
    void WriteEnd();
    // The end of the run in the run log, then the summary or the reports: from the parts built on the
    // way, or read back from the run log (readBack, or when the parts cannot be used).
    void WriteReports(bool summary, bool readBack);
    std::uint32_t* Total(int kind);

    std::string m_Folder;
    std::string m_SuiteName;
    std::string m_Revision;
    std::string m_RevisionDate;
    std::string m_LibraryPath;
    std::string m_RunId;
    std::unique_ptr<CTestLog> m_Current;
    CTestLogRecord m_Record;  // the latest test log record, reused
    std::string m_RecordText; // its text, reused
    CTestLogRecord m_Started; // the latest step start, reused
    std::string m_StartedText;
    std::vector<bool> m_ShapesWritten; // by CArgumentShapes::id: in this run's log already
    std::unique_ptr<platform::CMappedAppendFile> m_RunLog;
    std::unique_ptr<IRunReports> m_Report; // null when it could not be made
    std::uint64_t m_RunLogStart = 0;
    std::uint64_t m_RunMarkerAt = 0;
    std::int64_t m_StartUnixMicros = 0;
    // The steady clock at m_StartUnixMicros: a test's start time of day is counted from the pair, so
    // that a step reads one clock, not two.
    double m_StartSteadySeconds = 0;
    std::uint64_t m_NextId = 1;
    std::uint32_t m_TestCount = 0;
    bool m_AnyFailureOrAbort = false; // over every record written, actual tests or not
    bool m_AnyWarning = false;
    bool m_AnyEarlier = false; // a test has earlier results that did not pass (a rerun, a retry)
    bool m_WriteFailed = false;
    std::map<std::uint64_t, std::pair<std::string, std::string>> m_RunErrors;
    std::set<std::uint64_t> m_FailedActions;
    std::set<std::uint64_t> m_NotCalledInValidation;
    bool m_EndWritten = false;
    std::vector<std::string> m_ExtraReports;
    std::atomic<bool> m_AbortedByUser{false}; // set by a cancel from any thread
    std::atomic<bool> m_CancelRequested{false};

    std::mutex m_OutputLock;
    std::unique_ptr<platform::CAppendFile> m_Output; // created on the first text
    std::string m_OutputBuffer;
    std::atomic<std::uint64_t> m_OutputSize{0}; // written and buffered
    std::atomic<double> m_OutputFlushedAt{0}; // written under the lock; read before it by FlushOutputDue
    bool m_OutputFailed = false;
};

// Makes a narrow name usable as a file name, in place: '/', '\\', control characters, ':', '*', '?',
// '"', '<', '>' and '|' become '_'; "", "." and ".." become "_", "_" and "__"; a name longer than
// maxBytes (at most 255, what a file system takes) is cut at a character boundary. The result never
// names another folder.
void SanitizeFileName(std::string& name, std::size_t maxBytes = 255);
