// The options of ztsuite as a user gives them: the selection, validation and debug runs, answers to
// questions, waits and settings, list and check, help and a wrong command line.
#include "RunnerTestSupport.h"
#include "console/UnitsHost.h"
#include "runner/RunnerOptions.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Two groups, one nested group and a popup, each function tagged; init and exit leave 1 and 9.
std::string SelectionSuite() {
    // Three levels are needed by the cases below: patterns have to reach a group, a function
    // inside it and a function in a nested group. A node's path joins the group names and its own
    // label with slashes, so tag 13 is Power/Inner/deep. The popup is addressed by its text, as
    // Ripple/Connect the probe.
    return Suite("  <Variables><Local name=\"flag\" type=\"BOOL\" value=\"false\"/></Variables>\n"
                 "  <InitGroup>" + Note(1, "init", "Action") + "</InitGroup>\n"
                 "  <Group name=\"Power\">\n"
                 "    " + Note(11, "switch on") +
                 "    " + Note(12, "measure") +
                 "    <Group name=\"Inner\">" + Note(13, "deep") + "</Group>\n"
                 "  </Group>\n"
                 "  <Group name=\"Ripple\">\n"
                 "    " + Note(21, "ripple") +
                 "    <InfoPopup text=\"Connect the probe\"/>\n"
                 "  </Group>\n"
                 "  <ExitGroup>" + Note(9, "exit", "Action") + "</ExitGroup>\n");
}

// Builds the expected call record from the tags, so Tags({1, 9}) gives "Note(1)", "Note(9)". The
// tests compare whole vectors, so the tags must be listed in the order the calls are made.
std::vector<std::string> Tags(std::initializer_list<int> tags) {
    std::vector<std::string> calls;
    for (int t : tags)
        calls.push_back("Note(" + std::to_string(t) + ")");
    return calls;
}

TEST(RunSelection, OnlyAndSkipChooseTheBranchesThatRun) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> calls;
        // Init and exit run under each selection, even --skip "*", but are not counted as tests.
        // The number is therefore two less than the recorded calls: six calls in the first case,
        // four tests. A selected popup adds nothing to it either.
        int testsRun;
    } cases[] = {
        {{}, Tags({1, 11, 12, 13, 21, 9}), 4},
        {{"--only", "Power/*"}, Tags({1, 11, 12, 13, 9}), 3},
        {{"--only", "Ripple"}, Tags({1, 21, 9}), 1},
        {{"--skip", "Power/measure"}, Tags({1, 11, 13, 21, 9}), 3},
        {{"--only", "Power", "--skip", "Power/Inner"}, Tags({1, 11, 12, 9}), 2},
        {{"--only", "*deep"}, Tags({1, 13, 9}), 1},
        {{"--only", "Ripple/ripple", "--only", "Power/switch on"}, Tags({1, 11, 21, 9}), 2},
        {{"--only", "Power/?eas*", "--only", "Ripple/Connect the probe"}, Tags({1, 12, 9}), 1},
        {{"--skip", "*"}, Tags({1, 9}), 0},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        // A new folder for each case, so that Calls() holds the record of this run alone.
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SelectionSuite());
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        // Leaving out nodes is not a failure: even the case that runs 0 tests ends with status 0.
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(folder.Calls(), c.calls);
        // The colon and space pin the start of the number. Without them an expected "1 tests run"
        // would also be found in "11 tests run".
        EXPECT_THAT(run.out, HasSubstr(": " + std::to_string(c.testsRun) + " tests run")) << run.Describe();
    }
}

// A mistyped pattern must not quietly run too much or too little. In the second case --only Power
// does match, yet the run is refused because the --skip beside it matches nothing: each pattern
// has to find a node by itself.
TEST(RunSelection, APatternThatMatchesNothingStopsBeforeAnythingRuns) {
    struct {
        std::vector<std::string> args;
        // The option and its pattern as the message quotes them, which tells the user which of
        // several patterns is at fault.
        std::string named;
    } cases[] = {
        {{"--only", "Pwr/*"}, "--only 'Pwr/*'"},
        {{"--only", "Power", "--skip", "Power/measured"}, "--skip 'Power/measured'"},
        {{"--only", "power"}, "--only 'power'"}, // names match in their letter case only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SelectionSuite());
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        // Status 2 marks a run that was refused before it began; the tests below use 1 for a run
        // that started and failed.
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(c.named + " matches no node"));
        EXPECT_TRUE(folder.Calls().empty());
        EXPECT_TRUE(folder.RunFolders().empty()) << "no run, so no log folder";
    }
}

