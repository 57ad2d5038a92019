// ztsuite run as a user runs it: exit statuses, what the test library receives, the report files, the
// library found beside the suite, and the messages of a suite that cannot be loaded.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kVariables = "  <Variables><Local name=\"counter\" type=\"LONG\" value=\"5\"/></Variables>\n";
// Init and exit groups that leave Note(1) and Note(9) in the record.
const std::string kInit = R"(  <InitGroup>
    <Function name="Note" type="Action"><Parameter name="tag" type="LONG" passed="byVal" value="1"/></Function>
  </InitGroup>
)";
// The tag differs from the init group's, so the recorded calls show which of the two groups ran
// and in what order: Note(1) first, Note(9) last.
const std::string kExit = R"(  <ExitGroup>
    <Function name="Note" type="Action"><Parameter name="tag" type="LONG" passed="byVal" value="9"/></Function>
  </ExitGroup>
)";

// Attributes are pasted directly behind the closing quote of the name, so a non-empty value must
// begin with a space, as in " iterator=\"i\"". Children must end with a newline to keep one
// element per line. Nothing is escaped, so the text passed in has to be valid XML already.
std::string Group(const std::string& name, const std::string& children, const std::string& attributes = "") {
    return "  <Group name=\"" + name + "\"" + attributes + ">\n" + children + "  </Group>\n";
}
// A test that takes no parameters. The label, not the function name, is what identifies it in the
// report and on the screen, for example "passes" or "G/first".
std::string PassFail(const std::string& function, const std::string& label) {
    return "    <Function name=\"" + function + "\" type=\"PassFailTest\" label=\"" + label + "\"/>\n";
}

// The 1-based line of the first occurrence of text in a document.
int LineOf(const std::string& document, const std::string& text) {
    // Counting the newlines before the match and adding one gives the line: text on the third line
    // has two newlines ahead of it, so the result is 3. The check is an EXPECT because a gtest
    // ASSERT returns without a value, which a function returning int does not allow.
    const auto at = document.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return 1 + static_cast<int>(std::count(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// An action gets no label, so the output falls back on the function name: the recap for
// Action("Abort") in group G reads "G/Abort". A test that needs a labelled action writes the
// element out by hand.
std::string Action(const std::string& function) {
    return "    <Function name=\"" + function + "\" type=\"Action\"/>\n";
}

// Each case builds a suite from an init group, a main group and an exit group, runs it, and checks
// four things: the exit status, the start of the closing line, the exact calls the library
// received, and that one run folder exists. Warnings leave the status at 0; a failure or abort in
// any group makes it 1, even when all pass/fail tests passed.
TEST(RunExit, StatusFollowsTheWorstResultAndTheExitGroupAlwaysRuns) {
    struct {
        const char* name;
        std::string init, tests, exit;
        // Empty means the run is for product alpha. The " BETA " case shows that a product is
        // matched without regard to letter case or surrounding spaces, since the suite lists it as
        // "beta".
        std::vector<std::string> args;
        int status;
        // Only the beginning of what follows "ztsuite: " on the closing line; some cases stop
        // after the number of tests, where the remaining counts add nothing.
        const char* summary;
        // The complete record in order, so an extra, missing or misplaced call fails the case. The
        // function "Absent" has no entry because it could not be found in the library, yet its
        // test is still counted as an abort and the next test runs.
        std::vector<std::string> calls;
    } cases[] = {
        {"pass", kInit, PassFail("Pass", "p1") + PassFail("Pass", "p2"), kExit, {}, 0,
         "Passed: 2 tests run, 2 passed, 0 with warnings, 0 failed, 0 aborted", {"Note(1)", "Pass", "Pass", "Note(9)"}},
        {"warnings alone", kInit, PassFail("Warn", "w") + PassFail("Pass", "p"), kExit, {}, 0,
         "Passed with warnings: 2 tests run, 1 passed, 1 with warnings, 0 failed, 0 aborted", {"Note(1)", "Warn", "Pass", "Note(9)"}},
        {"a failing test", kInit, PassFail("Pass", "p") + PassFail("Fail", "f") + PassFail("Pass", "after"), kExit, {}, 1,
         "Failed: 3 tests run, 2 passed, 0 with warnings, 1 failed, 0 aborted",
         {"Note(1)", "Pass", "Fail", "Pass", "Note(9)"}},
        {"an aborting test", kInit, PassFail("Abort", "a") + PassFail("Warn", "w"), kExit, {}, 1,
         "Failed: 2 tests run, 0 passed, 1 with warnings, 0 failed, 1 aborted", {"Note(1)", "Abort", "Warn", "Note(9)"}},
        // A failing init function skips the main sequence, never the exit group.
        {"a failing init function", "  <InitGroup>\n" + Action("Fail") + "  </InitGroup>\n", PassFail("Pass", "p"), kExit,
         {}, 1, "Aborted: 0 tests run", {"Fail", "Note(9)"}},
        {"a failing exit function", kInit, PassFail("Pass", "p"), "  <ExitGroup>\n" + Action("Fail") + "  </ExitGroup>\n",
         {}, 1, "Failed: 1 tests run, 1 passed", {"Note(1)", "Pass", "Fail"}},
        // Without pass/fail tests a suite completes, or fails when an action does.
        {"actions only", kInit, Action("Pass"), kExit, {}, 0, "Passed: 0 tests run", {"Note(1)", "Pass", "Note(9)"}},
        {"a failing action", kInit, Action("Fail") + Action("Pass"), kExit, {}, 1, "Aborted: 0 tests run",
         {"Note(1)", "Fail", "Pass", "Note(9)"}},
        {"a function the library does not export", kInit, PassFail("Absent", "absent") + PassFail("Pass", "p"), kExit, {},
         1, "Failed: 2 tests run, 1 passed, 0 with warnings, 0 failed, 1 aborted", {"Note(1)", "Pass", "Note(9)"}},
        {"for the product", kInit, PassFail("Pass", "p"), kExit, {"--product", " BETA "}, 0, "Passed: 1 tests run",
         {"Note(1)", "Pass", "Note(9)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the call record and the run folders start out empty;
        // the exact comparisons below depend on that.
        CRunnerFolder folder;
        // Every suite is for two products; the cases without arguments run it for the first.
        const fs::path suite =
            folder.WriteSuite("suite.xml", Suite(kVariables + c.init + Group("Main", c.tests) + c.exit, " products=\"alpha; beta\""));
        std::vector<std::string> args = {"run", suite.string()};
        // The case's own arguments come first and the default product is added only when there are
        // none, so --product is never given twice.
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.empty())
            args.insert(args.end(), {"--product", "alpha"});
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        EXPECT_EQ(folder.Calls(), c.calls);
        EXPECT_THAT(run.out, HasSubstr("ztsuite: " + std::string(c.summary))) << run.Describe();
        // Even a run aborted in its init group leaves a run folder, and no case may leave more
        // than one.
        EXPECT_EQ(folder.RunFolders().size(), 1u);
    }
}

// Contention is produced with a real second process. The order matters: the holder must have the
// claim before the suite starts, and must have ended before the suite is run again, or the second
// run would be turned away as well.
TEST(RunExit, AnotherRunningInstanceMeansTheSuiteDidNotExecute) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p")) + kExit));
    // Another process holds the single-instance claim over this test's lock file.
    const fs::path signals = folder.Root() / "holder";
    // The two processes talk through marker files in this folder: "held" or "busy" comes from the
    // holder, "quit" is written by the test. It has to exist before the holder starts.
    fs::create_directories(signals);
    CChildProcess holder({"hold", folder.LockFile().string(), signals.string()});
    // Waiting for either marker lets a holder that failed to get the claim end the wait at once
    // instead of after twenty seconds. The next assertion then tells the two outcomes apart.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(signals / "held") || fs::exists(signals / "busy"); },
                          std::chrono::seconds(20)));
    ASSERT_TRUE(fs::exists(signals / "held"));

    const CRun run = folder.Run({"run", suite.string()});
    // The holder is released before any result is checked, so that a failed assertion further down
    // cannot leave it running with the claim.
    std::ofstream(signals / "quit") << "quit";
    holder.Wait();

    // Status 1 rather than 2: the suite was loaded, but did not execute. Reports are still written
    // for such a run, which is why a run folder with both files is expected below.
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr("Another ZT Test Suite is currently executing."));
    EXPECT_THAT(run.out, HasSubstr("ztsuite: Did not execute: 0 tests run"));
    EXPECT_TRUE(folder.Calls().empty()) << "neither init, main nor exit nodes may run";
    const auto runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(fs::exists(runs[0] / "report.xml"));
    EXPECT_TRUE(fs::exists(runs[0] / "summary.txt"));

    // Once the other instance is gone the same suite runs.
    const CRun again = folder.Run({"run", suite.string()});
    EXPECT_TRUE(again.Exited(0)) << again.Describe();
    EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Note(1)", "Pass", "Note(9)"}));
}

