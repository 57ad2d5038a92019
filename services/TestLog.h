// One test's log: the messages written while one function ran, and their counts.
// Written to the run log in one record when it closes, so a test log costs no file of its own.
#pragma once

#include "services/EarlierResults.h"
#include "services/StepRecord.h"
#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class CTestSuiteLog;

class CTestLog {
public:
    // Made by CTestSuiteLog::AddTestLog. The report takes a log's latest record from the records that
    // follow one another with its id, so a log made directly must not be reopened once another log of
    // the suite has written a record.
    CTestLog(CTestSuiteLog& suite, std::string name);
    CTestLog(const CTestLog&) = delete;
    CTestLog& operator=(const CTestLog&) = delete;

    void IsActualTest(bool actual) { m_Actual = actual; }
    // The function was due but a validation run did not call it (it calls only what can write back).
    void MarkNotCalledInValidation() { m_NotCalledInValidation = true; }
    bool NotCalledInValidation() const { return m_NotCalledInValidation; }
    // The engine's own entry (a stage error, a failed init or exit, a cancel), not a function's log.
    void MarkEngineEntry() { m_EngineEntry = true; }
    bool IsEngineEntry() const { return m_EngineEntry; }
    bool IsActualTest() const { return m_Actual; }
    // Starts the log's clock afresh and records the wall-clock start for the record's header, so that the
    // duration measures the call and not the engine's set-up before it.
    void GenerateTempHeader();
    // Where the test stands in the suite, for the reports: see CTestLogRecord's path and pass.
    void SetReportPlace(std::string path, std::string pass) {
        m_Path = std::move(path);
        m_Pass = std::move(pass);
    }
    const std::string& Path() const { return m_Path; }
    const std::string& Pass() const { return m_Pass; }
    // For the step's record: the function the step calls, and that it was never called (the library
    // does not export it).
    void SetFunction(std::string function) { m_Function = std::move(function); }
    const std::string& Function() const { return m_Function; }
    // The call's arguments, filled by the dispatcher as it passes them and once the call returned;
    // each attempt's its own.
    CStepArguments& Arguments() { return m_Details.arguments; }
    const CStepArguments& Arguments() const { return m_Details.arguments; }
    // Everything the step's record takes from its producers (CStepDetails), for a new fact's producer.
    CStepDetails& Details() { return m_Details; }
    const CStepDetails& Details() const { return m_Details; }
    void MarkNotCalled() { m_NotCalled = true; }
    bool NotCalled() const { return m_NotCalled; }
    // The facts the step's record takes along, in the order they came: the measurements, and after a
    // retry "attempts" (the last attempt's number), each earlier attempt's messages ("attempt.1", ...)
    // and its measurements, renamed to "measurement.1", ... so that only the last attempt's count.
    std::vector<std::pair<std::string, std::string>>& Facts() { return m_Details.facts; }
    const std::vector<std::pair<std::string, std::string>>& Facts() const { return m_Details.facts; }
    // The names of the measurements recorded so far in this step: each is recorded once.
    std::unordered_set<std::string>& MeasurementNames() { return m_MeasurementNames; }

    // Open reopens a closed log for more writes; Close streams it to the run log (once per change).
    // A reopened log closed again writes a further record, which supersedes the earlier one.
    // Close throws std::ios_base::failure when the run log cannot be written; the log stays unwritten
    // (a later Close tries again). Writes after Close are kept and go out with the next record.
    void Open();
    void Close();
    bool IsOpen() const { return m_Open; }

    // Adds a message; the status's abort, failure and warning bits count, and the status joins the
    // log's status. The third argument is unused (kept for callers that pass a format name).
    void Write(TEST_STATUS status, const char* text, const char* unused = nullptr);
    void Write(TEST_STATUS status, const wchar_t* text, const wchar_t* unused = nullptr);

    // The status a function returned, joined into the log's status without counting a message.
    void RecordStatus(TEST_STATUS status);

    // The test's own result is in (its function returned and the engine has counted it). Later writes
    // (a cancel, a stage error) still join the messages, so that nothing written is lost, but no longer
    // change the status, the counts or the first error: they are the run's, not the test's.
    void Settle() { m_Settled = true; }
    bool IsSettled() const { return m_Settled; }

    TEST_STATUS TestStatus() const { return m_Status; }
    std::uint32_t AbortCount() const { return m_Aborts; }
    std::uint32_t FailureCount() const { return m_Failures; }
    std::uint32_t WarningCount() const { return m_Warnings; }
    const std::string& Name() const { return m_Name; }
    // One line per write: "ABORT: ", "FAILURE: " or "WARNING: " (the highest of the status's bits) and
    // the text, with a line break added when the text has none.
    const std::string& Messages() const { return m_Messages; }
    // Each write's status and where its lines end in Messages, in order.
    const std::vector<CStepMessage>& MessageStatuses() const { return m_MessageStatuses; }
    // The text of the first write with an abort or failure bit, without trailing line breaks.
    const std::string& FirstError() const { return m_FirstError; }
    // Unique within its suite log; the records of one log carry it.
    std::uint64_t Id() const { return m_Id; }
    // Seconds the log has been open, over all its openings.
    double Seconds() const;

    // A retry: the log, not yet closed, begins the step's next attempt, with the id, name and place kept.
    // The failed attempt is never written as a record of its own, so only the last attempt counts; it
    // becomes an earlier result (first the attempts, then an earlier run's) and a fact of the record.
    void BeginNextAttempt();
    // Which attempt the log holds: 1 until a retry.
    std::uint32_t Attempt() const { return m_Attempt; }
    // What an earlier run said of this step (a rerun), kept after the attempts' results.
    void SetEarlierRunResult(CEarlierResult result) { m_EarlierRun = {std::move(result)}; }
    std::vector<CEarlierResult> EarlierResults() const;
    bool HasEarlierResults() const { return !m_Attempts.empty() || !m_EarlierRun.empty(); }

private:
    // As a new log of the suite named name, keeping the strings' capacity: a log is opened per step.
    void Restart(const char* name);
    void BeginResult();
    // Reads the clock for the start of the test: its steady time and its time of day.
    void StampStart();

    CTestSuiteLog& m_Suite;
    std::string m_Name;
    std::string m_Messages;
    std::string m_FirstError;
    std::string m_Path;
    std::string m_Pass;
    std::string m_Function;
    std::vector<CStepMessage> m_MessageStatuses;
    CStepDetails m_Details;
    std::unordered_set<std::string> m_MeasurementNames;
    std::uint64_t m_Id = 0;
    std::uint64_t m_OutputFrom = 0;
    std::int64_t m_StartUnixMicros = 0;
    TEST_STATUS m_Status = 0;
    std::uint32_t m_Aborts = 0;
    std::uint32_t m_Failures = 0;
    std::uint32_t m_Warnings = 0;
    bool m_Actual = true;
    bool m_EngineEntry = false;
    bool m_NotCalled = false;
    bool m_Open = true;
    bool m_Dirty = true;
    bool m_Settled = false;
    bool m_NotCalledInValidation = false;
    double m_StartSeconds = 0;  // steady clock at the start of the current opening
    double m_ClosedSeconds = 0; // over the earlier openings
    int m_Counted = -1;         // the suite total this log was last counted in; -1: none
    std::uint32_t m_Attempt = 1;
    std::vector<CEarlierResult> m_Attempts;  // the failed attempts before this one
    std::vector<CEarlierResult> m_EarlierRun; // at most one
    friend class CTestSuiteLog;
};