TEST(RunList, ShowsEveryNodeIndentedWithKindMarkAndPath) {
    CRunnerFolder folder;
    // The suite holds one node of each kind whose path is formed differently: a Set and a
    // BooleanPopup go by their variable, an InfoPopup by its text, and a Function by its label or,
    // like Pass, by its name when it has no label. The init group is there to show that it does
    // not appear in the listing.
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables><Local name=\"answer\" type=\"BOOL\" value=\"0\"/><Local name=\"v\" type=\"LONG\"/></Variables>\n"
              "  <InitGroup>" + Note(1, "init", "Action") + "</InitGroup>\n"
              "  <Group name=\"Power\">\n"
              "    <Set variable=\"v\"><Value value=\"3\"/></Set>\n"
              "    " + Note(11, "switch on") +
              "    <Function name=\"Pass\" type=\"Action\"/>\n"
              "    <Group name=\"Inner\"><BooleanPopup variable=\"answer\" text=\"Probe on?\"/>" + Note(13, "deep") +
              "</Group>\n"
              "  </Group>\n"
              "  <Group name=\"Ripple\"><InfoPopup text=\"Connect the probe\"/></Group>\n"));
    const CRun all = folder.Run({"list", suite.string()});
    EXPECT_TRUE(all.Exited(0)) << all.Describe();
    // The whole output is compared, so indentation, column width and order are part of the
    // contract. Each level adds two spaces before the mark, while the path column always carries
    // the full path from below the root, ready to be used as a pattern.
    EXPECT_EQ(all.out, "[x] Root         TestSuite \"Runner suite\"\n"
                       "  [x] Group        Power\n"
                       "    [x] Set          Power/v\n"
                       "    [x] Function     Power/switch on\n"
                       "    [x] Function     Power/Pass\n"
                       "    [x] Group        Power/Inner\n"
                       "      [x] BooleanPopup Power/Inner/answer\n"
                       "      [x] Function     Power/Inner/deep\n"
                       "  [x] Group        Ripple\n"
                       "    [x] InfoPopup    Ripple/Connect the probe\n");

    // The two skips produce the three marks. Losing deep makes Inner partly selected, shown as
    // [-], and that passes up to Power and the root, though the other children of Power keep [x].
    // Ripple is skipped as a whole, so it and its popup show an empty [ ].
    const CRun some = folder.Run({"list", suite.string(), "--skip", "Power/Inner/deep", "--skip", "Ripple"});
    EXPECT_TRUE(some.Exited(0)) << some.Describe();
    EXPECT_EQ(some.out, "[-] Root         TestSuite \"Runner suite\"\n"
                        "  [-] Group        Power\n"
                        "    [x] Set          Power/v\n"
                        "    [x] Function     Power/switch on\n"
                        "    [x] Function     Power/Pass\n"
                        "    [-] Group        Power/Inner\n"
                        "      [x] BooleanPopup Power/Inner/answer\n"
                        "      [ ] Function     Power/Inner/deep\n"
                        "  [ ] Group        Ripple\n"
                        "    [ ] InfoPopup    Ripple/Connect the probe\n");
    // Checked after both listings, since they share the folder: a call made by either one would be
    // in the record.
    EXPECT_TRUE(folder.Calls().empty()) << "list runs nothing";
    EXPECT_TRUE(folder.RunFolders().empty());
}

TEST(RunList, ControlCharactersInNamesAreShownEscapedOnOneLine) {
    CRunnerFolder folder;
    // The characters are written as XML character references because a literal tab or line break
    // in an attribute is turned into a space by the XML parser and would never reach the listing.
    // The label, not the name F, is what forms the path.
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"tab&#9;bed\">\n"
                           "    <Function name=\"F\" type=\"Action\" label=\"two&#10;lines&#13;&#x7F;&#x85;\"/>\n"
                           "  </Group>\n",
                           "", kLibraryName));
    const CRun run = folder.Run({"list", suite.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(run.out, "[x] Root         TestSuite \"Runner suite\"\n"
                       "  [x] Group        tab\\tbed\n"
                       "    [x] Function     tab\\tbed/two\\nlines\\r\\x7F\\u0085\n");
    // The escapes are for the eye only: a path is matched as the names are.
    const CRun only = folder.Run({"list", suite.string(), "--only", "tab\tbed/two\nlines*"});
    EXPECT_TRUE(only.Exited(0)) << only.Describe();
}

// Check reads a suite without running it, so a good suite leaves neither calls nor a log folder,
// and a bad one is reported with file and line.
TEST(RunCheck, ValidatesAndParsesOnly) {
    CRunnerFolder folder;
    const fs::path good = folder.WriteSuite("good.xml", SelectionSuite());
    const CRun ok = folder.Run({"check", good.string()});
    EXPECT_TRUE(ok.Exited(0)) << ok.Describe();
    EXPECT_THAT(ok.out, HasSubstr("valid"));
    EXPECT_TRUE(folder.Calls().empty());
    EXPECT_TRUE(folder.RunFolders().empty());

    // The library is not needed to check a suite.
    const fs::path noLibrary = folder.Write("elsewhere/suite.xml", SelectionSuite());
    // This copy lies in a subfolder and is written with Write instead of WriteSuite; a check that
    // tried to load the test library would fail here.
    EXPECT_TRUE(folder.Run({"check", noLibrary.string()}).Exited(0));

    std::string text = SelectionSuite();
    // Puts a group with an empty Set, which is not valid, in front of Ripple. The search text has
    // to match SelectionSuite to the space: if it is not found, insert throws and the test ends
    // there.
    text.insert(text.find("  <Group name=\"Ripple\">"), "  <Group name=\"Broken\"><Set/></Group>\n");
    const fs::path bad = folder.WriteSuite("bad.xml", text);
    const CRun failed = folder.Run({"check", bad.string()});
    EXPECT_TRUE(failed.Exited(2)) << failed.Describe();
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find("<Set/>")), '\n'));
    EXPECT_THAT(failed.err, HasSubstr(bad.string() + ":" + std::to_string(line) + ":")) << failed.Describe();
}