// Status 2 stands for a run that never began. Besides the message, each case checks that the
// library received no call, standard output stayed empty and no run folder was created. That makes
// it distinct from status 1, where a run folder is left behind.
TEST(RunExit, SuitesThatCannotBeLoadedExitWithStatus2AndSayWhy) {
    struct {
        const char* name;
        std::string document;
        std::vector<std::string> extraArgs;
        std::vector<std::string> messageParts; // "@" stands for the suite's full path
        std::string lineOf;                     // "@" is followed by ":<line of this text>:"
    } cases[] = {
        {"missing library",
         Suite("  <DllLoadError ErrorText=\"Install the bench drivers first.\"/>\n" + kVariables + kInit +
                   Group("Main", PassFail("Pass", "p")) + kExit,
               "", "libabsent_bench.so"),
         {},
         {"suite.xml: Unable to open test suite library: libabsent_bench.so", "Install the bench drivers first."},
         ""},
        {"malformed document",
         Suite(kVariables + "  <InitGroup>\n  </Init>\n" + Group("Main", PassFail("Pass", "p"))), {}, {"@"}, "</Init>"},
        {"schema-invalid document",
         Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p") + "    <Bogus/>\n")), {}, {"@", "Bogus"},
         "<Bogus/>"},
        {"refused for the product",
         Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p")), " products=\"alpha; beta\""),
         {"--product", "gamma"},
         {"suite.xml: the suite is not for product 'gamma': it is for alpha, beta; choose one with --product NAME"},
         ""},
        {"no product named for a suite with a products filter",
         Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p")), " products=\"alpha; beta\""), {},
         {"suite.xml: the suite is for the products alpha, beta only, and no product was named; choose one with "
          "--product NAME"},
         ""},
        // Where a report can never be written: refused before anything runs.
        {"--junit naming a folder", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p"))),
         {"--junit", "@logs"}, {"ztsuite: --junit '@logs' names a folder; give the report's file name, for example '@logs/report.xml'\n"}, ""},
        {"--junit ending in a slash", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p"))),
         {"--junit", "out/"}, {"ztsuite: --junit 'out/' names a folder (it ends with '/'); give the report's file name, for example 'out/report.xml'\n"}, ""},
        {"missing dll attribute", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p")), "", ""), {},
         {"@", "DLL"}, "<TestSuite"},
        {"unknown variable in a set",
         Suite(kVariables + kInit +
               Group("Main", "    <Set variable=\"nosuch\"><Value value=\"1\"/></Set>\n")),
         {}, {"@", "nosuch"}, "nosuch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", c.document);
        // "@logs" stands for the logs folder, which exists.
        const auto withLogs = [&](std::string text) {
            // Replaces each occurrence, as the messages for --junit contain the folder twice. The
            // search starts from the beginning each time, so a logs path that itself contained
            // "@logs" would keep the loop going forever.
            for (std::size_t at; (at = text.find("@logs")) != std::string::npos;)
                text.replace(at, 5, folder.Logs().string());
            return text;
        };
        // The folder must exist before the run: '@logs' has no trailing slash, so only the file
        // system can show that it names a folder. It also means that the later check for run
        // folders looks into an existing, empty one.
        fs::create_directories(folder.Logs());
        std::vector<std::string> args = {"run", suite.string()};
        for (const std::string& extra : c.extraArgs)
            args.push_back(withLogs(extra));
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        // Taken by value because the part is rewritten below while the table stays as it is.
        for (std::string part : c.messageParts) {
            // The "@logs" placeholder is replaced first, so that a part beginning with it would
            // not be mistaken for the "@" that stands for the suite's path.
            part = withLogs(part);
            // Turns "@" into the path and line a message has to start from. For the malformed
            // document this gives the suite's path followed by ":5:", as two lines from Suite(),
            // the variables line and the opening <InitGroup> come before "</Init>". Computing the
            // line from the document keeps the table right when a fragment grows.
            if (part[0] == '@')
                part = suite.string() + part.substr(1) + ":" + std::to_string(LineOf(c.document, c.lineOf)) + ":";
            EXPECT_THAT(run.err, HasSubstr(part)) << run.Describe();
        }
        EXPECT_TRUE(folder.Calls().empty());
        EXPECT_EQ(run.out, "") << "messages go to standard error";
        EXPECT_TRUE(folder.RunFolders().empty()) << "nothing ran, so no run folder is left";
    }
}

