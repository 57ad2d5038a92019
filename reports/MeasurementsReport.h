// measurements.csv: every measurement of a run's steps, one row each, for a spreadsheet or a script
// (RFC 4180: comma-separated, fields with a comma, a quote or a line break quoted, rows ending CRLF;
// numbers with "." as the decimal point whatever the locale).
#pragma once

#include "services/Measurement.h"
#include "services/RunLog.h"

#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <string>

// The rows wait in a scratch file of the report's folder, made at the first one, so that a long run's
// measurements take no memory and a run without any makes no file.
class CMeasurementRows {
public:
    explicit CMeasurementRows(std::string scratchFolder) : m_Folder(std::move(scratchFolder)) {}
    // The header row: run, step, passes, attempt, name, value, unit, low, high, comparison, verdict.
    static const char* Header();
    void Reset() {
        m_Scratch.reset();
        m_Count = m_Outside = 0;
    }
    // The rows of the step's latest record, under the run's identity.
    // measured: the record's measurements (AllAttemptsMeasurements), read once for every writer.
    void Add(const CTestLogRecord& record, const std::string& runId, const std::vector<CAttemptMeasurement>& measured);
    std::uint64_t Count() const { return m_Count; }
    std::uint64_t Outside() const { return m_Outside; }
    // Complete under path or not at all (nothing is written for a run without measurements); throws
    // std::ios_base::failure naming the file and the reason.
    void Write(const std::string& path);

private:
    std::string m_Folder;
    std::unique_ptr<platform::CScratchFile> m_Scratch;
    std::string m_Rows; // the record's rows, reused
    std::uint64_t m_Count = 0, m_Outside = 0;
};
