// One test's log: kept in memory while the test runs (a write costs an append to a string) and streamed
// to the suite's run log in one record when it closes.
#include "services/TestLog.h"

#include "platform/Utf.h"
#include "services/Measurement.h"
#include "services/TestSuiteLog.h"

#include <chrono>
#include <cstdio>
#include <cmath>

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}


const char* Tag(TEST_STATUS status) {
    if (status & TS_ABORTED)
        return "ABORT: ";
    if (status & TS_FAILED)
        return "FAILURE: ";
    if (status & TS_WARNING)
        return "WARNING: ";
    return "";
}

} // namespace

CTestLog::CTestLog(CTestSuiteLog& suite, std::string name)
    : m_Suite(suite), m_Name(std::move(name)), m_Id(suite.m_NextId++) {
    StampStart();
    m_OutputFrom = suite.m_OutputSize;
}

void CTestLog::Restart(const char* name) {
    m_Name = name;
    m_Path.clear();
    m_Pass.clear();
    m_Function.clear();
    m_Id = m_Suite.m_NextId++;
    m_Actual = true;
    m_EngineEntry = false;
    m_Counted = -1;
    m_Attempt = 1;
    m_Attempts.clear();
    m_EarlierRun.clear();
    m_Details.Clear();
    BeginResult();
}

// What one call of the step writes, begun afresh: the messages, counts and status, and the clock.
void CTestLog::BeginResult() {
    m_Messages.clear();
    m_FirstError.clear();
    m_MessageStatuses.clear();
    m_MeasurementNames.clear();
    m_Details.arguments.Clear(); // each attempt's call its own
    m_NotCalled = false;
    m_OutputFrom = m_Suite.m_OutputSize;
    m_Status = 0;
    m_Aborts = m_Failures = m_Warnings = 0;
    m_NotCalledInValidation = false;
    m_Open = true;
    m_Dirty = true;
    m_Settled = false;
    StampStart();
    m_ClosedSeconds = 0;
}

void CTestLog::BeginNextAttempt() {
    CEarlierResult result;
    result.abort = (m_Status & TS_ABORTED) != 0 || m_Aborts != 0;
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(m_Status));
    result.message = "attempt " + std::to_string(m_Attempt) + ": " +
                     (!m_FirstError.empty() ? m_FirstError
                                            : std::string(result.abort ? "Aborted" : "Failed") + " with status " + status);
    m_Attempts.push_back(std::move(result));
    const std::string earlierMeasurement = EarlierMeasurementFact(m_Attempt);
    for (auto& fact : m_Details.facts)
        if (fact.first == kMeasurementFact)
            fact.first = earlierMeasurement;
    m_Details.facts.emplace_back("attempt." + std::to_string(m_Attempt), m_Messages);
    ++m_Attempt;
    bool found = false;
    for (auto& fact : m_Details.facts)
        if (fact.first == "attempts") {
            fact.second = std::to_string(m_Attempt);
            found = true;
        }
    if (!found)
        m_Details.facts.emplace_back("attempts", std::to_string(m_Attempt));
    BeginResult();
}

std::vector<CEarlierResult> CTestLog::EarlierResults() const {
    std::vector<CEarlierResult> results = m_Attempts;
    results.insert(results.end(), m_EarlierRun.begin(), m_EarlierRun.end());
    return results;
}

// One reading for both: the time of day is counted from the run's start on the steady clock.
void CTestLog::StampStart() {
    m_StartSeconds = SteadySeconds();
    m_StartUnixMicros = m_Suite.m_StartUnixMicros +
                        std::llround((m_StartSeconds - m_Suite.m_StartSteadySeconds) * 1e6);
}

void CTestLog::GenerateTempHeader() {
    m_OutputFrom = m_Suite.m_OutputSize;
    StampStart();
    m_ClosedSeconds = 0;
    m_Dirty = true;
}

void CTestLog::Open() {
    if (m_Open)
        return;
    m_Open = true;
    m_StartSeconds = SteadySeconds();
    m_Dirty = true; // its duration changes: the next Close writes a superseding record
}

void CTestLog::Close() {
    // The moment it closed also paces the transcript's flush after the record.
    double now = -1;
    if (m_Open) {
        now = SteadySeconds();
        m_ClosedSeconds += now - m_StartSeconds;
        m_Open = false;
    }
    if (m_Dirty)
        m_Suite.Stream(*this, now >= 0 ? now : SteadySeconds());
}

double CTestLog::Seconds() const {
    return m_ClosedSeconds + (m_Open ? SteadySeconds() - m_StartSeconds : 0.0);
}

void CTestLog::Write(TEST_STATUS status, const char* text, const char* /*unused*/) {
    const std::string_view body = text ? std::string_view(text) : std::string_view();
    m_Messages += Tag(status);
    m_Messages += body;
    if (body.empty() || body.back() != '\n')
        m_Messages += '\n';
    m_MessageStatuses.push_back({status, static_cast<std::uint32_t>(m_Messages.size())});
    m_Dirty = true;
    if (m_Settled)
        return;

    if (status & TS_ABORTED)
        ++m_Aborts;
    if (status & TS_FAILED)
        ++m_Failures;
    if (status & TS_WARNING)
        ++m_Warnings;
    m_Status |= status;
    if ((status & (TS_ABORTED | TS_FAILED)) && m_FirstError.empty()) {
        std::string_view first = body;
        while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
            first.remove_suffix(1);
        m_FirstError = first;
        if (m_FirstError.empty()) // an error without text still says what it was
            m_FirstError = (status & TS_ABORTED) ? "ABORT" : "FAILURE";
    }
}

void CTestLog::Write(TEST_STATUS status, const wchar_t* text, const wchar_t* /*unused*/) {
    const std::string narrow = Utf16ToUtf8(text);
    Write(status, text ? narrow.c_str() : nullptr, nullptr);
}

void CTestLog::RecordStatus(TEST_STATUS status) {
    if (!m_Settled && (m_Status | status) != m_Status) {
        m_Status |= status;
        m_Dirty = true;
    }
}