// Two paths the run depends on, the suite and the log folder, are made unusable in turn. Each must
// give status 2 and a message naming the path.
TEST(RunExit, FilesTheRunCannotUseAreNamed) {
    CRunnerFolder folder;
    const CRun missing = folder.Run({"run", (folder.Root() / "nosuch.xml").string()});
    EXPECT_TRUE(missing.Exited(2)) << missing.Describe();
    EXPECT_THAT(missing.err, HasSubstr("nosuch.xml: no such suite file"));

    // A logs "folder" that is a file: nothing runs.
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p"))));
    const fs::path notAFolder = folder.Write("logs-file", "");
    // This test passes --logs and --color itself, hence false as the last argument. The log folder
    // cannot be created because a plain file already has that name.
    const CRun noLogs = folder.Run({"run", suite.string(), "--logs", notAFolder.string(), "--color", "never"}, {}, false);
    EXPECT_TRUE(noLogs.Exited(2)) << noLogs.Describe();
    EXPECT_THAT(noLogs.err, HasSubstr("cannot create the log folder"));
    EXPECT_THAT(noLogs.err, HasSubstr(notAFolder.string()));
    EXPECT_TRUE(folder.Calls().empty());
}

// Follows one variable through by-reference calls and a Set node, and checks how literals are
// fitted to the parameter types. All evidence comes from the arguments the library recorded.
TEST(RunCalls, ArgumentsByValueAndWriteBackByReferenceAcrossCalls) {
    CRunnerFolder folder;
    const std::string body = R"(  <Variables>
    <Local name="counter" type="LONG" value="5"/>
    <Local name="flag" type="BOOL" value="true"/>
    <Define name="wide" type="LONGLONG" value="0x123456789"/>
  </Variables>
  <InitGroup/>
  <Group name="Main">
    <Function name="Values" type="PassFailTest" label="literals">
      <Parameter name="a" type="LONG" passed="byVal" value="0xFFFFFFFF"/>
      <Parameter name="b" type="SHORT" passed="byVal" value="0x8000"/>
      <Parameter name="c" type="LONGLONG" passed="byVal" value="wide"/>
    </Function>
    <Function name="Bump" type="PassFailTest" label="first"><Parameter name="v" type="LONG" passed="byRef" value="counter"/></Function>
    <Function name="Bump" type="PassFailTest" label="second"><Parameter name="v" type="LONG" passed="byRef" value="counter"/></Function>
    <Set variable="counter">
      <Expression operator="mul"><Value value="counter"/><Value value="2"/></Expression>
    </Set>
    <Function name="Values" type="PassFailTest" label="after">
      <Parameter name="a" type="LONG" passed="byVal" value="counter"/>
      <Parameter name="b" type="BOOL" passed="byVal" value="flag"/>
      <Parameter name="c" type="BYTE" passed="byVal" value="0x1FF"/>
    </Function>
  </Group>
)";
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(body));
    const CRun run = folder.Run({"run", suite.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // Bump adds 10 through its reference: counter goes from 5 to 15, then to 25, and the Set node
    // doubles it to 50, which is 0x32. The flag arrives as 0x1, and 0x1FF passed as a BYTE keeps
    // its low eight bits, 0xff. The Define "wide" is replaced by its 64-bit value. A lost
    // write-back would show as a second Bump(5).
    EXPECT_THAT(folder.Calls(), ElementsAre("Values(0xffffffff,0x8000,0x123456789)", "Bump(5)", "Bump(15)",
                                            "Values(0x32,0x1,0xff)"));
}

// One suite is named in three ways: by an absolute path from "/", by a path relative to the folder
// above it, and by a path going up through "..". If the library were looked for in the current
// folder, none of the three would find it.
TEST(RunCalls, ARelativeLibraryNameIsFoundBesideTheSuiteWhateverTheCurrentFolder) {
    CRunnerFolder folder;
    const fs::path suite =
        folder.WriteSuite("bench/suites/suite.xml", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p")) + kExit));
    fs::create_directories(folder.Root() / "elsewhere");
    struct {
        std::string cwd;
        std::string suiteArg;
    } cases[] = {
        {"/", suite.string()},
        {folder.Root().string(), "bench/suites/suite.xml"},
        {(folder.Root() / "elsewhere").string(), "../bench/suites/suite.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd + " " + c.suiteArg);
        // All three runs share one folder and so one record of calls. Without removing it, the
        // second run would be compared against the calls of the first as well.
        fs::remove(folder.RecordFile());
        CSpawnOptions options;
        options.cwd = c.cwd;
        const CRun run = folder.Run({"run", c.suiteArg}, options);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Note(1)", "Pass", "Note(9)"}));
    }
}

// Walks through the lookup rules with copies of the same library in different places, and tells
// from the reported path which copy was loaded. The runs share the suites folder, so their order
// is part of the test: the suite with a library beside it has to come last.
TEST(RunCalls, ALibraryNameResolvesAgainstTheSuiteFolderAndTheFileLoadedIsNamed) {
    CRunnerFolder folder;
    const std::string body = kVariables + kInit + Group("Main", PassFail("Pass", "p")) + kExit;
    const fs::path library = fs::path(ZTSUITE_TEST_LIB_DIR) / kLibraryName;
    // A copy in the working folder's sub/ and one in a folder on LD_LIBRARY_PATH; none beside the suite.
    fs::create_directories(folder.Root() / "work/sub");
    fs::copy_file(library, folder.Root() / "work/sub" / kLibraryName);
    fs::create_directories(folder.Root() / "search");
    fs::copy_file(library, folder.Root() / "search" / kLibraryName);
    // These options serve every run below. The working folder holds a copy under sub/ that the
    // dynamic loader would accept for a name with a slash, as it resolves such a name against the
    // current folder; the first run shows that this copy is not taken.
    CSpawnOptions options;
    options.cwd = (folder.Root() / "work").string();
    options.env = {{"LD_LIBRARY_PATH", (folder.Root() / "search").string()}};

    // A name with a '/' is the suite's folder's only: the copy under the working folder is not taken.
    const fs::path sub = folder.Write("suites/sub.xml", Suite(body, "", std::string("sub/") + kLibraryName));
    const CRun refused = folder.Run({"run", sub.string()}, options);
    EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
    EXPECT_THAT(refused.err, HasSubstr("Unable to open test suite library: sub/" + std::string(kLibraryName) + "."));
    // The message also gives the full path that was tried, built from the suite's folder, so a
    // user can see where the library was expected.
    EXPECT_THAT(refused.err, HasSubstr((folder.Root() / "suites/sub" / kLibraryName).string()));
    EXPECT_TRUE(folder.Calls().empty());

    // A bare name not beside the suite may come from the search path, and the run says which file it is:
    // in the pane, the default view's first line, the run log, the report, summary.txt and check.
    const fs::path bare = folder.Write("suites/bare.xml", Suite(body));
    const CRun searched = folder.Run({"run", bare.string(), "--pane"}, options);
    EXPECT_TRUE(searched.Exited(0)) << searched.Describe();
    const std::string loaded = (folder.Root() / "search" / kLibraryName).string();
    EXPECT_THAT(searched.out, HasSubstr("Test library: " + loaded + "\n"));
    // Checked before the next run of this suite, which adds a run folder of its own. The refused
    // run before it left none, so the single folder belongs to the --pane run.
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    // The run log stores a record as a header with its length in bytes, then the text on the lines
    // after it. The length expected here is that of the path alone, without the newline that
    // follows.
    EXPECT_THAT(ReadText(folder.RunFolders()[0] / "run.log"), HasSubstr("ZTLIB1 bytes=" + std::to_string(loaded.size()) + "\n" + loaded + "\n"));
    EXPECT_THAT(ReadText(folder.RunFolders()[0] / "report.xml"),
                HasSubstr("<property name=\"library\" value=\"" + loaded + "\"/>"));
    EXPECT_THAT(ReadText(folder.RunFolders()[0] / "summary.txt"), HasSubstr("\nTest library: " + loaded + "\n"));
    // Without --pane the library must be the very first line of the output, not merely somewhere
    // in it. The same is required of check further down, which loads the library without running
    // the suite.
    const CRun lines = folder.Run({"run", bare.string()}, options);
    EXPECT_TRUE(lines.Exited(0)) << lines.Describe();
    EXPECT_EQ(Lines(lines.out).at(0), "Test library: " + loaded) << lines.Describe();
    const CRun quiet = folder.Run({"run", bare.string(), "-q"}, options);
    EXPECT_THAT(quiet.out, Not(HasSubstr("Test library:"))) << "-q keeps to failures and the end";
    const CRun checked = folder.Run({"check", bare.string()}, options, false);
    EXPECT_TRUE(checked.Exited(0)) << checked.Describe();
    EXPECT_EQ(Lines(checked.out).at(0), "Test library: " + loaded) << checked.Describe();

    // An absolute name is used as given; beside the suite wins over the search path.
    const fs::path absolute = folder.Write("suites/absolute.xml", Suite(body, "", library.string()));
    const CRun given = folder.Run({"run", absolute.string(), "--pane"}, options);
    EXPECT_TRUE(given.Exited(0)) << given.Describe();
    EXPECT_THAT(given.out, HasSubstr("Test library: " + library.string() + "\n"));
    // WriteSuite puts a copy of the library next to the suite, while Write creates just the file.
    // Since all these suites share one folder, doing this earlier would place a library beside
    // bare.xml too, and its run would no longer reach the search path.
    const fs::path beside = folder.WriteSuite("suites/beside.xml", Suite(body));
    const CRun near = folder.Run({"run", beside.string(), "--pane"}, options);
    EXPECT_TRUE(near.Exited(0)) << near.Describe();
    EXPECT_THAT(near.out, HasSubstr("Test library: " + (folder.Root() / "suites" / kLibraryName).string() + "\n"));
}

// Overrun is called and returns, and only then is the damage noticed, so it appears in the record
// although its test is an abort. The Bump(5) that follows shows that counter still has its value
// from before the call. Of the three tests one is aborted and two pass, which makes the status 1.
TEST(RunCalls, AFunctionThatWritesPastAByReferenceValueIsAbortedAndLaterStepsAreUnharmed) {
    CRunnerFolder folder;
    const std::string byRef = "<Parameter name=\"v\" type=\"LONG\" passed=\"byRef\" value=\"counter\"/>";
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables><Local name=\"counter\" type=\"LONG\" value=\"5\"/>"
              "<Local name=\"label\" type=\"LONG\" value=\"1\"/></Variables>\n  <InitGroup/>\n" +
              Group("G", "    <Function name=\"Overrun\" type=\"PassFailTest\">" + byRef + "</Function>\n"
                         "    <Function name=\"Bump\" type=\"PassFailTest\">" + byRef + "</Function>\n" +
                         PassFail("Pass", "after"))));
    const CRun run = folder.Run({"run", suite.string()});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Overrun", "Bump(5)", "Pass"}));
    EXPECT_THAT(run.out, HasSubstr("Test function 'Overrun' wrote outside the 8 bytes of variable 'counter'"));
    EXPECT_THAT(run.out, HasSubstr("1 aborted"));
    EXPECT_THAT(run.out, HasSubstr("2 passed"));
}

TEST(RunCalls, AFunctionOfMoreThanTwentyParametersIsNeverCalledAndIsAnAbortEverywhere) {
    CRunnerFolder folder;
    std::string parameters;
    // Twenty-one parameters, one more than the limit of twenty.
    for (int i = 0; i < 21; ++i)
        parameters += "<Parameter name=\"p" + std::to_string(i) + "\" type=\"LONG\" passed=\"byVal\" value=\"1\"/>";
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite(kVariables + "  <InitGroup/>\n" +
                           Group("G", "    <Function name=\"Note\" type=\"PassFailTest\" label=\"wide\">" + parameters +
                                          "</Function>\n" + PassFail("Pass", "after"))));
    const CRun run = folder.Run({"run", suite.string()});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    // Note records each call it receives, so its absence here proves that it was not entered at
    // all. The test after it still runs.
    EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Pass"}));
    EXPECT_THAT(run.out, HasSubstr("ABORT G/wide"));
    EXPECT_THAT(run.out, HasSubstr("DoCall - program needs to be able to handle more parameters!"));
    EXPECT_THAT(run.out, HasSubstr("Test suite Failed!"));
    EXPECT_THAT(run.out, HasSubstr("Failed: 2 tests run, 1 passed, 0 with warnings, 0 failed, 1 aborted"));
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    const fs::path runFolder = folder.RunFolders()[0];
    // The same abort has to appear in each place a result is shown: as an error among two cases in
    // report.xml, as "Aborted: 1" in the summary, and in the closing line on the screen.
    const CReport report = ReadReport(runFolder / "report.xml");
    EXPECT_EQ(report.testcases, 2);
    EXPECT_EQ(report.errors, 1);
    const std::string summary = ReadText(runFolder / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("Passed: 1\nPassed with warnings: 0\nFailed: 0\nAborted: 1\n"));
    EXPECT_THAT(summary, HasSubstr("Result: Failed\n"));
}

