// What a run reads leniently is named: a value text that names no variable reads as 0, and the run
// says so once per place, with the file and line, in the terminal, the report and the summary; with
// --strict the run refuses such a suite before it starts.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A misspelt condition variable (line 8) that skips the failing group on each of three passes, and a
// misspelt bound (line 6).
std::string MisspeltSuite() {
    return Suite("  <Variables><Local name=\"runFailing\" type=\"LONG\" value=\"1\"/>\n"
                 "  <Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n"
                 "  <InitGroup/>\n"
                 "  <Group name=\"Passes\" iterator=\"i\" from=\"firstPass\" to=\"2\">\n"
                 "    <Group name=\"Failing\"><Condition><Comparison operator=\"eq\">\n"
                 "      <Value value=\"runFaling\"/><Value value=\"1\"/></Comparison></Condition>\n"
                 "      <Function name=\"Fail\" type=\"PassFailTest\"/></Group>\n"
                 "    " + Note(1, "Steady") +
                 "  </Group>\n");
}

TEST(LenientReading, AValueThatNamesNoVariableIsNamedOnceWithItsFileAndLine) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("misspelt.xml", MisspeltSuite());
    const std::string condition = "misspelt.xml:8: 'runFaling' names no variable and is read as 0";
    const std::string bound = "misspelt.xml:6: 'firstPass' names no variable and is read as 0";

    const CRun run = folder.Run({"run", suite.string()});
    // Still read as before: the group is skipped and the run passes; but it is said, once.
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(Count(run.out, condition), 1u) << run.Describe();
    EXPECT_EQ(Count(run.out, bound), 1u) << run.Describe();
    const std::vector<fs::path> runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Count(ReadText(runs[0] / "output.txt"), condition), 1u);
    // The report's standard error and the summary name both, and so do reports rebuilt from the run log.
    auto reportsNameThem = [&](const std::string& what) {
        SCOPED_TRACE(what);
        const std::string report = ReadText(runs[0] / "report.xml");
        const auto err = report.find("<system-err>");
        ASSERT_NE(err, std::string::npos) << report;
        EXPECT_EQ(Count(report.substr(err), condition + "\n"), 1u) << report;
        EXPECT_EQ(Count(report.substr(err), bound + "\n"), 1u) << report;
        EXPECT_THAT(report, Not(HasSubstr("notice."))) << "a notice is no property";
        const std::string summary = ReadText(runs[0] / "summary.txt");
        EXPECT_THAT(summary, HasSubstr("Notices: 2\n  " + bound + "\n  " + condition + "\n")) << summary;
    };
    reportsNameThem("as the run wrote them");
    fs::remove(runs[0] / "report.xml");
    fs::remove(runs[0] / "summary.txt");
    const CRun rebuilt = folder.Run({"report", runs[0].string()}, {}, false);
    ASSERT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    reportsNameThem("rebuilt by ztsuite report");

    // With -v the pane says it, in its place among the run's lines.
    const CRun pane = folder.Run({"run", suite.string(), "-v"});
    EXPECT_EQ(Count(pane.out, condition), 1u) << pane.Describe();

    // --strict refuses the suite before anything runs, naming what check names.
    fs::remove(folder.RecordFile());
    const CRun strict = folder.Run({"run", "--strict", suite.string()});
    EXPECT_TRUE(strict.Exited(2)) << strict.Describe();
    EXPECT_THAT(strict.err, HasSubstr(suite.string() + ":8: error: Value: \"value\": 'runFaling' is neither a "
                                                       "number nor a declared variable"));
    EXPECT_THAT(strict.err, HasSubstr("not run: --strict refuses a suite with check findings"));
    EXPECT_TRUE(folder.Calls().empty());
    EXPECT_EQ(folder.RunFolders().size(), 2u) << "no run folder for the refused run";

    // A suite check finds nothing in runs with --strict as without it.
    const fs::path clean = folder.WriteSuite("clean.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"G\">" +
                                                                Note(2, "ok") + "</Group>\n"));
    const CRun fine = folder.Run({"run", "--strict", clean.string()});
    EXPECT_TRUE(fine.Exited(0)) << fine.Describe();
    EXPECT_EQ(folder.Calls(), std::vector<std::string>{"Note(2)"});
}

} // namespace