TEST(RunCheck, AMisspeltPassingModeIsRefusedByEveryCommandWithItsLine) {
    CRunnerFolder folder;
    // PASSED is a placeholder, which the lambda below replaces by a passed attribute or by
    // nothing. The parameter takes its value from a variable, the case in which passing by value
    // or by address makes a difference to the called function.
    const std::string body = "  <Variables><Local name=\"v\" type=\"LONG\" value=\"1\"/></Variables>\n  <InitGroup/>\n"
                             "  <Group name=\"G\">\n"
                             "    <Function name=\"Pass\" type=\"PassFailTest\">\n"
                             "      <Parameter name=\"p\" type=\"LONG\" PASSED value=\"v\"/>\n"
                             "    </Function>\n"
                             "  </Group>\n";
    // Works on a copy, so body keeps its placeholder for the next call. The 6 is the length of
    // PASSED.
    auto suite = [&](const std::string& name, const std::string& passed) {
        std::string text = body;
        text.replace(text.find("PASSED"), 6, passed);
        return folder.WriteSuite(name, Suite(text));
    };
    // One value differs from byVal in letter case alone, the other is a longer word. Neither may
    // fall back to by reference, since the function would then receive an address where the author
    // of the suite meant a number.
    for (const char* passed : {"passed=\"byval\"", "passed=\"ByValue\""}) {
        const fs::path bad = suite("bad.xml", passed);
        for (const char* command : {"check", "run", "list"}) {
            SCOPED_TRACE(std::string(command) + " " + passed);
            const CRun refused = folder.Run({command, bad.string()});
            EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
            EXPECT_THAT(refused.err, HasSubstr(bad.string() + ":7: Parameter 'p' of Function 'Pass': " + passed +
                                               " is not \"byVal\" and would pass the variable's address"));
        }
    }
    // Without passed, run keeps the reading stored documents rely on: by reference.
    EXPECT_TRUE(folder.Run({"run", suite("good.xml", "").string()}).Exited(0));
    // The seven runs share one folder and its record. Six of them, two spellings by three
    // commands, must have added nothing, which leaves the single call of the last run.
    EXPECT_EQ(folder.Calls().size(), 1u) << "only the run of the good suite called Pass";
}

// A suite that reports what a validation or debug run calls.
std::string ModeSuite(const std::string& debugValue) {
    // The parts are chosen so that each mode leaves a different record. The loop runs from 0 up to
    // but not including 3, so i is 0, 1 and 2. Values takes its parameters by value, Bump takes
    // one by reference and Pass has none. The condition 1 eq 2 is false, so Note(5) appears only
    // where conditions count as true. debugValue is pasted in behind an attribute and must bring
    // its own leading space.
    return Suite("  <Variables>\n"
                 "    <Local name=\"i\" type=\"LONG\" value=\"0\"/>\n"
                 "    <Local name=\"counter\" type=\"LONG\" value=\"5\"/>\n"
                 "    <Local name=\"answer\" type=\"LONG\" value=\"7\"/>\n"
                 "    <Local name=\"dbg\" type=\"BOOL\" ZTconfig=\"DEBUG_MODE\"" + debugValue + "/>\n"
                 "  </Variables>\n"
                 "  <InitGroup/>\n"
                 "  <Group name=\"Loop\" iterator=\"i\" from=\"0\" to=\"3\">\n"
                 "    <Function name=\"Values\" type=\"PassFailTest\">\n"
                 "      <Parameter name=\"i\" type=\"LONG\" passed=\"byVal\" value=\"i\"/>\n"
                 "      <Parameter name=\"dbg\" type=\"BOOL\" passed=\"byVal\" value=\"dbg\"/>\n"
                 "      <Parameter name=\"zero\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
                 "    </Function>\n"
                 "    <Function name=\"Bump\" type=\"PassFailTest\"><Parameter name=\"v\" type=\"LONG\" passed=\"byRef\" value=\"counter\"/></Function>\n"
                 "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n"
                 "  </Group>\n"
                 "  <Group name=\"Never\">\n"
                 "    <Condition><Comparison operator=\"eq\"><Value value=\"1\"/><Value value=\"2\"/></Comparison></Condition>\n"
                 "    " + Note(5, "conditional") +
                 "  </Group>\n"
                 "  <Group name=\"Ask\">\n"
                 "    <BooleanPopup variable=\"answer\" text=\"Is the probe connected?\"/>\n"
                 "    <InfoPopup text=\"Remove the probe\"/>\n"
                 "  </Group>\n");
}

