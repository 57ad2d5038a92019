// What the terminal shows of a run by default and with -q and -v: a line per test with the progress,
// the outcome, the path with its iteration, the values passed and the duration; failures with their
// messages; a recap at the end and, with --durations, the slowest tests.
#include "RunnerTestSupport.h"
#include "runner/CompactView.h"

#include "nodes/NodeInfo.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A loop whose step fails at i = 1 beside a by-reference step, then a warning, an abort and a nap.
std::string MixedSuite() {
    // Nine tests count: three passes of two steps in Sweep and three steps in Tail. The Note steps
    // in the init and exit groups are Actions and stay out of the total. FailOn fails when v
    // equals bad, which is at i = 1, and Bump changes m through its address, so its argument
    // differs from pass to pass.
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
    // Reads digits and dots first, then needs one of the units. For "1.2 ms" the number ends three
    // characters on and the unit adds three, so the result is 6. A minus sign is not accepted.
    std::size_t end = at;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    // Without a digit or dot at the start there is no duration. This also covers a position at the
    // end of the text.
    if (end == at)
        return 0;
    // Only the start of the unit is matched, so "3 steps" would pass as "3 s"; the caller rules
    // that out by looking at the character that follows.
    for (const char* unit : {" us", " ms", " s"})
        if (text.compare(end, std::strlen(unit), unit) == 0)
            return end + std::strlen(unit) - at;
    return 0;
}

// Durations vary from run to run ("<t>"); the report's folder has a time stamp ("<file>").
std::string Scrubbed(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("ztsuite: report ", 0) == 0 || line.rfind("ztsuite: page ", 0) == 0 ||
            line.rfind("ztsuite: summary ", 0) == 0) {
            out += line.substr(0, line.find(' ', 9)) + " <file>\n";
            continue;
        }
        if (line.rfind("Test library: ", 0) == 0) {
            out += "Test library: <file>\n";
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
// The outcome word last, as summary.txt's Result says it, with the time the run took.
const char* kEnd = "\n"
                   "ztsuite: report <file>\n"
                   "ztsuite: page <file>\n"
                   "ztsuite: summary <file>\n"
                   "ztsuite: Failed: 9 tests run, 6 passed, 1 with warnings, 1 failed, 1 aborted in <t>\n";

TEST(RunCompact, ALinePerTestWithProgressPathIterationValuesAndDuration) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", MixedSuite());
    const CRun run = folder.Run({"run", suite.string()}); // standard output is a file: no colour
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    // The actions too, uncounted: their words under the tests' words.
    EXPECT_EQ(Scrubbed(run.out),
              std::string("Test library: <file>\n"
                          "      PASS  InitGroup/init (tag=1)  <t>\n"
                          "[1/9] PASS  Sweep/Measure [i=0] (v=0, bad=1)  <t>\n"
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
                          "      PASS  ExitGroup/exit (tag=9)  <t>\n"
                          "\n"
                          "Test suite Failed!\n") +
                  kRecap + kEnd);
}

TEST(RunCompact, QuietShowsFailuresAndTheEndAndPaneShowsThePaneAsBefore) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", MixedSuite());
    const CRun quiet = folder.Run({"run", suite.string(), "-q"});
    EXPECT_TRUE(quiet.Exited(1)) << quiet.Describe();
    // The numbers stay 3/9 and 8/9, so tests that are not shown are still counted. The warning at
    // 7/9 is left out along with the passes.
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
    // The pane repeats the parameter as the suite writes it, the name "i", where the compact line
    // gives the value passed, such as v=1.
    EXPECT_THAT(pane.out, HasSubstr(" PassFailTest Function:  FailOn (Measure)\n  v (LONG,byVal) = \"i\"\n"));
    EXPECT_THAT(pane.out, HasSubstr("[FAIL] Measure\n"));
    EXPECT_THAT(pane.out, HasSubstr("[PASS] Nap\n"));
    // The pane replaces the numbered lines; the two forms do not appear together.
    EXPECT_THAT(pane.out, Not(HasSubstr("[3/9]")));
    EXPECT_THAT(Scrubbed(pane.out), HasSubstr(std::string(kRecap) + kEnd));

    // Popups are shown in every mode.
    std::string withPopup = MixedSuite();
    // The popup goes in before the Tail group, between two groups of steps, so it comes up while
    // the run is under way.
    withPopup.insert(withPopup.find("  <Group name=\"Tail\">"),
                     "  <Group name=\"Ask\"><InfoPopup text=\"Connect the probe\"/></Group>\n");
    const fs::path popup = folder.WriteSuite("popup.xml", withPopup);
    for (const char* mode : {"-q", "-v", "--logs"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"run", popup.string()};
        // The entry "--logs" stands for the default mode here: no option is added for it.
        if (std::string(mode) != "--logs")
            args.push_back(mode);
        EXPECT_THAT(folder.Run(args).out, HasSubstr("Connect the probe"));
    }
}

