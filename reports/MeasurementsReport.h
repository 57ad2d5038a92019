// measurements.csv: every measurement of a run's steps, one row each, for a spreadsheet or a script
// (RFC 4180: comma-separated, fields with a comma, a quote or a line break quoted, rows ending CRLF;
// numbers with "." as the decimal point whatever the locale).
#pragma once

#include "services/Measurement.h"
#include "services/RunLog.h"

#include <cstdint>
#include <string>

class CMeasurementRows {
public:
    // The header row: run, step, passes, attempt, name, value, unit, low, high, comparison, verdict.
    static const char* Header();
    void Reset() { m_Rows.clear(); m_Count = m_Outside = 0; }
    // The rows of the step's latest record, under the run's identity.
    void Add(const CTestLogRecord& record, const std::string& runId);
    std::uint64_t Count() const { return m_Count; }
    std::uint64_t Outside() const { return m_Outside; }
    // Complete under path or not at all (nothing is written for a run without measurements); throws
    // std::ios_base::failure naming the file and the reason.
    void Write(const std::string& path) const;

private:
    std::string m_Rows;
    std::uint64_t m_Count = 0, m_Outside = 0;
};