// An error in a Set or Group node belongs to no test. It must not be charged to the test that ran
// just before it, and must still fail the run. The checks therefore look for two separate things
// throughout: one passed test with clean counts, and one run error that names the node and its
// line.
TEST(RunReports, AStageErrorAfterAPassingTestIsTheRunsAndNamesTheNodeAtFault) {
    struct {
        const char* what;
        std::string faulty; // stands on line 7, after the passing test on line 6
        // The error's name, used unchanged as the case name in report.xml and in front of the
        // message in the recap and the summary. The line in it depends on how many lines the
        // fragments before the faulty node take up.
        std::string entry;
    } cases[] = {
        {"a division by zero in a Set node",
         "    <Set variable=\"counter\"><Expression operator=\"div\"><Value value=\"1\"/><Value value=\"0\"/>"
         "</Expression></Set>\n",
         "Unexpected Failure in Test Suite Execution (at Set \"counter\", line 7 of suite.xml)"},
        {"an unknown iterator", "    <Group name=\"Loop\" iterator=\"nothing\" from=\"0\" to=\"2\">" + Action("Pass") + "</Group>\n",
         "Unexpected Failure in Test Suite Execution (at Group \"Loop\", line 7 of suite.xml)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "suite.xml", Suite(kVariables + "  <InitGroup/>\n  <Group name=\"G\">\n" + PassFail("Pass", "first") +
                               c.faulty + "  </Group>\n"));
        const CRun run = folder.Run({"run", suite.string()});
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        // The test that passed is a pass on the screen, in the report and in the summary.
        EXPECT_THAT(run.out, HasSubstr("PASS  G/first"));
        // The run error is left out of these counts: one test ran and it passed. It shows up in
        // the closing line as an addition, "1 run error", checked below.
        EXPECT_THAT(run.out, HasSubstr("1 tests run, 1 passed, 0 with warnings, 0 failed, 0 aborted"));
        ASSERT_EQ(folder.RunFolders().size(), 1u);
        const fs::path runFolder = folder.RunFolders()[0];
        // The error is a case of its own, so that a reader of report.xml counts it.
        const CReport report = ReadReport(runFolder / "report.xml");
        // Two cases for a single test: the passing test and the run error. The error counts under
        // errors, not failures, as no test function reported a failure.
        EXPECT_EQ(report.testcases, 2);
        EXPECT_EQ(report.errors, 1);
        EXPECT_EQ(report.failures, 0);
        EXPECT_THAT(report.names, ::testing::Contains(c.entry));
        const std::string xml = ReadText(runFolder / "report.xml");
        EXPECT_THAT(xml, HasSubstr("<system-err>" + c.entry + ": "));
        EXPECT_THAT(run.out, HasSubstr("Failed or aborted (1):\n  ERROR " + c.entry + ": "));
        EXPECT_THAT(run.out, HasSubstr("0 aborted, 1 run error in "));
        const std::string summary = ReadText(runFolder / "summary.txt");
        EXPECT_THAT(summary, HasSubstr("Passed: 1\nPassed with warnings: 0\nFailed: 0\nAborted: 0\n"));
        EXPECT_THAT(summary, HasSubstr("Run errors: 1\n  " + c.entry + ": "));
        EXPECT_THAT(summary, HasSubstr("Result: Failed\n"));
    }
}

