// One test's log: the messages written while one function ran, and their counts.
// Written to the run log in one record when it closes, so a test log costs no file of its own.
#pragma once

#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <string>

class CTestSuiteLog;

class CTestLog {
public:
    CTestLog(CTestSuiteLog& suite, std::string name);
    CTestLog(const CTestLog&) = delete;
    CTestLog& operator=(const CTestLog&) = delete;

    void IsActualTest(bool actual) { m_Actual = actual; }
    bool IsActualTest() const { return m_Actual; }
    void GenerateTempHeader();

    // Open reopens a closed log for more writes; Close streams it to the run log (once per change).
    void Open();
    void Close();
    bool IsOpen() const { return m_Open; }

    // Adds a message; the status's abort, failure and warning bits count, and the status joins the
    // log's status. The third argument is unused (kept for callers that pass a format name).
    void Write(TEST_STATUS status, const char* text, const char* unused = nullptr);
    void Write(TEST_STATUS status, const wchar_t* text, const wchar_t* unused = nullptr);

    // The status a function returned, joined into the log's status without counting a message.
    void RecordStatus(TEST_STATUS status);

    TEST_STATUS TestStatus() const { return m_Status; }
    std::uint32_t AbortCount() const { return m_Aborts; }
    std::uint32_t FailureCount() const { return m_Failures; }
    std::uint32_t WarningCount() const { return m_Warnings; }
    const std::string& Name() const { return m_Name; }
    const std::string& Messages() const { return m_Messages; }

private:
    CTestSuiteLog& m_Suite;
    std::string m_Name;
    std::string m_Messages;
    TEST_STATUS m_Status = 0;
    std::uint32_t m_Aborts = 0;
    std::uint32_t m_Failures = 0;
    std::uint32_t m_Warnings = 0;
    bool m_Actual = true;
    bool m_Open = true;
    bool m_Dirty = true;
    double m_StartSeconds = 0;
    friend class CTestSuiteLog;
};