// An action has a line of its own as it finishes, without a number since it counts nothing; when
// quiet, one that failed still has it.
TEST(RunCompact, ActionsHaveLinesAndAFailedOneStaysWhenQuiet) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables/>\n  <InitGroup>" + Note(1, "connect", "Action") +
              "</InitGroup>\n  <Group name=\"Main\">\n"
              "    <Function name=\"Pass\" type=\"PassFailTest\" label=\"check\"/>\n"
              "    <Function name=\"Fail\" type=\"Action\" label=\"Power off\"/>\n  </Group>\n"));
    const std::string failed = "      FAIL  Main/Power off  <t>\n"
                               "      FAILURE: a failure from the test library\n";
    const CRun run = folder.Run({"run", suite.string()});
    EXPECT_THAT(Scrubbed(run.out), ::testing::StartsWith("Test library: <file>\n"
                                                         "      PASS  InitGroup/connect (tag=1)  <t>\n"
                                                         "[1/1] PASS  Main/check  <t>\n" +
                                                         failed));
    const CRun quiet = folder.Run({"run", suite.string(), "-q"});
    EXPECT_THAT(Scrubbed(quiet.out), ::testing::StartsWith(failed));
    EXPECT_THAT(quiet.out, Not(HasSubstr("connect")));
    EXPECT_THAT(quiet.out, HasSubstr("  FAIL  Main/Power off: a failure from the test library\n"));
}

// Every type an argument can have, by value and by reference, in a loop that runs each step twice; a
// step whose second parameter names no variable, and one whose parameter line shows a variable's value
// (its line changes from one pass to the next) beside a parameter of a type nothing is passed for.
std::string ArgumentsSuite() {
    // Two passes of five steps make ten tests, enough for the progress numbers to need padding.
    // The variables include a BYTE above 127, negative SHORT and LONGLONG values and a pointer, so
    // a wrong sign or width would show in the lines.
    return Suite(
        "  <Variables><Local name=\"$k\" type=\"LONG\" value=\"0\"/><Local name=\"b\" type=\"BYTE\" value=\"200\"/>"
        "<Local name=\"w\" type=\"LONGLONG\" value=\"-5\"/><Local name=\"p\" type=\"PVOID\" value=\"0x1f\"/>"
        "<Local name=\"f\" type=\"BOOL\" value=\"1\"/><Local name=\"s\" type=\"SHORT\" value=\"-3\"/></Variables>\n"
        "  <InitGroup/>\n"
        "  <Group name=\"Outer\" iterator=\"$k\" from=\"0\" to=\"2\">\n"
        "    <Function name=\"Values\" type=\"PassFailTest\" label=\"Small\">"
        "<Parameter name=\"flag\" type=\"BOOL\" passed=\"byVal\" value=\"f\"/>"
        "<Parameter name=\"byte\" type=\"BYTE\" passed=\"byRef\" value=\"b\"/>"
        "<Parameter name=\"short\" type=\"SHORT\" passed=\"byVal\" value=\"s\"/></Function>\n"
        "    <Function name=\"Values\" type=\"PassFailTest\">"
        "<Parameter name=\"wide\" type=\"LONGLONG\" passed=\"byVal\" value=\"w\"/>"
        "<Parameter name=\"ptr\" type=\"PVOID\" passed=\"byVal\" value=\"p\"/></Function>\n"
        "    <Function name=\"Values\" type=\"PassFailTest\" label=\"Refs\">"
        "<Parameter name=\"wide\" type=\"LONGLONG\" passed=\"byRef\" value=\"w\"/>"
        "<Parameter name=\"ptr\" type=\"PVOID\" passed=\"byRef\" value=\"p\"/>"
        "<Parameter name=\"flag\" type=\"BOOL\" passed=\"byRef\" value=\"f\"/></Function>\n"
        "    <Function name=\"Values\" type=\"PassFailTest\" label=\"Missing\">"
        "<Parameter name=\"a\" type=\"LONG\" passed=\"byVal\" value=\"$k\"/>"
        "<Parameter name=\"gone\" type=\"LONG\" passed=\"byVal\" value=\"nosuch\"/>"
        "<Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"1\"/></Function>\n"
        "    <Function name=\"Values\" type=\"PassFailTest\" label=\"Shown\">"
        "<Parameter name=\"a\" type=\"LONG\" passed=\"byVal\" value=\"$k\"/>"
        "<Parameter name=\"odd\" type=\"WORD\" passed=\"byVal\" value=\"1\"/>"
        "<Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"2\"/></Function>\n"
        "  </Group>\n"
        "  <ExitGroup/>\n");
}