// What fails outside the tests, with every test passing: an action, the init group. The counts of the
// summary stay the tests' own; report.xml, the terminal's recap and its last line show the failure.
TEST(RunReports, AFailureOutsideTheTestsIsACaseOfTheReportAndInTheRecap) {
    // The three cases differ in what fails and how it is shown. A failed action is a "failure" and
    // an aborted one an "error", each a case of its own beside the passing test. A failed init
    // group skips the main sequence, so no test is counted, and both the action and the run error
    // are reported.
    struct {
        const char* what;
        std::string init, tests;
        const char* element; // of the case that fails the run
        std::string caseName, recap, lastLine;
        // The least number of cases in the report: the passing test plus the action, or the failed
        // action plus the run error when the init group fails.
        int cases;
    } cases[] = {
        {"a failed action", "  <InitGroup/>\n", PassFail("Pass", "first") + "    <Function name=\"Fail\" type=\"Action\" label=\"act\"/>\n",
         "failure", "act", "  FAIL  G/act: a failure from the test library\n",
         "1 tests run, 1 passed, 0 with warnings, 0 failed, 0 aborted, 1 failed action in ", 2},
        {"an aborted action", "  <InitGroup/>\n", PassFail("Pass", "first") + Action("Abort"), "error", "Abort",
         "  ABORT G/Abort: Function Abort did not succeed.  Return value = 0x40000000\n",
         "1 tests run, 1 passed, 0 with warnings, 0 failed, 0 aborted, 1 failed action in ", 2},
        {"a failed init group", "  <InitGroup>\n" + Action("Fail") + "  </InitGroup>\n", PassFail("Pass", "first"),
         "error", "Unexpected Failure in Test Suite Initialization",
         "  ERROR Unexpected Failure in Test Suite Initialization: Initialization failed.  Aborting test suite.\n",
         "0 tests run, 0 passed, 0 with warnings, 0 failed, 0 aborted, 1 failed action, 1 run error in ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + c.init + Group("G", c.tests)));
        const CRun run = folder.Run({"run", suite.string()});
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr(c.recap));
        EXPECT_THAT(run.out, HasSubstr(c.lastLine));
        ASSERT_EQ(folder.RunFolders().size(), 1u);
        const fs::path runFolder = folder.RunFolders()[0];
        const std::string xml = ReadText(runFolder / "report.xml");
        const CReport report = ReadReport(runFolder / "report.xml");
        EXPECT_GE(report.testcases, c.cases) << xml;
        // Failures and errors are added up because the kind differs between the cases. A failed
        // init group gives two, the action and the run error it causes; the others give one.
        // Converting to std::string makes the comparison one of text and not of pointers.
        EXPECT_EQ(report.failures + report.errors, std::string(c.what) == "a failed init group" ? 2 : 1) << xml;
        EXPECT_THAT(xml, HasSubstr("<testcase name=\"" + c.caseName + "\""));
        EXPECT_THAT(xml, HasSubstr(std::string("<") + c.element + " type="));
        // With no test counted the run is Aborted, as the final message says; never a pass.
        EXPECT_THAT(ReadText(runFolder / "summary.txt"),
                    HasSubstr(std::string("a failed init group") == c.what ? "Result: Aborted\n" : "Result: Failed\n"));
    }
}

