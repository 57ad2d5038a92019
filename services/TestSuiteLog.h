// The log of one suite run: its test logs, streamed to the run log as each closes, and at the end the
// report file (JUnit XML) and the summary file. The host creates it and hands it to the run.
#pragma once

#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <memory>
#include <string>

class CTestLog;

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

    // Write the report and summary files: complete under their final names, or absent.
    bool CreateReportFile();
    bool CreateSummaryFile();
    void AttemptDeleteTempFiles();

    const std::string& Folder() const { return m_Folder; }
    std::string RunLogPath() const;
    std::string ReportPath() const;
    std::string SummaryPath() const;

    std::int32_t m_RunStage = 0;

    // Counts over the actual tests closed so far.
    std::uint32_t m_Passed = 0, m_Warnings = 0, m_Failed = 0, m_Aborted = 0;

private:
    friend class CTestLog;
    void Stream(CTestLog& log);

    std::string m_Folder;
    std::string m_SuiteName;
    std::string m_Revision;
    std::string m_RevisionDate;
    std::unique_ptr<CTestLog> m_Current;
    int m_RunLogFd = -1;
    bool m_AbortedByUser = false;
};

// Makes a narrow name usable as a file name, in place.
void SanitizeFileName(std::string& name);
