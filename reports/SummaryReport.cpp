// summary.txt: the run's counts and outcome, one fact a line.
#include "reports/SummaryReport.h"

#include "platform/File.h"
#include "reports/ReportText.h"

#include <utility>

void WriteSummary(const CRunFacts& facts, const std::string& title, const std::string& path) {
    std::string out;
    out += "Suite: " + SummaryText(title) + "\n";
    out += "Report name: " + SummaryText(title + (facts.end ? facts.end->reportNamePart : std::string())) + "\n";
    out += "Revision: " + SummaryText(facts.Property("revision")) + "\n";
    out += "Revision date: " + SummaryText(facts.Property("revisionDate")) + "\n";
    out += "Test library: " + SummaryText(facts.Property("library")) + "\n";
    if (const std::string of = facts.Property("rerunOf"); !of.empty())
        out += "Rerun of: " + SummaryText(of) + "\n";
    // Who and what was tested, as the run names them (a run log before these facts has none).
    for (const auto& [line, name] : {std::pair{"Serial: ", "serial"}, std::pair{"Operator: ", "operator"},
                                     std::pair{"Station: ", "station"}})
        if (facts.properties.count(name))
            out += line + SummaryText(facts.Property(name)) + "\n";
    out += "Tests run: " + std::to_string(facts.testCount) + "\n";
    out += "Passed: " + std::to_string(facts.passed) + "\n";
    out += "Passed with warnings: " + std::to_string(facts.warned) + "\n";
    out += "Failed: " + std::to_string(facts.failed) + "\n";
    out += "Aborted: " + std::to_string(facts.aborted) + "\n";
    out += "Without result: " + std::to_string(facts.noResult) + "\n";
    out += "Skipped (condition false): " + std::to_string(facts.skipped) + "\n";
    // Only in a run that measured: the summary of every other run reads as it always did.
    if (facts.measurements > 0)
        out += "Measurements: " + std::to_string(facts.measurements) + ", " +
               std::to_string(facts.measurementsOutside) + " outside their limits\n";
    out += std::string("Aborted by user: ") + (facts.end && facts.end->abortedByUser ? "yes" : "no") + "\n";
    // What went wrong outside the tests, which the counts above do not show.
    if (!facts.runErrors.empty()) {
        out += "Run errors: " + std::to_string(facts.runErrors.size()) + "\n";
        for (const auto& [id, entry] : facts.runErrors)
            out += "  " + SummaryText(entry.first) + ": " + SummaryText(entry.second) + "\n";
    }
    // What the run read leniently, which can change what it tested without a failure to show it.
    if (const std::vector<std::string> notices = facts.Notices(); !notices.empty()) {
        out += "Notices: " + std::to_string(notices.size()) + "\n";
        for (const std::string& notice : notices)
            out += "  " + SummaryText(notice) + "\n";
    }
    if (facts.Interrupted())
        out += "Interrupted: yes (the run log ends before the run did)\n";
    out += std::string("Result: ") + OutcomeWord(facts.Outcome()) + "\n";
    platform::WriteFileReplacing(path, out);
}
