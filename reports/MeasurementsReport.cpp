// measurements.csv, one row per measurement of each attempt of the latest record of each step.
#include "reports/MeasurementsReport.h"

#include "platform/File.h"

namespace {

// A field without a comma, quote, CR or LF goes out unchanged. Otherwise it is put in quotes and
// each quote inside is doubled, so that 5" becomes "5""".
void AppendField(std::string& out, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A yes-or-no's and a text's expected value stand in the low column: they have no bounds.
void AppendLimits(std::string& out, const CMeasurement& m) {
    // Each case writes exactly one comma, the one between the low and the high column. Add writes
    // the commas before and after the pair, so a row keeps its eleven columns whichever bounds are
    // absent.
    switch (m.comparison) {
    case EComparison::eNone:
        out += ',';
        return;
    case EComparison::eEqual:
    case EComparison::ePattern:
        AppendField(out, m.expected);
        out += ',';
        return;
    case EComparison::eAtLeast:
        out += LowText(m) + ",";
        return;
    case EComparison::eAtMost:
        out += "," + HighText(m);
        return;
    default:
        out += LowText(m) + "," + HighText(m);
        return;
    }
}

} // namespace

const char* CMeasurementRows::Header() {
    return "run,step,passes,attempt,name,value,unit,low,high,comparison,verdict\r\n";
}

void CMeasurementRows::Add(const CTestLogRecord& record, const std::string& runId,
                           const std::vector<CAttemptMeasurement>& measured) {
    if (measured.empty())
        return;
    // The buffer is kept between records, so without this the previous record's rows would be
    // written again.
    m_Rows.clear();
    std::string step = record.path;
    // Path "a/b" and name "c" give "a/b/c"; an empty path gives the name alone, with no leading
    // slash.
    if (!step.empty())
        step += '/';
    step += record.name;
    for (const CAttemptMeasurement& am : measured) {
        const CMeasurement& m = am.m;
        // An earlier attempt's row is written but not counted: only a step's last attempt counts.
        if (am.last) {
            ++m_Count;
            // Tested only within the last attempt, so m_Outside never exceeds m_Count.
            if (m.verdict == EVerdict::eFailed)
                ++m_Outside;
        }
        AppendField(m_Rows, runId);
        m_Rows += ',';
        AppendField(m_Rows, step);
        m_Rows += ',';
        AppendField(m_Rows, record.pass);
        m_Rows += ',' + std::to_string(am.attempt) + ',';
        AppendField(m_Rows, m.name);
        m_Rows += ',';
        AppendField(m_Rows, ValueText(m));
        m_Rows += ',';
        AppendField(m_Rows, m.unit);
        m_Rows += ',';
        AppendLimits(m_Rows, m);
        m_Rows += ',';
        m_Rows += ComparisonWord(m.comparison);
        m_Rows += ',';
        m_Rows += VerdictWord(m.verdict);
        m_Rows += "\r\n";
    }
    if (m_Rows.empty())
        return;
    // Reset drops the scratch file, so the first measured record after it makes a new one.
    if (!m_Scratch)
        m_Scratch = std::make_unique<platform::CScratchFile>(m_Folder);
    m_Scratch->Write(m_Rows);
}

void CMeasurementRows::Write(const std::string& path) {
    if (!m_Scratch)
        return;
    platform::CReplacingFile file(path);
    // The scratch file holds rows only; the header goes in here, once, ahead of them. Commit must
    // stay last: an exception on the way then leaves without reaching it.
    file.Write(Header());
    m_Scratch->ReadBack([&](std::string_view piece) { file.Write(piece); });
    file.Commit();
}