// Runs one suite twice to show that the second run neither overwrites nor extends the first one's
// files. Each of the four results occurs once, so a result counted in the wrong place changes a
// number.
TEST(RunReports, ReportAndSummaryDescribeTheRunInItsOwnFolder) {
    CRunnerFolder folder;
    const std::string tests = PassFail("Pass", "passes") + PassFail("Warn", "warns") + PassFail("Fail", "fails") +
                              PassFail("Abort", "aborts") +
                              "    <Function name=\"Pass\" type=\"Action\" label=\"an action\"/>\n";
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + kInit + Group("Main", tests) + kExit));
    const CRun first = folder.Run({"run", suite.string()});
    EXPECT_TRUE(first.Exited(1)) << first.Describe();
    const CRun second = folder.Run({"run", suite.string()});
    EXPECT_TRUE(second.Exited(1)) << second.Describe();

    const auto runs = folder.RunFolders();
    // The two runs can begin within the same second, so a time stamp alone would not have to tell
    // their folders apart.
    ASSERT_EQ(runs.size(), 2u) << "each run has a sub-folder of its own";
    for (const fs::path& runFolder : runs) {
        SCOPED_TRACE(runFolder.string());
        const CReport report = ReadReport(runFolder / "report.xml");
        ASSERT_TRUE(report.read);
        // Actions are not tests: they stay out of the report.
        EXPECT_EQ(report.testcases, 4);
        EXPECT_EQ(report.testsAttribute, "4");
        // The names are the labels in the order of the suite. The passing action is missing, while
        // an action that fails gets a case, as the test for failures outside the tests shows.
        EXPECT_THAT(report.names, ElementsAre("passes", "warns", "fails", "aborts"));
        // A failing test counts as a failure and an aborting one as an error. The test with a
        // warning is in neither count.
        EXPECT_EQ(report.failures, 1);
        EXPECT_EQ(report.errors, 1);
        const std::string summary = ReadText(runFolder / "summary.txt");
        EXPECT_THAT(summary, HasSubstr("Tests run: 4"));
        EXPECT_THAT(summary, HasSubstr("Failed: 1"));
        EXPECT_THAT(summary, HasSubstr("Aborted: 1"));
    }
    // The summary on standard output names the files of its own run.
    for (const CRun* run : {&first, &second}) {
        const auto reportLine = run->out.find("ztsuite: report ");
        ASSERT_NE(reportLine, std::string::npos) << run->Describe();
        // The prefix "ztsuite: report " is 16 characters long, and the path runs from there to the
        // end of the line. With the prefix at 100 and the newline at 150, that is 34 characters
        // starting at 116.
        const std::string path = run->out.substr(reportLine + 16, run->out.find('\n', reportLine) - reportLine - 16);
        EXPECT_TRUE(fs::exists(path)) << path;
        // The report lies in the run's folder, which lies in the logs folder, hence two steps up.
        EXPECT_EQ(fs::path(path).parent_path().parent_path(), folder.Logs());
    }
    EXPECT_NE(first.out.substr(first.out.find("ztsuite: report ")), second.out.substr(second.out.find("ztsuite: report ")));
}

