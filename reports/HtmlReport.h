// report.html, one self-contained page, built as the steps arrive.
#pragma once

#include "platform/File.h"
#include "reports/RunFacts.h"
#include "services/Measurement.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The page's parts as the steps arrive: each test's row of data, and where its output starts in the
// run's transcript. Both wait in scratch files, so that the page of a long run is never held whole and
// a run's memory does not grow with its steps.
class CHtmlParts {
public:
    explicit CHtmlParts(const std::string& folder) : m_Rows(folder), m_OutputStarts(folder) {}

    // The index of the group path in the page's list of groups, added when new.
    std::size_t Group(const std::string& path);
    // measured: the step's measurements (AllAttemptsMeasurements of r), read once for every writer.
    void Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
             const std::string& message, const std::vector<CAttemptMeasurement>& measured = {});
    // The page, complete under path or not at all; output: the run's transcript (may be missing).
    void Write(const CRunFacts& facts, const std::string& title, const std::string& path,
               const std::string& output);

private:
    // Each row's own output, in row order, as JSON strings: the transcript from the row's output
    // location to the next row's; the last ones to transcriptSize (the transcript as the run ended).
    void WriteOutputs(platform::CReplacingFile& file, const std::string& output, std::uint64_t transcriptSize);

    platform::CScratchFile m_Rows;
    platform::CScratchFile m_OutputStarts; // 8 bytes a row: its output location, or kNoOutput
    std::string m_Row;
    std::deque<std::string> m_Groups;
    std::unordered_map<std::string_view, std::size_t> m_GroupIndex;
    std::size_t m_Count = 0;
};