TEST(RunCompact, ArgumentsOfEveryTypeAndTheLinesOfAStepInTheLinesThePaneAndTheTranscript) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", ArgumentsSuite());
    const CRun run = folder.Run({"run", suite.string()});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const std::string missing = "      ABORT: ZT Test Suite Exception caught: No such variable: nosuch.\n"
                                "      ABORT: Test suite function 'Values' has aborted unexpectedly.\n";
    EXPECT_THAT(Scrubbed(run.out), ::testing::StartsWith(
                                       "Test library: <file>\n"
                                       "[ 1/10] PASS  Outer/Small [$k=0] (flag=true, byte=&200, short=-3)  <t>\n"
                                       "[ 2/10] PASS  Outer/Values [$k=0] (wide=-5, ptr=0x1f)  <t>\n"
                                       "[ 3/10] PASS  Outer/Refs [$k=0] (wide=&-5, ptr=&0x1f, flag=&true)  <t>\n"
                                       "[ 4/10] ABORT Outer/Missing [$k=0]  <t>\n" +
                                       missing +
                                       "[ 5/10] PASS  Outer/Shown [$k=0] (a=0, c=2)  <t>\n"
                                       "[ 6/10] PASS  Outer/Small [$k=1] (flag=true, byte=&200, short=-3)  <t>\n"
                                       "[ 7/10] PASS  Outer/Values [$k=1] (wide=-5, ptr=0x1f)  <t>\n"
                                       "[ 8/10] PASS  Outer/Refs [$k=1] (wide=&-5, ptr=&0x1f, flag=&true)  <t>\n"
                                       "[ 9/10] ABORT Outer/Missing [$k=1]  <t>\n" +
                                       missing + "[10/10] PASS  Outer/Shown [$k=1] (a=1, c=2)  <t>\n\n"));

    // The transcript: a step's lines up to the parameter that failed, then why; a line that shows a
    // variable with the value of each pass.
    const std::vector<fs::path> folders = folder.RunFolders();
    ASSERT_EQ(folders.size(), 1u);
    const std::string transcript = ReadText(folders[0] / "output.txt");
    const std::string failed = " PassFailTest Function:  Values (Missing)\n"
                               "  a (LONG,byVal) = \"$k\": [LONG: 0x00000001 (1)]\n"
                               "  gone (LONG,byVal) = \"nosuch\"\n"
                               "ZT Test Suite Exception caught: No such variable: nosuch.\n"
                               "Test suite function 'Values' has aborted unexpectedly.\n";
    EXPECT_THAT(transcript, HasSubstr(failed));
    for (const char* pass : {"0x00000000 (0)", "0x00000001 (1)"})
        EXPECT_THAT(transcript, HasSubstr(" PassFailTest Function:  Values (Shown)\n"
                                          "  a (LONG,byVal) = \"$k\": [LONG: " +
                                          std::string(pass) +
                                          "]\n"
                                          "  odd (WORD,byVal) = \"1\"\n"
                                          "  c (LONG,byVal) = \"2\"\n"));

    // The pane in colour: each line of a step in the verbose colour on its own, ended before its break.
    const CRun pane =
        folder.Run({"run", suite.string(), "-v", "--logs", folder.Logs().string(), "--color", "always"}, {}, false);
    EXPECT_TRUE(pane.Exited(1)) << pane.Describe();
    EXPECT_THAT(pane.out, HasSubstr("\x1b[35m\x1b[0m\n"
                                    "\x1b[35m PassFailTest Function:  Values (Missing)\x1b[0m\n"
                                    "\x1b[35m  a (LONG,byVal) = \"$k\": [LONG: 0x00000000 (0)]\x1b[0m\n"
                                    "\x1b[35m  gone (LONG,byVal) = \"nosuch\"\x1b[0m\n"
                                    "\x1b[35m\x1b[0mZT Test Suite Exception caught: No such variable: nosuch.\n"
                                    "Test suite function 'Values' has aborted unexpectedly.\n"
                                    "\x1b[1;31m[ABORT]\x1b[0m Missing\n"));

    // A validation run reports the missing variable right under its parameter's line.
    const CRun validation = folder.Run({"run", suite.string(), "-v", "--validate"});
    EXPECT_THAT(validation.out, HasSubstr(" PassFailTest Function:  Values (Missing)\n"
                                          "  a (LONG,byVal) = \"$k\": [LONG: 0x00000000 (0)]\n"
                                          "  gone (LONG,byVal) = \"nosuch\"\n"
                                          "No such variable: nosuch\n"
                                          "ZT Test Suite Exception caught: Variable does not exist:  nosuch.\n"));
}