// The totals follow from the suite. A normal run has three passes of three functions, 9 tests.
// Validation adds the conditional Note for 10, of which the three Values and that Note are not
// called. A debug run has one pass and the Note, 4 tests; combined with validation only Pass is
// called, leaving 3 not called. The rising Bump values, 5, 15 and 25, show that the function wrote
// back through its reference between passes.
TEST(RunModes, ValidationAndDebugRunsCallWhatTheyShould) {
    struct {
        const char* name;
        std::string debugValue; // the DEBUG_MODE variable's value attribute
        std::vector<std::string> args;
        std::vector<std::string> calls;
        // The start of the summary line, or all of it where the number of tests not called
        // matters. It is searched for as a substring, so the shorter forms leave the rest of the
        // line open.
        const char* result;
    } cases[] = {
        {"normal run", " value=\"false\"", {"--answer", "no"},
         {"Values(0x0,0x0,0x0)", "Bump(5)", "Pass", "Values(0x1,0x0,0x0)", "Bump(15)", "Pass", "Values(0x2,0x0,0x0)",
          "Bump(25)", "Pass"},
         "ztsuite: Passed: 9 tests run"},
        // By-value-only functions are skipped (and pass, shown as not called); by-reference and
        // parameterless ones are called; conditions count as true; no popup is shown, so no answer is
        // needed.
        {"validation", " value=\"false\"", {"--validate"},
         {"Bump(5)", "Pass", "Bump(15)", "Pass", "Bump(25)", "Pass"}, "ztsuite: Passed: 10 tests run, 10 passed, 0 with warnings, 0 failed, 0 aborted, 4 not called (validation run)"},
        // A debug run: one pass of the loop, conditions count as true, DEBUG_MODE reads TRUE.
        {"--debug", " value=\"false\"", {"--debug", "--answer", "no"},
         {"Values(0x0,0x1,0x0)", "Bump(5)", "Pass", "Note(5)"}, "ztsuite: Passed: 4 tests run"},
        {"DEBUG_MODE set by the suite", " value=\"true\"", {"--answer", "no"},
         {"Values(0x0,0x1,0x0)", "Bump(5)", "Pass", "Note(5)"}, "ztsuite: Passed: 4 tests run"},
        // In a validation debug run even by-reference functions are not called.
        {"validation --debug", " value=\"false\"", {"--validate", "--debug"}, {"Pass"},
         "ztsuite: Passed: 4 tests run, 4 passed, 0 with warnings, 0 failed, 0 aborted, 3 not called (validation run)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", ModeSuite(c.debugValue));
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        // Functions that were not called count as passed, so the validation runs must end with
        // status 0 too.
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(folder.Calls(), c.calls);
        EXPECT_THAT(run.out, HasSubstr(c.result)) << run.Describe();
    }
}

TEST(RunAnswers, QuestionsWithoutATerminalAreAnsweredByTheOptionOrStopTheRun) {
    // The variable starts at 7, a value that neither answer gives. Values then reports it, so 0x1
    // or 0x0 in the record can only have come from the question: yes stores 1 and no stores 0.
    const std::string suiteText =
        Suite("  <Variables><Local name=\"answer\" type=\"LONG\" value=\"7\"/></Variables>\n"
              "  <InitGroup>" + Note(1, "init", "Action") + "</InitGroup>\n"
              "  <Group name=\"Ask\">\n"
              "    <InfoPopup text=\"Connect the probe\"/>\n"
              "    <BooleanPopup variable=\"answer\" text=\"Is the probe connected?\"/>\n"
              "    <Function name=\"Values\" type=\"PassFailTest\">\n"
              "      <Parameter name=\"a\" type=\"BOOL\" passed=\"byVal\" value=\"answer\"/>\n"
              "      <Parameter name=\"b\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
              "      <Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
              "    </Function>\n"
              "  </Group>\n"
              "  <ExitGroup>" + Note(9, "exit", "Action") + "</ExitGroup>\n");
    struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> calls;
    } cases[] = {
        {{"--answer", "yes"}, 0, {"Note(1)", "Values(0x1,0x0,0x0)", "Note(9)"}},
        {{"--answer", "no"}, 0, {"Note(1)", "Values(0x0,0x0,0x0)", "Note(9)"}},
        // No answer: the run stops at the question, still runs its exit group, and fails.
        {{}, 1, {"Note(1)", "Note(9)"}},
    };
    for (const auto& c : cases) {
        // The case is named by the answer itself, the second argument; the case without arguments
        // has none to index, hence the test for empty.
        SCOPED_TRACE(c.args.empty() ? "no --answer" : c.args[1]);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", suiteText);
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args); // standard input is /dev/null
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        EXPECT_EQ(folder.Calls(), c.calls);
        // A run that waited for input would hang or take far longer. The limit is generous so that
        // a slow machine does not fail the test.
        EXPECT_LT(run.seconds, 20) << "nothing may wait for an operator";
        // The information popup is shown, not waited on.
        EXPECT_THAT(run.out, HasSubstr("Connect the probe"));
        // A stopped run has to tell the user both which question was open and which option would
        // have answered it.
        if (c.status != 0) {
            EXPECT_THAT(run.err, HasSubstr("Is the probe connected?"));
            EXPECT_THAT(run.err, HasSubstr("--answer"));
        }
    }
}