// The one run here for which no logs folder is given at all: the helper is told not to supply one,
// and the current folder is set to the test's own so that the result lands where it can be found
// and removed.
TEST(RunReports, WithoutLogsOptionTheReportsGoUnderTheCurrentFolder) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", Suite(kVariables + kInit + Group("Main", PassFail("Pass", "p"))));
    CSpawnOptions options;
    options.cwd = folder.Root().string();
    const CRun run = folder.Run({"run", suite.string(), "--color", "never"}, options, false);
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    std::vector<fs::path> reports;
    // A search through the whole tree, so that the test does not depend on the name of the default
    // logs folder. It also catches a second report written elsewhere.
    for (const auto& entry : fs::recursive_directory_iterator(folder.Root()))
        if (entry.path().filename() == "report.xml")
            reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    // Three steps up from the report: the run's folder, the default logs folder, then the folder
    // the program was started in.
    EXPECT_EQ(reports[0].parent_path().parent_path().parent_path(), folder.Root());
    EXPECT_EQ(ReadReport(reports[0]).testcases, 1);
}

// The suite itself passes; only writing its reports fails, and that alone must turn the status
// into 1. The action BlockReports gets the logs folder through the environment and makes the files
// impossible to write while the run is in progress.
TEST(RunReports, ReportsThatCannotBeWrittenFailTheRunAndAreNamed) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite(kVariables + "  <InitGroup/>\n" + Group("G", PassFail("Pass", "p") + Action("BlockReports"))));
    CSpawnOptions spawn;
    spawn.env = {{"ZT_RUNNER_LOGS", folder.Logs().string()}};
    const CRun run = folder.Run({"run", suite.string()}, spawn);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    const fs::path runFolder = folder.RunFolders()[0];
    // Each file is to be named twice: on standard output in place of the usual line saying where
    // it is, and on standard error with the reason. The reason is that a directory stands at the
    // file's path, an obstacle that holds for every user, unlike missing permissions.
    for (const char* name : {"report.xml", "summary.txt"}) {
        SCOPED_TRACE(name);
        const std::string file = (runFolder / name).string();
        EXPECT_THAT(run.out, HasSubstr((std::string(name) == "report.xml" ? "ztsuite: report NOT written: "
                                                                          : "ztsuite: summary NOT written: ") + file));
        EXPECT_THAT(run.err, HasSubstr("was not written: ")) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(file + "': Is a directory")) << run.Describe();
    }
    // The engine's own texts stay.
    EXPECT_THAT(run.err, HasSubstr("Couldn't create log file:  "));
    EXPECT_THAT(run.err, HasSubstr("Couldn't create summary file:  "));
}