// Durations as printf writes them ("%.0f us", "%.1f ms", "%.2f s"), ties and unit boundaries included.
TEST(RunCompact, BytesFromATestAreShownNeverObeyedAndTheRecapGivesTheFirstLine) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n  <InitGroup/>\n"
                           "  <Group name=\"G\">\n    <Function name=\"FailWithControls\" type=\"PassFailTest\" "
                           "label=\"noisy\"/>\n  </Group>\n"));
    const std::string shown = "erased\\x1b[2K\\x07 here \\xff!";
    for (const char* mode : {"--logs", "-q", "-v"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"run", suite.string()};
        if (std::string(mode) != "--logs")
            args.push_back(mode);
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        // --color never: no escape byte at all may reach the terminal, nor a bell, nor the bad byte.
        for (const char raw : {'\x1b', '\x07', '\xff'})
            EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
        const std::size_t first = run.out.find(shown);
        EXPECT_NE(first, std::string::npos) << run.out;
        EXPECT_THAT(run.out, HasSubstr("second line"));
        // Under the step once, in the recap once; the recap only its first line.
        const std::size_t recap = run.out.find("Failed or aborted (1):\n");
        ASSERT_NE(recap, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(recap), "Failed or aborted (1):\n  FAIL  G/noisy: " + shown + "\n" +
                                             run.out.substr(run.out.find("\nztsuite: report ", recap)));
        EXPECT_LT(first, recap);
        EXPECT_EQ(run.out.find(shown, first + 1), run.out.find(shown, recap)) << run.out;
    }
    // The logs keep what the test wrote; the reports show it as the terminal does.
    for (const fs::path& runFolder : folder.RunFolders()) {
        EXPECT_THAT(ReadText(runFolder / "run.log"), HasSubstr("erased\x1b[2K\x07 here \xff!\nsecond line"));
        EXPECT_THAT(ReadText(runFolder / "output.txt"), HasSubstr("erased\x1b[2K\x07 here "));
        const std::string xml = ReadText(runFolder / "report.xml");
        const std::string page = ReadText(runFolder / "report.html");
        EXPECT_THAT(xml, HasSubstr("message=\"" + shown + "&#10;second line\""));
        EXPECT_THAT(page, HasSubstr("erased\\\\x1b[2K\\\\x07 here \\\\xff!")) << "the page's data, escaped for JSON";
        for (const std::string* report : {&xml, &page}) {
            EXPECT_EQ(report->find('\x1b'), std::string::npos);
            EXPECT_EQ(report->find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD in place of the byte";
        }
    }
}