// The same setting can come from the INI file, --arg or --wait. The Settings function reports what
// the test library sees, and the running time shows what the engine does with the wait.
TEST(RunSettings, WaitArgAndIniReachTheEngineAndTheTestLibrary) {
    CRunnerFolder folder;
    // Three tests give three waits, so a period of 150 ms adds at least 3 x 0.15 = 0.45 s, the
    // lower limit used below.
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"Main\">\n"
                           "    <Function name=\"Settings\" type=\"PassFailTest\"/>\n"
                           "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n"
                           "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n"
                           "  </Group>\n"));
    // An include first, so the including file's own values are read after it.
    const fs::path ini = folder.Write("bench.ini", "; the bench\n[Include]\nFile=" + (folder.Root() / "people.ini").string() +
                                                       "\n[Bench]\nPort=COM3\n[Zentrak]\nBetweenTestWaitPeriod=150\n");
    folder.Write("people.ini", "[Bench]\nOperator=Ada\n");
    struct {
        std::vector<std::string> args;
        const char* settings;
        double minSeconds; // three tests, each followed by the wait
        // A limit of 4 s shows that no wait took place. In the last case the 5000 ms given by
        // --arg would cost 15 s if --wait 0 did not override it: zero is a value of its own, not
        // the same as leaving the option out. That case also shows that overriding goes key by
        // key, as Port changes to COM7 while Operator stays Ada.
        double maxSeconds;
    } cases[] = {
        {{}, "Settings(Bench.Port missing;Bench.Operator missing)", 0, 4},
        {{"--wait", "150"}, "Settings(Bench.Port missing;Bench.Operator missing)", 0.45, 60},
        // Numbers read as the INI file's: 0x96 is 150.
        {{"--wait", "0x96"}, "Settings(Bench.Port missing;Bench.Operator missing)", 0.45, 60},
        {{"--arg", "Zentrak.BetweenTestWaitPeriod=150", "--arg", "Bench.Port=/dev/ttyUSB0"},
         "Settings(Bench.Port=/dev/ttyUSB0;Bench.Operator missing)",
         0.45,
         60},
        {{"--ini", ini.string()}, "Settings(Bench.Port=COM3;Bench.Operator=Ada)", 0.45, 60},
        // The command line wins over the INI file, and --wait over both.
        {{"--ini", ini.string(), "--arg", "Bench.Port=COM7", "--arg", "Zentrak.BetweenTestWaitPeriod=5000",
          "--wait", "0"},
         "Settings(Bench.Port=COM7;Bench.Operator=Ada)",
         0,
         4},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        // The cases share one folder and the record grows from run to run, so it is deleted before
        // each run. On the first pass there is no file yet, which remove accepts.
        fs::remove(folder.RecordFile());
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_THAT(folder.Calls(), ElementsAre(c.settings, "Pass", "Pass"));
        // The lower limit is what proves the wait happened; nothing in the record would show it.
        EXPECT_GE(run.seconds, c.minSeconds);
        EXPECT_LT(run.seconds, c.maxSeconds) << "no wait unless one is asked for";
    }
}

// A settings file that is named but cannot be read stops the run instead of leaving it to go on
// with settings missing.
TEST(RunSettings, AnIniFileThatCannotBeReadIsNamed) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SelectionSuite());
    // This file is readable itself; the fault is one level down, in its include. The message has
    // to name the included file, since that is the one the user must find.
    const fs::path broken = folder.Write("broken.ini", "[Include]\nFile=absent-people.ini\n[Bench]\nPort=COM3\n");
    struct {
        std::string ini;
        std::string message;
    } cases[] = {
        {(folder.Root() / "absent.ini").string(), "absent.ini: cannot read the INI file"},
        {broken.string(), "'absent-people.ini' cannot be found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        const CRun run = folder.Run({"run", suite.string(), "--ini", c.ini});
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_TRUE(folder.Calls().empty());
    }
}

