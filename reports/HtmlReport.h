// report.html, one self-contained page, built as the steps arrive.
#pragma once

#include "platform/File.h"
#include "reports/RunFacts.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The page's parts as the steps arrive: each test's row of data, and the failures and aborts, which the
// page shows first. The rows wait in a scratch file, so that the page of a long run is never held whole.
class CHtmlParts {
public:
    explicit CHtmlParts(const std::string& folder) : m_Rows(folder) {}

    // The index of the group path in the page's list of groups, added when new.
    std::size_t Group(const std::string& path);
    void Add(const CTestLogRecord& r, ECase kind, const CCasePlace& place, const std::string& name,
             const std::string& message);
    // The page, complete under path or not at all; output: the run's transcript (may be missing).
    void Write(const CRunFacts& facts, const std::string& title, const std::string& path,
               const std::string& output);

private:
    struct CProblem {
        std::string classname, name, message, messages;
        std::uint64_t outputFrom, outputTo;
    };

    // The pane's text from a little before a step started (from a line start) to its end, as the
    // transcript has it; empty without a transcript.
    static std::string PaneText(const std::string& output, std::uint64_t from, std::uint64_t to);

    static constexpr std::size_t kMaxProblems = 1000;
    static constexpr std::uint64_t kPaneBefore = 2048, kPaneAfter = 16384;
    platform::CScratchFile m_Rows;
    std::string m_Row;
    std::vector<CProblem> m_Problems;
    std::size_t m_MoreProblems = 0;
    std::deque<std::string> m_Groups;
    std::unordered_map<std::string_view, std::size_t> m_GroupIndex;
    std::size_t m_Count = 0;
};