// Durations as printf writes them ("%.0f us", "%.1f ms", "%.2f s"), ties and unit boundaries included.
TEST(CompactView, DurationsAreWrittenAsPrintfWritesThem) {
    // The reference to compare with. The unit is chosen from the unrounded value, so 0.99996 is
    // written as "1000.0 ms" and not "1.00 s". Negative values are below the first limit and come
    // out in microseconds, -2.5 as "-2500000 us"; not-a-number fails both comparisons and is
    // written in seconds.
    const auto printed = [](double seconds) {
        char text[64];
        if (seconds < 0.001)
            std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
        else if (seconds < 1)
            std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
        else
            std::snprintf(text, sizeof text, "%.2f s", seconds);
        return std::string(text);
    };
    // Picked for rounding and limits. 2.675, for one, is stored slightly below that value and
    // prints as "2.67 s", which adding a half and cutting off could get wrong. Negative zero,
    // infinity and not-a-number are here because a hand-written conversion needs a separate path
    // for them.
    std::vector<double> values = {0,       -0.0,     0.0000005, 0.0000025, 0.0000015, 0.0009994, 0.0009995,
                                  0.00099999, 0.001, 0.00105,   0.00115,   0.0012345, 0.99995,   0.99996,
                                  1,       1.005,    1.015,     2.675,     59.995,    1e7,       1e12,
                                  -1e-9,   -2.5,     std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    // The steps 5e-7, 5e-5 and 5e-3 are half of the last digit written in each unit, so every odd
    // i lands on or next to a tie. The other scales fall between, and together they run from zero
    // to almost 100 seconds.
    for (int i = 0; i < 20000; ++i)
        for (const double scale : {1e-7, 5e-7, 1.37e-5, 5e-5, 2.5e-4, 1e-3, 5e-3})
            values.push_back(i * scale);
    // A failure names the value in seconds, since there are some 140000 of them and no trace of
    // which one is being compared.
    for (const double seconds : values)
        EXPECT_EQ(CCompactView::Duration(seconds), printed(seconds)) << seconds;
}

TEST(RunCompact, DurationsListTheSlowestAndAnUnknownTotalIsLeftOut) {
    CRunnerFolder folder;
    // A condition decides during the run whether the step counts: no total before it.
    std::string text = MixedSuite();
    // Inserted right behind the opening tag, which makes the condition the first child of Tail. It
    // compares 1 with 1, so the steps still run and the count still reaches 9.
    text.insert(text.find("  <Group name=\"Tail\">") + std::string("  <Group name=\"Tail\">").size(),
                "<Condition><Comparison operator=\"eq\"><Value value=\"1\"/><Value value=\"1\"/></Comparison>"
                "</Condition>");
    const fs::path suite = folder.WriteSuite("suite.xml", text);
    const CRun run = folder.Run({"run", suite.string(), "--durations", "2"});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    // Without a total the number stands alone, padded to three places, from the first line on: the
    // unknown is settled before any test runs.
    EXPECT_THAT(run.out, HasSubstr("[  1] PASS  Sweep/Measure [i=0] (v=0, bad=1)  "));
    EXPECT_THAT(run.out, HasSubstr("[  9] PASS  Tail/Nap (ms=30)  "));
    // The nap (30 ms) is the slowest; one other test follows it.
    const std::vector<std::string> lines = Lines(Scrubbed(run.out));
    const auto at = std::find(lines.begin(), lines.end(), "Slowest 2:");
    // Needs the heading, two entries and the line after them. If the heading is missing, the
    // distance is 0 and the test stops before reading past the end.
    ASSERT_GE(std::distance(at, lines.end()), 4) << run.out;
    EXPECT_THAT(*(at + 1), ::testing::EndsWith("<t>  Tail/Nap")) << run.out;
    // Which test comes second depends on timing, so only the form of its line is checked.
    EXPECT_THAT(*(at + 2), ::testing::MatchesRegex(" +<t>  .+")) << run.out;
    // The blank line shows that the list stops at the two entries asked for, though nine tests
    // ran.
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
        EXPECT_EQ(Lines(run.out).at(1).rfind(c.first, 0), 0u) << run.out;
    }
}

} // namespace

// The line's word, its duration, the messages under it and the recap's first line are the step's
// record's: a record that says failed shows a failure whatever its status bits say, and one whose
// function was never called an abort.
TEST(CompactView, TheLineAndTheRecapAreTheStepRecords) {
    CNodeInfo node({{L"name", L"Step"}, {L"type", L"PassFailTest"}}, nullptr, L"Function");
    std::string out;
    CCompactView view(
        CCompactView::CSettings{}, [](const CNodeInfo&) { return std::string("Group/Step"); },
        [&](const std::string& text) { out += text; });
    CStepRecord failed;
    failed.outcome = EStepOutcome::eFailed;
    failed.status = TS_PASSED;
    failed.seconds = 0.0015;
    failed.messages = "FAILURE: late\n";
    failed.firstError = "late";
    view.OnStepResult(node, failed);
    CStepRecord missing;
    missing.outcome = EStepOutcome::eNotCalled;
    missing.seconds = 0.000002;
    missing.messages = "ABORT: Cannot find function:  Step\n";
    missing.firstError = "Cannot find function:  Step";
    view.OnStepResult(node, missing);
    EXPECT_EQ(out, "[  1] FAIL  Group/Step  1.5 ms\n      FAILURE: late\n"
                   "[  2] ABORT Group/Step  2 us\n      ABORT: Cannot find function:  Step\n");
    EXPECT_EQ(view.Recap(), "\nFailed or aborted (2):\n  FAIL  Group/Step: late\n"
                            "  ABORT Group/Step: Cannot find function:  Step\n");
}
