// What the terminal shows of a run by default and with -q and -v: a line per test with the progress,
// the outcome, the path with its iteration, the values passed and the duration; failures with their
// messages; a recap at the end and, with --durations, the slowest tests.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A loop whose step fails at i = 1 beside a by-reference step, then a warning, an abort and a nap.
std::string MixedSuite() {
    return Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/><Local name=\"m\" type=\"LONG\" "
                 "value=\"5\"/></Variables>\n"
                 "  <InitGroup>" +
                 Note(1, "init", "Action") +
                 "</InitGroup>\n"
                 "  <Group name=\"Sweep\" iterator=\"i\" from=\"0\" to=\"3\">\n"
                 "    <Function name=\"FailOn\" type=\"PassFailTest\" label=\"Measure\">"
                 "<Parameter name=\"v\" type=\"LONG\" passed=\"byVal\" value=\"i\"/>"
                 "<Parameter name=\"bad\" type=\"LONG\" passed=\"byVal\" value=\"1\"/></Function>\n"
                 "    <Function name=\"Bump\" type=\"PassFailTest\"><Parameter name=\"v\" type=\"LONG\" "
                 "passed=\"byRef\" value=\"m\"/></Function>\n"
                 "  </Group>\n"
                 "  <Group name=\"Tail\">\n"
                 "    <Function name=\"Warn\" type=\"PassFailTest\" label=\"careful\"/>\n"
                 "    <Function name=\"Abort\" type=\"PassFailTest\" label=\"Broken\"/>\n"
                 "    <Function name=\"Sleep\" type=\"PassFailTest\" label=\"Nap\"><Parameter name=\"ms\" "
                 "type=\"LONG\" passed=\"byVal\" value=\"30\"/></Function>\n"
                 "  </Group>\n"
                 "  <ExitGroup>" +
                 Note(9, "exit", "Action") + "</ExitGroup>\n");
}

// The length of a duration as the lines write it ("850 us", "1.2 ms", "3.40 s") at text[at], or 0.
std::size_t DurationAt(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    if (end == at)
        return 0;
    for (const char* unit : {" us", " ms", " s"})
        if (text.compare(end, std::strlen(unit), unit) == 0)
            return end + std::strlen(unit) - at;
    return 0;
}

// Durations vary from run to run ("<t>"); the report's folder has a time stamp ("<file>").
std::string Scrubbed(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("ztsuite: report ", 0) == 0 || line.rfind("ztsuite: summary ", 0) == 0) {
            out += line.substr(0, line.find(' ', 9)) + " <file>\n";
            continue;
        }
        std::string scrubbed;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::size_t n = line[i] == ' ' ? DurationAt(line, i + 1) : 0;
            if (n > 0 && (i + 1 + n == line.size() || line[i + 1 + n] == ' ')) {
                scrubbed += " <t>";
                i += n;
            } else {
                scrubbed += line[i];
            }
        }
        out += scrubbed + "\n";
    }
    return out;
}

const char* kRecap = "\n"
                     "Failed or aborted (2):\n"
                     "  FAIL  Sweep/Measure [i=1]: out of range at 1\n"
                     "  ABORT Tail/Broken: Function Abort did not succeed.  Return value = 0x40000000\n";
// The outcome word last, as summary.txt's Result says it.
const char* kEnd = "\n"
                   "ztsuite: report <file>\n"
                   "ztsuite: summary <file>\n"
                   "ztsuite: Failed: 9 tests run, 6 passed, 1 with warnings, 1 failed, 1 aborted\n";

TEST(RunCompact, ALinePerTestWithProgressPathIterationValuesAndDuration) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", MixedSuite());
    const CRun run = folder.Run({"run", suite.string()}); // standard output is a file: no colour
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_EQ(Scrubbed(run.out),
              std::string("[1/9] PASS  Sweep/Measure [i=0] (v=0, bad=1)  <t>\n"
                          "[2/9] PASS  Sweep/Bump [i=0] (v=&5)  <t>\n"
                          "[3/9] FAIL  Sweep/Measure [i=1] (v=1, bad=1)  <t>\n"
                          "      FAILURE: out of range at 1\n"
                          "[4/9] PASS  Sweep/Bump [i=1] (v=&15)  <t>\n"
                          "[5/9] PASS  Sweep/Measure [i=2] (v=2, bad=1)  <t>\n"
                          "[6/9] PASS  Sweep/Bump [i=2] (v=&25)  <t>\n"
                          "[7/9] WARN  Tail/careful  <t>\n"
                          "[8/9] ABORT Tail/Broken  <t>\n"
                          "      Function Abort did not succeed.  Return value = 0x40000000\n"
                          "[9/9] PASS  Tail/Nap (ms=30)  <t>\n"
                          "\n"
                          "Test suite Failed!\n") +
                  kRecap + kEnd);
}

