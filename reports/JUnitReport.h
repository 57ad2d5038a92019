// report.xml, the run as JUnit XML, built as the steps arrive.
#pragma once

#include "platform/File.h"
#include "reports/RunFacts.h"
#include "services/Measurement.h"
#include "services/RunLogReports.h"

#include <string>
#include <vector>

// The JUnit report's test cases as the steps arrive, in a scratch file; the head, which counts them,
// is written in front of them at the end.
class CJUnitParts {
public:
    explicit CJUnitParts(const std::string& folder) : m_Cases(folder) {}

    // message: what the failure, error or skip says; for a warning, the warning. earlier: the test's
    // earlier results that did not pass, in the order the report lists them (EarlierResults.h).
    // measured: the step's measurements (AllAttemptsMeasurements of r), read once for every writer.
    void Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
             std::string& message, const std::vector<CEarlierResult>& earlier = {},
             const std::vector<CAttemptMeasurement>& measured = {});
    // report.xml and its further copies, each complete under its final name or not at all.
    void Write(const CRunFacts& facts, const std::string& title, const CRunReportPaths& paths);

private:
    platform::CScratchFile m_Cases;
    std::string m_Out;
};
