// A measurement's way into the running step: its limits, its verdict, its line in the test log and
// its place among the step's facts.
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/Measurement.h"
#include "services/RunReporter.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "ztsuite/Exceptions.h"

#include <cmath>

namespace {

// Limits the library gave that cannot be met by any value, or that compare with nothing.
void CheckOwnLimits(const CMeasurement& m) {
    const bool number = m.kind == EMeasureKind::eNumber;
    if (number && (std::isnan(m.low) || std::isnan(m.high)) && m.comparison != EComparison::eNone)
        throw CZTRunTimeException("Measurement " + m.name + ": a limit is not a number.");
    if ((m.comparison == EComparison::eBetween || m.comparison == EComparison::eBetweenExclusive) && m.low > m.high)
        throw CZTRunTimeException("Measurement " + m.name + ": the low limit " + NumberText(m.low) +
                                  " is above the high limit " + NumberText(m.high) + ".");
    if (m.comparison == EComparison::eNear && !(m.high >= 0))
        throw CZTRunTimeException("Measurement " + m.name + ": the tolerance " + NumberText(m.high) +
                                  " is negative.");
}

// The run's [Limits] for m, when it has none of its own. A value that does not read as limits fails
// the measurement with a message naming the file and line, rather than leaving it unjudged.
bool TakeRunLimits(CMeasurement& m, const CTestLog& log, std::string& problem) {
    const CIniArgs* store = CAppState::m_sTheApp != nullptr ? CAppState::m_sTheApp->m_pIniArgs : nullptr;
    if (store == nullptr)
        return true;
    std::string stepPath = log.Path();
    if (!stepPath.empty() && stepPath.back() != '/')
        stepPath += '/';
    stepPath += log.Name();
    std::string value;
    const std::string key = FindLimitsKey(*store, stepPath, m.name, value);
    if (key.empty())
        return true;
    std::string error;
    if (ReadLimits(value, m.kind, m, error))
        return true;
    m.comparison = EComparison::eNone;
    problem = store->Where("Limits", key) + "[Limits] " + CIniArgs::Unblanked(key) + ": " + error;
    return false;
}

} // namespace

bool CRunReporter::LibraryMeasurement(CMeasurement& m) {
    CTestSuiteLog* suite = StateLog();
    CTestLog* log = suite != nullptr ? suite->CurrentTestLog() : nullptr;
    if (log == nullptr || CAppState::m_sTheApp == nullptr || !CAppState::m_sTheApp->m_FunctionExecuting)
        throw CZTRunTimeException("Measurement " + m.name + ": no test function is running.");
    if (m.name.empty())
        throw CZTRunTimeException("A measurement needs a name.");
    CheckOwnLimits(m);
    if (log->MeasurementNames().count(m.name) != 0)
        throw CZTRunTimeException("Measurement " + m.name + " was already recorded in this step.");

    std::string problem;
    const bool unreadable = m.comparison == EComparison::eNone && !TakeRunLimits(m, *log, problem);
    m.verdict = unreadable ? EVerdict::eFailed : Judge(m);
    m.KeepTexts(); // final now: the message and the record write them
    if (unreadable) {
        LibraryMessage(TS_FAILED, "Measurement " + MeasurementLine(m) + " has unreadable limits: " + problem);
    } else {
        if (m.verdict == EVerdict::eFailed)
            LibraryMessage(TS_FAILED, "Measurement " + MeasurementLine(m) + ": outside its limits");
        else if (m.verdict == EVerdict::ePassed)
            LibraryMessage(1, "Measurement " + MeasurementLine(m) + ": within its limits");
    }
    log->MeasurementNames().insert(m.name);
    log->Facts().emplace_back(std::string(kMeasurementFact), EncodeMeasurement(m));
    const bool notANumber = m.kind == EMeasureKind::eNumber && std::isnan(m.value);
    return m.verdict != EVerdict::eFailed && !notANumber;
}