// Colour and verbosity are varied apart from each other. Results must stay visible whatever the
// verbosity: the [PASS] line is expected even in the cases at 0 that drop the banners.
TEST(RunOutput, ColourAndVerbosityOfTheLiveOutput) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SelectionSuite());
    struct {
        std::vector<std::string> args;
        std::string verbosityStore; // the settings store's verbosity; empty: none
        bool escapes;
        bool banners;
    } cases[] = {
        {{"--color", "never"}, "", false, true},
        {{"--color", "auto"}, "", false, true}, // standard output is a file
        {{"--color", "always"}, "", true, true},
        {{"--color", "never", "--verbose", "0"}, "", false, false},
        // The store decides without the option; the option wins over it.
        {{"--color", "never"}, "0", false, false},
        {{"--color", "never", "--verbose", "0"}, "5", false, false},
        {{"--color", "never", "--verbose", "5"}, "0", false, true},
    };
    for (const auto& c : cases) {
        std::string trace = "store " + c.verbosityStore;
        for (const auto& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        // The pane output is switched on in each case, so that differences between the cases come
        // from colour and verbosity alone.
        std::vector<std::string> args = {"run", suite.string(), "--logs", folder.Logs().string(), "--pane"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CSpawnOptions options;
        // The store's value is handed to the program through an environment variable. An empty
        // string means that the variable is not set by the test, which is a different case from a
        // stored "0".
        if (!c.verbosityStore.empty())
            options.env = {{"ZTSUITE_REG_ZTLogVerbosity", c.verbosityStore}};
        const CRun run = folder.Run(args, options, false);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        // Looks for the escape character itself, so a colour sequence anywhere in the output is
        // caught, not just one on the result lines.
        EXPECT_EQ(run.out.find('\x1b') != std::string::npos, c.escapes);
        EXPECT_EQ(run.out.find("Function:  Note") != std::string::npos, c.banners) << run.out;
        // 1;32 is bold green and 0 resets it. The reset comes before the test's name, so only the
        // mark is coloured.
        EXPECT_THAT(run.out, HasSubstr(c.escapes ? "\x1b[1;32m[PASS]\x1b[0m measure" : "[PASS] measure"));
    }
}

// The option label as help shows it: "-v, --pane", "--wait MS".
std::string HelpLabel(const CRunnerOptionDoc& o) {
    // An option without a short form has a zero letter and is shown by its long name alone; one
    // that takes no value has a null value and gets no placeholder.
    std::string label = o.letter ? std::string("-") + o.letter + ", " + o.name : std::string(o.name);
    return o.value ? label + " " + o.value : label;
}

// The expectations are built from the same tables of commands and options that the program's
// sources provide, so an entry added there without a line in the help fails here without a change
// to the test.
TEST(RunCommandLine, HelpIsAnOverviewAndEachCommandsHelpListsItsOwnOptions) {
    CRunnerFolder folder;
    const CRun help = folder.Run({"--help"}, {}, false);
    ASSERT_TRUE(help.Exited(0)) << help.Describe();
    EXPECT_TRUE(help.err.empty());
    // The overview: every command and every option in a line, the exit statuses, the way to more.
    for (const CRunnerCommandDoc& c : RunnerCommandDocs())
        EXPECT_THAT(help.out, HasSubstr(std::string("  ") + c.name + " " + c.synopsis));
    // (an option's line: its label, then its summary on that line or, after a long label, the next)
    auto lists = [](const std::string& text, const CRunnerOptionDoc& o) {
        // The line break and two spaces tie the label to the start of a line, so a mention in
        // running text does not count. The space or line break behind it keeps a label from
        // matching the beginning of a longer one.
        return text.find("\n  " + HelpLabel(o) + " ") != std::string::npos ||
               text.find("\n  " + HelpLabel(o) + "\n") != std::string::npos;
    };
    for (const CRunnerOptionDoc& o : RunnerOptionDocs())
        EXPECT_TRUE(lists(help.out, o)) << o.name;
    for (const char* word : {"Exit status", "  0  ", "  1  ", "  2  ", "  3  ", "  130  ", "ztsuite help COMMAND",
                             "man ztsuite", "0x", "nearest"})
        EXPECT_THAT(help.out, HasSubstr(word));
    // The other ways to ask for the overview must give the same text to the byte, including help
    // asked about help itself.
    for (const std::vector<std::string>& same :
         {std::vector<std::string>{"help"}, {"-h"}, {"help", "help"}, {"help", "--help"}})
        EXPECT_EQ(folder.Run(same, {}, false).out, help.out);

    // A command's help, asked in any of the three ways, lists its own options and no other.
    for (const CRunnerCommandDoc& c : RunnerCommandDocs()) {
        if (std::string(c.name) == "help")
            continue; // its help is the overview
        SCOPED_TRACE(c.name);
        const CRun own = folder.Run({"help", c.name}, {}, false);
        // Stops the test on failure, because the comparisons below would otherwise measure against
        // an output that is no help text.
        ASSERT_TRUE(own.Exited(0)) << own.Describe();
        EXPECT_THAT(own.out, HasSubstr(std::string("Usage: ztsuite ") + c.name + " " + c.synopsis));
        EXPECT_EQ(folder.Run({c.name, "--help"}, {}, false).out, own.out);
        // operand.xml is never written, so this also shows that a request for help is answered
        // before the suite file is looked for.
        EXPECT_EQ(folder.Run({c.name, "operand.xml", "-h"}, {}, false).out, own.out);
        // Checked both ways through the command's bit in the option's mask: an option that belongs
        // to the command must be listed, and one that does not must be absent.
        for (const CRunnerOptionDoc& o : RunnerOptionDocs())
            EXPECT_EQ(lists(own.out, o), (o.commands & c.bit) != 0) << o.name;
        EXPECT_NE(own.out, help.out);
    }
    // What run's help says beside its options.
    const CRun run = folder.Run({"run", "--help"}, {}, false);
    for (const char* word : {"DEBUG_MODE", "Zentrak.BetweenTestWaitPeriod", "Passed (flaky)", "GTEST_SHARD_INDEX",
                             "TEST_TOTAL_SHARDS", "TEST_SHARD_STATUS_FILE", "NO_COLOR", "COLORTERM", "256",
                             "Ctrl-C", "y, yes, n or no", "Popups are shown", "LD_LIBRARY_PATH", "  3  ",
                             "  130  "})
        EXPECT_THAT(run.out, HasSubstr(word));
    const CRun check = folder.Run({"help", "check"}, {}, false);
    EXPECT_THAT(check.out, HasSubstr("--strict"));
    // 130 is the usual status of a program ended by Ctrl-C. The general help and that of run list
    // it, that of check does not.
    EXPECT_THAT(check.out, Not(HasSubstr("  130  ")));
    // An unknown command's help is refused, naming the nearest.
    const CRun unknown = folder.Run({"help", "rnu"}, {}, false);
    EXPECT_TRUE(unknown.Exited(2)) << unknown.Describe();
    EXPECT_THAT(unknown.err, HasSubstr("unknown command 'rnu'"));
    EXPECT_THAT(unknown.err, HasSubstr("did you mean 'run'?"));
    // Asking for help does not excuse an unknown command: it is still refused with status 2.
    EXPECT_TRUE(folder.Run({"frob", "--help"}, {}, false).Exited(2));

    const CRun version = folder.Run({"--version"}, {}, false);
    EXPECT_TRUE(version.Exited(0));
    // MatchesRegex has to match the whole output, so the version line must stand alone, ending in
    // one line break.
    EXPECT_THAT(version.out, ::testing::MatchesRegex("ztsuite [0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

// Takes the arguments without the program's name and puts a name in front, as the parser expects
// an argv. The pointers are borrowed from args, which outlives the parsing call.
CConsoleOptions ConsoleCommandLine(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"ztsuite"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return ConsoleOptionsOf(ParseRunnerOptions(static_cast<int>(argv.size()), argv.data()));
}

// A socket's console is this program again, started by the units console: what it is given must load the
// suite as the units console would, served on loopback alone, for its own socket.
TEST(ConsoleUnits, EachSocketsConsoleLoadsTheSuiteWithTheSettingsTheUnitsConsoleWasGiven) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"console", "suite.xml", "--units", "SN-1,SN-2,SN-3", "--product", "PSU 12", "--ini", "bench.ini", "--arg",
         "Bench.Port=5", "--arg", "Fixture.Name=a=b c", "--logs", "out dir", "--results", "none", "--operator", "Ann Lee", "--wait", "7", "--retries", "2", "--verbose", "3",
         "--lock", "/tmp/station.lock", "--step-timeout", "0.25", "--on-crash", "stop", "--port", "9000",
         "--listen", "0.0.0.0"},
        {"console", "suite.xml", "--units", "2", "--in-process", "--no-browser"},
    };
    for (const std::vector<std::string>& line : commandLines) {
        // The fourth word is the value of --units, which tells the two command lines apart.
        SCOPED_TRACE(line[3]);
        const CConsoleOptions units = ConsoleCommandLine(line);
        // Only the first line is longer than six words; the second has exactly six and gives none
        // of these settings.
        if (line.size() > 6) {
            // Every setting of the first command line reached the units console, to be handed on.
            EXPECT_EQ(units.unitSerials, (std::vector<std::string>{"SN-1", "SN-2", "SN-3"}));
            EXPECT_EQ(units.product, "PSU 12");
            EXPECT_EQ(units.results, "none");
            EXPECT_EQ(units.operatorName, "Ann Lee");
            EXPECT_EQ(units.args.size(), 2u);
            EXPECT_EQ(units.waitMs, 7u);
            EXPECT_EQ(units.retries, 2u);
            EXPECT_EQ(units.verbosity, 3u);
            // The option is given in seconds and kept in milliseconds: 0.25 becomes 250.
            EXPECT_EQ(units.stepTimeoutMs, 250u);
            EXPECT_TRUE(units.stopOnCrash);
            EXPECT_EQ(units.lockFile, "/tmp/station.lock");
        }
        // Sockets are numbered from 1, so the last one equals the number of units.
        for (unsigned socket = 1; socket <= units.unitSerials.size(); ++socket) {
            // A round trip: the arguments made for one socket are parsed as the started program
            // would parse them, and the result is compared field by field. A new setting that
            // UnitArguments does not hand on is noticed only if it gets a comparison here.
            const CConsoleOptions one = ConsoleCommandLine(CUnitsHost::UnitArguments(units, socket));
            EXPECT_EQ(one.socket, socket);
            // The started console serves a single socket, so the list of units must not be passed
            // on to it.
            EXPECT_TRUE(one.unitSerials.empty());
            EXPECT_EQ(one.suite, units.suite);
            EXPECT_EQ(one.product, units.product);
            EXPECT_EQ(one.iniFile, units.iniFile);
            // Must stop the test when the sizes differ, because the loop below indexes both lists
            // by the same number.
            ASSERT_EQ(one.args.size(), units.args.size());
            for (std::size_t i = 0; i < one.args.size(); ++i) {
                EXPECT_EQ(one.args[i].section, units.args[i].section);
                EXPECT_EQ(one.args[i].key, units.args[i].key);
                EXPECT_EQ(one.args[i].value, units.args[i].value);
            }
            EXPECT_EQ(one.logsDir, units.logsDir);
            EXPECT_EQ(one.results, units.results);
            EXPECT_EQ(one.operatorName, units.operatorName);
            EXPECT_EQ(one.serial, "") << "a socket's serial is each run's own";
            EXPECT_EQ(one.waitMs, units.waitMs);
            EXPECT_EQ(one.retries, units.retries);
            EXPECT_EQ(one.verbosity, units.verbosity);
            EXPECT_EQ(one.lockFile, units.lockFile);
            EXPECT_EQ(one.inProcess, units.inProcess);
            EXPECT_EQ(one.stepTimeoutMs, units.stepTimeoutMs);
            EXPECT_EQ(one.stopOnCrash, units.stopOnCrash);
            // Its own port, found free, on this machine alone, and no browser of its own.
            EXPECT_EQ(one.listen, "127.0.0.1");
            EXPECT_EQ(one.port, 0);
            EXPECT_FALSE(one.openBrowser);
        }
    }
}

// Mistakes are refused on several levels: the form of the line, the value of one option, and
// options that exclude each other. Limits are tried just outside their range: 65 units against 64,
// 0x100, which is 256, against 255, and shard 3/3, since shard indexes count from 0 and end at 2.
// 08 fails because a leading 0 means octal, which has no digit 8. -qv is read as -q and -v and
// meets the same conflict.
TEST(RunCommandLine, AWrongCommandLineExitsWith2AndNamesTheFault) {
    CRunnerFolder folder;
    const std::string suite = folder.WriteSuite("suite.xml", SelectionSuite()).string();
    struct {
        std::vector<std::string> args;
        // Part of the expected message. Where it ends in a line break, the message must stop
        // there: nothing is close enough to --frobnicate or -x to be suggested, and a far-fetched
        // guess would fail the test.
        const char* message;
    } cases[] = {
        {{}, "no command"},
        {{"frobnicate", suite}, "'frobnicate'"},
        {{"run"}, "needs a suite file"},
        {{"run", suite, "second.xml"}, "'second.xml'"},
        {{"run", suite, "--bogus"}, "'--bogus'"},
        {{"run", suite, "--answer", "maybe"}, "'maybe'"},
        {{"run", suite, "--wait", "soon"}, "'soon'"},
        {{"run", suite, "--wait", "99999999999"}, "too large"},
        {{"run", suite, "--wait"}, "--wait needs a value"},
        {{"run", suite, "--arg", "Port=1"}, "'Port=1'"},
        {{"run", suite, "--arg", "Bench.=1"}, "'Bench.=1'"},
        {{"run", suite, "--color", "sometimes"}, "'sometimes'"},
        {{"run", suite, "--verbose", "-1"}, "'-1'"},
        {{"run", suite, "--validate=yes"}, "--validate takes no value"},
        {{"run", suite, "--logs="}, "--logs"},
        {{"run", suite, "--wait", "08"},
         "needs a whole number (decimal, 0x hexadecimal or 0 octal), not '08'"},
        {{"run", suite, "--verbose", "0x100"}, "'0x100' is too large (at most 255)"},
        // A mistyped option or command names the nearest one.
        {{"run", suite, "--verbos", "3"}, "unknown option '--verbos'; did you mean '--verbose'?"},
        {{"run", suite, "-verbose", "3"}, "unknown option '-verbose'; did you mean '--verbose'?"},
        {{"run", suite, "--rerun-faild", "x"}, "did you mean '--rerun-failed'?"},
        {{"run", suite, "--vali"}, "did you mean '--validate'?"},
        {{"run", suite, "--frobnicate"}, "unknown option '--frobnicate'\n"},
        {{"run", suite, "-x"}, "unknown option '-x'\n"},
        {{"rn", suite}, "unknown command 'rn' (run, list, check, console, report, merge, upload or history); did you mean 'run'?"},
        {{"console", suite, "--port", "70000"}, "too large"},
        {{"console", suite, "--no-browser=yes"}, "takes no value"},
        // The console's --units N: how many sockets, from 1 to 64.
        {{"console", suite, "--units", "0"}, "option --units needs at least one socket, not 0"},
        {{"console", suite, "--units", "65"}, "'65' is too large (at most 64)"},
        {{"console", suite, "--units", "2", "--serial", "SN-1"}, "--serial names one unit and --units each unit"},
        {{"console", suite, "--units", "A,A"}, "serial 'A' is given twice"},
        {{"run", suite, "--shard", "1"}, "--shard needs INDEX/COUNT (for example 0/3), not '1'"},
        {{"run", suite, "--shard", "3/3"}, "shard index 3 is not below the count 3"},
        {{"run", suite, "--shard", "0/0"}, "the shard count must be at least 1"},
        {{"run", suite, "--lock="}, "--lock needs a file"},
        {{"run", suite, "--junit="}, "--junit needs a file name"},
        {{"report"}, "command 'report' needs a run folder"},
        {{"report", "a", "b"}, "unexpected argument 'b'"},
        {{"merge", "out.xml"}, "command 'merge' needs the output file and at least one report"},
        {{"run", suite, "--rerun-failed", "x", "--last-failed"}, "not both"},
        {{"run", suite, "--last-failed", "--only", "x"}, "does not combine with --only"},
        {{"run", suite, "-v", "-q"}, "-v (--pane) and -q (--quiet) do not combine"},
        {{"run", suite, "-qv"}, "-v (--pane) and -q (--quiet) do not combine"},
        {{"run", suite, "--durations", "many"}, "'many'"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        const CRun run = folder.Run(c.args, {}, false);
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // Whatever the mistake, the message also points the user to the help.
        EXPECT_THAT(run.err, HasSubstr("ztsuite --help"));
        // Errors go to standard error alone, so a script that reads standard output never takes a
        // message for a result.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Checked once after the loop, as the cases share the folder: none of the refused lines may
    // have called a function of the suite or left a log folder behind.
    EXPECT_TRUE(folder.Calls().empty());
    EXPECT_FALSE(fs::exists(folder.Root() / "ztsuite-logs"));
}

} // namespace