TEST(RunCompact, QuietShowsFailuresAndTheEndAndPaneShowsThePaneAsBefore) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", MixedSuite());
    const CRun quiet = folder.Run({"run", suite.string(), "-q"});
    EXPECT_TRUE(quiet.Exited(1)) << quiet.Describe();
    EXPECT_EQ(Scrubbed(quiet.out),
              std::string("[3/9] FAIL  Sweep/Measure [i=1] (v=1, bad=1)  <t>\n"
                          "      FAILURE: out of range at 1\n"
                          "[8/9] ABORT Tail/Broken  <t>\n"
                          "      Function Abort did not succeed.  Return value = 0x40000000\n"
                          "\n"
                          "Test suite Failed!\n") +
                  kRecap + kEnd);

    // The whole pane as it always was: banners, parameter records, result lines; the recap after it.
    const CRun pane = folder.Run({"run", suite.string(), "-v"});
    EXPECT_TRUE(pane.Exited(1)) << pane.Describe();
    EXPECT_THAT(pane.out, HasSubstr(" PassFailTest Function:  FailOn (Measure)\n  v (LONG,byVal) = \"i\"\n"));
    EXPECT_THAT(pane.out, HasSubstr("[FAIL] Measure\n"));
    EXPECT_THAT(pane.out, HasSubstr("[PASS] Nap\n"));
    EXPECT_THAT(pane.out, Not(HasSubstr("[3/9]")));
    EXPECT_THAT(Scrubbed(pane.out), HasSubstr(std::string(kRecap) + kEnd));

    // Popups are shown in every mode.
    std::string withPopup = MixedSuite();
    withPopup.insert(withPopup.find("  <Group name=\"Tail\">"),
                     "  <Group name=\"Ask\"><InfoPopup text=\"Connect the probe\"/></Group>\n");
    const fs::path popup = folder.WriteSuite("popup.xml", withPopup);
    for (const char* mode : {"-q", "-v", "--logs"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"run", popup.string()};
        if (std::string(mode) != "--logs")
            args.push_back(mode);
        EXPECT_THAT(folder.Run(args).out, HasSubstr("Connect the probe"));
    }
}

TEST(RunCompact, DurationsListTheSlowestAndAnUnknownTotalIsLeftOut) {
    CRunnerFolder folder;
    // A condition decides during the run whether the step counts: no total before it.
    std::string text = MixedSuite();
    text.insert(text.find("  <Group name=\"Tail\">") + std::string("  <Group name=\"Tail\">").size(),
                "<Condition><Comparison operator=\"eq\"><Value value=\"1\"/><Value value=\"1\"/></Comparison>"
                "</Condition>");
    const fs::path suite = folder.WriteSuite("suite.xml", text);
    const CRun run = folder.Run({"run", suite.string(), "--durations", "2"});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr("[  1] PASS  Sweep/Measure [i=0] (v=0, bad=1)  "));
    EXPECT_THAT(run.out, HasSubstr("[  9] PASS  Tail/Nap (ms=30)  "));
    // The nap (30 ms) is the slowest; one other test follows it.
    const std::vector<std::string> lines = Lines(Scrubbed(run.out));
    const auto at = std::find(lines.begin(), lines.end(), "Slowest 2:");
    ASSERT_GE(std::distance(at, lines.end()), 4) << run.out;
    EXPECT_THAT(*(at + 1), ::testing::EndsWith("<t>  Tail/Nap")) << run.out;
    EXPECT_THAT(*(at + 2), ::testing::MatchesRegex(" +<t>  .+")) << run.out;
    EXPECT_EQ(*(at + 3), "") << run.out;
}

// The total is the engine's own loop count where nothing in the run can change it, and left out where
// something can.
TEST(RunCompact, TheTotalIsKnownOnlyWhenTheRunCannotChangeIt) {
    const std::string pass = "<Function name=\"Pass\" type=\"PassFailTest\"/>";
    const struct {
        const char* what;
        std::string loop; // the group's attributes
        std::string before; // children before the step
        std::vector<std::string> args;
        const char* first; // how the first line begins
    } cases[] = {
        {"counting up", " iterator=\"i\" from=\"0\" to=\"3\"", "", {}, "[1/3] PASS  G/Pass [i=0]"},
        {"the end included", " iterator=\"i\" from=\"0\" to=\"3\" breakConditionType=\"NonStrict\"", "", {},
         "[1/4] PASS  G/Pass [i=0]"},
        {"counting down", " iterator=\"i\" from=\"3\" to=\"0\" iterType=\"Decr\"", "", {}, "[1/3] PASS  G/Pass [i=3]"},
        {"in steps of 2", " iterator=\"i\" from=\"0\" to=\"5\" interval=\"2\"", "", {}, "[1/3] PASS  G/Pass [i=0]"},
        {"a bound that names a variable", " iterator=\"i\" from=\"0\" to=\"n\"", "", {}, "[  1] PASS  G/Pass [i=0]"},
        {"a step that writes the iterator", " iterator=\"i\" from=\"0\" to=\"3\"",
         "<Set variable=\"i\"><Value value=\"5\"/></Set>", {}, "[  1] PASS  G/Pass [i=0]"},
        {"a debug run: one pass", " iterator=\"i\" from=\"0\" to=\"3\"", "", {"--debug"}, "[1/1] PASS  G/Pass [i=0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "suite.xml", Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/><Local name=\"n\" "
                               "type=\"LONG\" value=\"2\"/></Variables>\n  <InitGroup/>\n  <Group name=\"G\"" +
                               c.loop + ">" + c.before + pass + "</Group>\n"));
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << run.out;
    }
}

} // namespace