// Simulates a full disk with a limit on file size, set from outside while the suite is running.
// The Sleep action at the start gives the test 400 milliseconds to set it before the loop of
// chatty tests makes the log grow.
TEST(RunReports, ARunWhoseLogFillsTheDiskIsCutShortAndNeverPasses) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n  <InitGroup/>\n" +
              Group("G", "    <Function name=\"Sleep\" type=\"Action\"><Parameter name=\"ms\" type=\"LONG\" "
                         "passed=\"byVal\" value=\"400\"/></Function>\n") +
              Group("L",
                    "    <Function name=\"Chatter\" type=\"PassFailTest\" label=\"step\"><Parameter name=\"n\" "
                    "type=\"LONG\" passed=\"byVal\" value=\"4000\"/></Function>\n",
                    " iterator=\"i\" from=\"0\" to=\"400\"")));
    CSpawnOptions spawn;
    // Writing beyond the limit raises SIGXFSZ, which ends a process by default. With the signal
    // ignored the write fails with "File too large" instead, and the program gets to handle it as
    // it would a full disk.
    spawn.ignoreFileSizeSignal = true;
    // Started without waiting, as the limit has to be applied to a process that is already
    // running; Finish collects the output and the status later.
    const pid_t pid = folder.Start({"run", suite.string(), "--quiet"}, spawn);
    // Once the run is under way (its shared memory made, its first records written): the run log has a
    // mebibyte reserved, and its next growth finds the disk full.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (folder.Calls().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // One and a half mebibytes, 1572864 bytes: more than the mebibyte already reserved, so nothing
    // written so far is affected, but too little for the log's next growth.
    SetFileSizeLimit(pid, 1536 * 1024);
    const CRun run = folder.Finish(pid);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    const std::string runLog = (folder.RunFolders()[0] / "run.log").string();
    EXPECT_THAT(run.out, HasSubstr("ABORT L/step [i="));
    EXPECT_THAT(run.out, HasSubstr("IO Stream error - cannot write to log: cannot write to '" + runLog +
                                   "': File too large."));
    EXPECT_THAT(run.out, HasSubstr("Test suite Failed!"));
    // The match is case-sensitive: it rules out the verdict "Passed" but not the word "passed" in
    // the counts, which is still there for the tests that ran before the log was full.
    EXPECT_THAT(run.out, Not(HasSubstr("Passed")));
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), ::testing::StartsWith("ztsuite: Failed: 400 tests run, "));
    // The leading space keeps a count such as "10 aborted" from being taken for zero.
    EXPECT_THAT(lines.back(), Not(HasSubstr(" 0 aborted")));
}

// Here --logs is a relative path, and the library changes the current folder before the reports
// are written. The path therefore has to be fixed against the folder the program started in;
// resolved later, it would put the reports under "elsewhere".
TEST(RunReports, ALibraryThatChangesTheWorkingFolderDoesNotMoveTheReports) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite(kVariables + "  <InitGroup/>\n" + Group("G", Action("Wander") + PassFail("Pass", "p"))));
    const fs::path elsewhere = folder.Root() / "elsewhere";
    fs::create_directories(elsewhere);
    CSpawnOptions spawn;
    spawn.cwd = folder.Root().string();
    spawn.env = {{"ZT_RUNNER_WANDER", elsewhere.string()}};
    const CRun run = folder.Run({"run", suite.string(), "--logs", "logs", "--color", "never"}, spawn, false);
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    EXPECT_TRUE(fs::exists(folder.RunFolders()[0] / "report.xml"));
    EXPECT_TRUE(fs::exists(folder.RunFolders()[0] / "summary.txt"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The path printed is the full one, although "logs" was given. A relative path would mislead a
    // reader once the working folder had changed.
    EXPECT_THAT(run.out, HasSubstr("ztsuite: report " + (folder.RunFolders()[0] / "report.xml").string() + "\n"));
}

// The run's folder is named after the suite plus a time stamp, and a file name on the usual Linux
// file systems holds at most 255 bytes. The lengths tested are one that fits until the stamp is
// added, one that fills the limit exactly, and one well beyond it.
TEST(RunReports, ALongSuiteNameStillLeavesRoomForTheTimeStamp) {
    CRunnerFolder folder;
    for (const std::size_t length : {240u, 255u, 400u}) {
        SCOPED_TRACE(length);
        std::string document = Suite(kVariables + "  <InitGroup/>\n" + Group("G", PassFail("Pass", "p")));
        // Two bytes per character, so that a cut must not split one.
        std::string name;
        // Alternates the two-byte character with an "n", three bytes per pair. 240 and 255 are
        // multiples of three and are reached exactly; for 400 the name stands at 399 after 133
        // pairs, and one more two-byte character takes it to 401.
        while (name.size() < length)
            name += name.size() % 3 == 0 ? "\xc3\xa9" : "n";
        // 12 is the length of "Runner suite", the name that Suite() writes into the document.
        document.replace(document.find("Runner suite"), 12, name);
        const fs::path suite = folder.WriteSuite("suite.xml", document);
        // Shows first that the long name is valid for a suite, so that a failure afterwards can
        // only come from running it.
        ASSERT_TRUE(folder.Run({"check", suite.string()}).Exited(0));
        const CRun run = folder.Run({"run", suite.string()});
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        ASSERT_FALSE(folder.RunFolders().empty());
        for (const fs::path& runFolder : folder.RunFolders()) {
            const std::string folderName = runFolder.filename().string();
            EXPECT_LE(folderName.size(), 255u);
            EXPECT_TRUE(fs::exists(runFolder / "report.xml")) << folderName;
            // Removed so that the next length starts without run folders; otherwise the check that
            // a folder was created could be met by one left from the round before.
            fs::remove_all(runFolder);
        }
    }
}

} // namespace
