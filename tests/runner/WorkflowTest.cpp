// ztsuite in a CI workflow: rerunning what failed, a suite split into shards across machines, and the
// single-instance lock that a second run on the same machine meets.
#include "RunnerTestSupport.h"

#include "platform/FileLock.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>
#include <unistd.h>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Compares whole strings, so a search for "Note(5)" does not count "Note(50)".
long CountOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

// A suite over the recording library: its variables, an init group, the groups, an exit group.
std::string WithInitExit(const std::string& variables, const std::string& groups) {
    // Both arguments are pasted in as raw XML, so each must hold complete elements. The fixed ids
    // 1 and 9 frame what a run records: the call lists expected below start with Note(1) and end
    // with Note(9), which shows that the init and exit groups ran however few groups were
    // selected. Keep 1 and 9 out of the groups, or those lists become ambiguous.
    return Suite(variables + "  <InitGroup>" + Note(1, "init", "Action") + "</InitGroup>\n" + groups +
                 "  <ExitGroup>" + Note(9, "exit", "Action") + "</ExitGroup>\n");
}

// A loop whose step fails at i = 2, and two steps with one label of which the second fails.
std::string FailingSuite() {
    // The upper bound of the loop is exclusive: from 0 to 4 gives i = 0, 1, 2, 3. One run
    // therefore yields three failing results, FailOn(2), Fail and Abort, in two of the three
    // groups. Order matters as well as content: "Broken" must stay the third step of the second
    // group, because a test below expects it to be reported as step 2.3.
    return WithInitExit("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n",
                        "  <Group name=\"Sweep\" iterator=\"i\" from=\"0\" to=\"4\">\n"
                        "    <Function name=\"FailOn\" type=\"PassFailTest\" label=\"Measure\">"
                        "<Parameter name=\"v\" type=\"LONG\" passed=\"byVal\" value=\"i\"/>"
                        "<Parameter name=\"bad\" type=\"LONG\" passed=\"byVal\" value=\"2\"/></Function>\n"
                        "    " +
                            Note(20, "Other") +
                            "  </Group>\n"
                            "  <Group name=\"Steady\">\n"
                            "    " +
                            Note(30, "Same") +
                            "    <Function name=\"Fail\" type=\"PassFailTest\" label=\"Same\"/>\n"
                            "    <Function name=\"Abort\" type=\"PassFailTest\" label=\"Broken\"/>\n"
                            "  </Group>\n"
                            "  <Group name=\"Fine\">" +
                            Note(40, "fine") + "</Group>\n");
}

// Three runs follow the first one, and each is judged by the calls it leaves in the record file.
// The first names its run folder with --rerun-failed, the others let --last-failed find the newest
// run, which by then is itself a rerun.
TEST(RunRerun, EachGroupThatHoldsAFailedStepRunsAgainInFull) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", FailingSuite());
    const CRun first = folder.Run({"run", suite.string()});
    ASSERT_TRUE(first.Exited(1)) << first.Describe();
    const std::vector<fs::path> runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);

    // The groups that hold a failed step run as they ran, every step of them; the group where nothing
    // failed does not.
    const std::vector<std::string> again = {"Note(1)",  "FailOn(0)", "Note(20)", "FailOn(1)", "Note(20)",
                                            "FailOn(2)", "Note(20)", "FailOn(3)", "Note(20)", "Note(30)",
                                            "Fail",      "Abort",    "Note(9)"};
    // Calls() reads what has gathered in the record file, so without this removal the list would
    // begin with the first run's calls and the exact comparison would fail.
    fs::remove(folder.RecordFile());
    const CRun rerun = folder.Run({"run", suite.string(), "--rerun-failed", runs[0].string()});
    EXPECT_TRUE(rerun.Exited(1)) << rerun.Describe();
    EXPECT_EQ(folder.Calls(), again);
    // Sweep gives 4 passes of 2 steps and Steady gives 3 steps, so 11 tests. FailOn(2) and Fail
    // failed and Abort aborted, which leaves 3 FailOn, 4 Note(20) and 1 Note(30) as the 8 passed.
    // The init and exit steps have the type Action and are not in the count.
    EXPECT_THAT(rerun.out, HasSubstr("Failed: 11 tests run, 8 passed, 0 with warnings, 2 failed, 1 aborted"));
    // The three failed steps lie in two top-level groups, Sweep and Steady. Fine is the third node
    // and stays out.
    EXPECT_THAT(rerun.err, HasSubstr("ztsuite: rerun of " + runs[0].string() +
                                     ": 3 failed steps, 2 of 3 top-level nodes run again"));

    // The rerun failed the same way, so the newest run lists the same steps again.
    fs::remove(folder.RecordFile());
    const CRun last = folder.Run({"run", suite.string(), "--last-failed"});
    EXPECT_TRUE(last.Exited(1)) << last.Describe();
    EXPECT_EQ(folder.Calls(), again);

    // --skip still applies on top of the failed steps.
    fs::remove(folder.RecordFile());
    // The newest run is now the one from --last-failed, with the same three failures. Leaving out
    // Sweep drops FailOn(2), so only Steady remains between the init and exit calls.
    const CRun skipped = folder.Run({"run", suite.string(), "--last-failed", "--skip", "Sweep"});
    EXPECT_EQ(folder.Calls(), (std::vector<std::string>{"Note(1)", "Note(30)", "Fail", "Abort", "Note(9)"}))
        << skipped.Describe();
}

// Fails because its inputs come from the Set nodes before it; a flaky step; and a step that reads a
// variable only another group sets.
std::string ToleranceSuite() {
    // Both value and bad go into the XML as expressions, so each may be a literal or the name of a
    // variable. That lets one step compare a variable with a literal ("measured" with "7") and
    // another a literal with a variable ("2" with "limit").
    const auto failOn = [](const std::string& label, const std::string& value, const std::string& bad) {
        return "    <Function name=\"FailOn\" type=\"PassFailTest\" label=\"" + label +
               "\"><Parameter name=\"v\" type=\"LONG\" passed=\"byVal\" value=\"" + value +
               "\"/><Parameter name=\"bad\" type=\"LONG\" passed=\"byVal\" value=\"" + bad + "\"/></Function>\n";
    };
    // Both variables start at 0, and the two Set nodes make the difference. Within reads measured,
    // set to 7 in its own group, so it fails whenever that group runs. Against the limit fails
    // only while limit is 2, which takes the Setup group; with Setup left out it compares 2 with 0
    // and passes.
    return WithInitExit("  <Variables><Local name=\"measured\" type=\"LONG\" value=\"0\"/>"
                        "<Local name=\"limit\" type=\"LONG\" value=\"0\"/></Variables>\n",
                        "  <Group name=\"Setup\">\n"
                        "    <Set variable=\"limit\"><Value value=\"2\"/></Set>\n"
                        "  </Group>\n"
                        "  <Group name=\"Tolerance\">\n"
                        "    <Set variable=\"measured\"><Value value=\"7\"/></Set>\n" +
                            failOn("Within", "measured", "7") +
                            "    <Function name=\"FailsOnce\" type=\"PassFailTest\" label=\"Settle\"/>\n" +
                            failOn("Against the limit", "2", "limit") + "    " + Note(5, "Extra") +
                            "  </Group>\n"
                            "  <Group name=\"Other\">" +
                            Note(40, "fine") + "</Group>\n");
}

// A rerun tests what the first run tested: the failed steps' group runs in full, so a step whose
// inputs come from the Set nodes before it fails again (it used to run alone on the initial values,
// pass, and turn the run green), with the first run's selection inside the group. What passes now is
// flaky, what fails again keeps its failure with the first run's beside it; a variable only a group
// left out sets is named.
TEST(RunRerun, ARerunTestsWhatTheFirstRunTestedAndSaysWhatChanged) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("tolerance.xml", ToleranceSuite());
    // The first run leaves out one step inside the group that will fail. The rerun below is not
    // given --skip, so the absence of Note(5) there shows that the selection was taken over from
    // the first run.
    const CRun first = folder.Run({"run", suite.string(), "--skip", "Tolerance/Extra"});
    ASSERT_TRUE(first.Exited(1)) << first.Describe();
    ASSERT_EQ(folder.RunFolders().size(), 1u);
    const fs::path firstRun = folder.RunFolders()[0];
    EXPECT_EQ(CountOf(folder.Calls(), "Note(5)"), 0);

    // The record file stays: FailsOnce passes from its second call on.
    const std::size_t before = folder.Calls().size();
    // With the record kept, the three steps that failed now part ways: Within fails again on 7,
    // Settle passes because this is a later call, and Against the limit passes because limit is
    // still 0.
    const CRun rerun = folder.Run({"run", suite.string(), "--rerun-failed", firstRun.string()});
    EXPECT_TRUE(rerun.Exited(1)) << rerun.Describe();
    const std::vector<std::string> calls = folder.Calls();
    // The record holds both runs, so only the calls after the first `before` entries belong to the
    // rerun. The std::min keeps the start iterator within the vector should the record have become
    // shorter, so that the check fails in the ordinary way instead of forming an invalid range.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(std::min(before, calls.size())), calls.end()),
              (std::vector<std::string>{"Note(1)", "FailOn(7)", "FailsOnce", "FailOn(2)", "Note(9)"}))
        << "the group in full but for what the first run skipped; not the other groups";
    EXPECT_THAT(rerun.out, HasSubstr("tolerance.xml:7: 'limit' is written only by a step this rerun leaves out "
                                     "(Set limit) and is read as its initial value 0"));
    // The three tests are Within, Settle and Against the limit; only Within fails again. The Set
    // node is not counted as a test.
    EXPECT_THAT(rerun.out, HasSubstr("Failed: 3 tests run, 2 passed"));

    // The rerun's folder is found as the one that is not the first run's, so the test does not
    // depend on the order in which RunFolders() lists them.
    fs::path second;
    for (const fs::path& run : folder.RunFolders())
        if (run != firstRun)
            second = run;
    EXPECT_EQ(SchemaErrors(second / "report.xml"), "");
    const std::string from = "run " + firstRun.string() + ": ";
    // The map is not const because operator[] inserts a missing key. A test case that is absent
    // from the report thus gives empty elements, and the comparisons below fail instead of
    // throwing.
    std::map<std::string, CCaseElements> cases = CaseElements(second / "report.xml");
    EXPECT_EQ(cases["Within"].elements, (std::vector<std::string>{"failure", "rerunFailure", "system-out"}));
    // Messages are joined with '|' in the order of their elements: this run's own failure first,
    // then the first run's, which carries the "run FOLDER: " prefix to tell the two apart.
    EXPECT_EQ(cases["Within"].messages, "out of range at 7|" + from + "out of range at 7");
    // A pass says it is flaky in its output first, where a reader that knows no flaky element looks.
    EXPECT_EQ(cases["Settle"].elements, (std::vector<std::string>{"system-out", "flakyFailure"}));
    // The step passes now, so the only message is the one carried over from the first run, with
    // its prefix.
    EXPECT_EQ(cases["Settle"].messages, from + "the first reading was off");
    // This step counts as flaky although only its input changed, from 2 to the initial 0. The
    // report therefore has to carry the note about limit too, which is checked below.
    EXPECT_EQ(cases["Against the limit"].elements, (std::vector<std::string>{"system-out", "flakyFailure"}));
    const std::string report = ReadText(second / "report.xml");
    EXPECT_THAT(report, HasSubstr("<property name=\"rerunOf\" value=\"" + firstRun.string() + "\"/>"));
    EXPECT_THAT(report, HasSubstr("'limit' is written only by a step this rerun leaves out"));
    EXPECT_THAT(ReadText(second / "summary.txt"), HasSubstr("Rerun of: " + firstRun.string() + "\n"));
    EXPECT_THAT(ReadText(second / "summary.txt"), HasSubstr("Result: Failed\n"));
}

// A rerun whose every failed step passes now is flaky, not plain green: "Passed (flaky)", exit 0, in
// the terminal, the summary and the report alike, and in reports rebuilt from the run log.
TEST(RunRerun, ARerunThatPassesEverythingIsPassedFlaky) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "flaky.xml", WithInitExit("  <Variables/>\n", "  <Group name=\"G\"><Function name=\"FailsOnce\" "
                                                      "type=\"PassFailTest\" label=\"Settle\"/>" +
                                                          Note(5, "Warm") + "</Group>\n"));
    // The record file is left in place after this run. FailsOnce passes only from its second call
    // on, so removing the record would make the rerun fail as well.
    ASSERT_TRUE(folder.Run({"run", suite.string()}).Exited(1));
    const CRun rerun = folder.Run({"run", suite.string(), "--last-failed"});
    EXPECT_TRUE(rerun.Exited(0)) << rerun.Describe();
    EXPECT_THAT(rerun.out, HasSubstr("Test suite Passed!"));
    // Two tests, since Warm runs again along with the failed Settle: the whole group is repeated.
    EXPECT_THAT(rerun.out, HasSubstr("ztsuite: Passed (flaky): 2 tests run, 2 passed"));
    fs::path second;
    // The rerun is recognised by the "Rerun of: " line, which the summary of the first run does
    // not have. If neither summary has it, second stays empty and the assertion after the loop
    // stops the test before any file is read.
    for (const fs::path& run : folder.RunFolders())
        if (ReadText(run / "summary.txt").find("Rerun of: ") != std::string::npos)
            second = run;
    ASSERT_FALSE(second.empty());
    // The checks run twice over the same folder. The first pass reads the files as the run left
    // them and ends by calling the report command, so the second pass reads what that command has
    // rebuilt. Both passes must find the same outcome, which is why the rebuild stands at the end
    // of the body and not at its start.
    for (const char* when : {"as written", "rebuilt"}) {
        SCOPED_TRACE(when);
        EXPECT_THAT(ReadText(second / "summary.txt"), HasSubstr("Result: Passed (flaky)\n"));
        EXPECT_THAT(ReadText(second / "report.xml"), HasSubstr("<property name=\"outcome\" value=\"Passed (flaky)\"/>"));
        EXPECT_EQ(SchemaErrors(second / "report.xml"), "");
        EXPECT_EQ(CaseElements(second / "report.xml")["Settle"].elements,
                  (std::vector<std::string>{"system-out", "flakyFailure"}));
        const CRun rebuilt = folder.Run({"report", second.string()}, {}, false);
        EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
    }
    // Nothing failed in the rerun, so a further one finds nothing to rerun.
    const CRun nothing = folder.Run({"run", suite.string(), "--last-failed"});
    // Having nothing to rerun counts as success, so a CI step that calls --last-failed after a
    // green run stays green.
    EXPECT_TRUE(nothing.Exited(0)) << nothing.Describe();
    EXPECT_THAT(nothing.err, HasSubstr("nothing to rerun"));
}

// Covers the cases in which a rerun does not start. Having no failures is a success with exit code
// 0; a missing earlier run, a changed suite, a folder that is no run and a damaged log are errors
// with exit code 2. Where the calls are checked, not even the init group has run.
TEST(RunRerun, ARunWithoutFailuresOrAChangedSuiteIsSaidSo) {
    CRunnerFolder folder;
    const fs::path passing =
        folder.WriteSuite("passing.xml", WithInitExit("  <Variables/>\n",
                                                      "  <Group name=\"G\">" + Note(5, "ok") + "</Group>\n"));
    ASSERT_TRUE(folder.Run({"run", passing.string()}).Exited(0));
    fs::remove(folder.RecordFile());
    const CRun nothing = folder.Run({"run", passing.string(), "--last-failed"});
    EXPECT_TRUE(nothing.Exited(0)) << nothing.Describe();
    EXPECT_THAT(nothing.err, HasSubstr("nothing to rerun"));
    EXPECT_TRUE(folder.Calls().empty()) << "not even the init group";

    // The run of another suite is not this suite's last run.
    const fs::path failing = folder.WriteSuite("failing.xml", FailingSuite());
    // The passing suite already has a run in this same folder, so finding any run at all is not
    // enough: the search has to go by the suite, and here it finds none.
    const CRun none = folder.Run({"run", failing.string(), "--last-failed"});
    EXPECT_TRUE(none.Exited(2)) << none.Describe();
    EXPECT_THAT(none.err, HasSubstr("no earlier run of " + failing.string()));

    // The failed step's place no longer holds a function step.
    ASSERT_TRUE(folder.Run({"run", failing.string()}).Exited(1));
    std::string changed = FailingSuite();
    // The length replaced is that of the element exactly as FailingSuite() writes it, so the two
    // texts must be kept the same. The popup takes the element's place, so the position 2.3 still
    // exists but no longer holds a function step.
    changed.replace(changed.find("<Function name=\"Abort\""),
                    std::string("<Function name=\"Abort\" type=\"PassFailTest\" label=\"Broken\"/>").size(),
                    "<InfoPopup text=\"now a popup\"/>");
    // Written under the same name, so that --last-failed still matches the run made before the
    // change and gets as far as comparing the steps.
    folder.WriteSuite("failing.xml", changed);
    fs::remove(folder.RecordFile());
    const CRun moved = folder.Run({"run", failing.string(), "--last-failed"});
    EXPECT_TRUE(moved.Exited(2)) << moved.Describe();
    EXPECT_THAT(moved.err, HasSubstr("step 2.3 ('Steady/Broken')"));
    EXPECT_THAT(moved.err, HasSubstr("the suite has changed"));
    // The failed steps in Sweep and the step "Same" are unchanged, yet none of them runs: one step
    // that cannot be matched stops the whole rerun.
    EXPECT_TRUE(folder.Calls().empty());

    // The root folder exists, so the message is about what the folder holds and not about a
    // missing path.
    const CRun notARun = folder.Run({"run", failing.string(), "--rerun-failed", folder.Root().string()});
    EXPECT_TRUE(notARun.Exited(2)) << notARun.Describe();
    EXPECT_THAT(notARun.err, HasSubstr("is not a run folder of ztsuite"));

    // A run folder whose run log says a shard that is none is named, not guessed at.
    CRunnerFolder sharded;
    const fs::path shardSuite = sharded.WriteSuite("failing.xml", FailingSuite());
    // Shard 0 of 2 gets the first and third groups, Sweep and Fine. FailOn(2) lies in Sweep, so
    // this run fails with exit code 1 and leaves something to rerun.
    ASSERT_TRUE(sharded.Run({"run", shardSuite.string(), "--shard", "0/2"}).Exited(1));
    const fs::path shardRun = sharded.RunFolders().at(0);
    std::string log = ReadText(shardRun / "run.log");
    const auto at = log.find("0/2");
    ASSERT_NE(at, std::string::npos);
    // Only the index is spoiled: the first "0/2" in the log becomes "x/2", and the rest of the log
    // stays as the run wrote it.
    log.replace(at, 3, "x/2");
    sharded.Write(fs::relative(shardRun / "run.log", sharded.Root()).string(), log);
    const CRun damaged = sharded.Run({"run", shardSuite.string(), "--rerun-failed", shardRun.string()});
    EXPECT_TRUE(damaged.Exited(2)) << damaged.Describe();
    EXPECT_THAT(damaged.err, HasSubstr("its shard 'x/2' is no INDEX/COUNT"));
}

// Six top-level groups to deal, one of them a loop.
std::string WideSuite() {
    // Group g records 10g and 10g + 1, so each call tells which group it came from: Note(31) is
    // the second step of G3. G2 loops over i = 0, 1, 2. In all that makes 2 + 6 + 2 + 2 + 2 tests
    // and one more in G6, 15 together.
    std::string body;
    for (int g = 1; g <= 5; ++g) {
        const std::string loop = g == 2 ? " iterator=\"i\" from=\"0\" to=\"3\"" : "";
        body += "  <Group name=\"G" + std::to_string(g) + "\"" + loop + ">" +
                Note(10 * g, "a" + std::to_string(g)) + Note(10 * g + 1, "b" + std::to_string(g)) +
                "</Group>\n";
    }
    body += "  <Group name=\"G6\">" + Note(60, "loose") + "</Group>\n";
    return WithInitExit("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n", body);
}

// Names come back sorted but with duplicates kept, so two results compare as collections in which
// the number of repeats counts. The check on reading is an EXPECT because a fatal ASSERT cannot be
// used in a function that returns a value.
std::vector<std::string> ReportNames(const fs::path& run) {
    const CReport report = ReadReport(run / "report.xml");
    EXPECT_TRUE(report.read) << run;
    std::vector<std::string> names = report.names;
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RunShard, ThreeShardsRunEveryTestOnceAndEachRunsInitAndExit) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", WideSuite());
    // The unsharded run is the reference for the shards. It gets a log folder of its own, so that
    // exactly one run folder is found there.
    ASSERT_TRUE(folder.Run({"run", suite.string(), "--logs", (folder.Root() / "whole").string()}, {}, false)
                    .Exited(0));
    std::vector<fs::path> whole;
    for (const auto& e : fs::directory_iterator(folder.Root() / "whole"))
        if (e.is_directory()) // beside the run folders: the results database
            whole.push_back(e.path());
    ASSERT_EQ(whole.size(), 1u);
    const std::vector<std::string> all = ReportNames(whole[0]);
    ASSERT_EQ(all.size(), 15u);

    // Top-level groups are dealt in turn: the group at position n, counted from 0, goes to shard n
    // mod 3. Shard 0 gets G1 and G4, shard 1 gets G2 and G5, shard 2 gets G3 and G6. A loop is
    // dealt as one unit, so all three passes of G2 land in shard 1. The init and exit calls appear
    // in each list.
    const std::vector<std::vector<std::string>> expected = {
        {"Note(1)", "Note(10)", "Note(11)", "Note(40)", "Note(41)", "Note(9)"},
        {"Note(1)", "Note(20)", "Note(21)", "Note(20)", "Note(21)", "Note(20)", "Note(21)", "Note(50)",
         "Note(51)", "Note(9)"},
        {"Note(1)", "Note(30)", "Note(31)", "Note(60)", "Note(9)"},
    };
    std::vector<std::string> union_;
    // The output path comes first, and the loop below appends one report.xml per shard as input.
    std::vector<std::string> merge = {"merge", (folder.Root() / "merged.xml").string()};
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        fs::remove(folder.RecordFile());
        const fs::path logs = folder.Root() / ("shard" + std::to_string(index));
        const CRun run = folder.Run(
            {"run", suite.string(), "--shard", std::to_string(index) + "/3", "--logs", logs.string()}, {},
            false);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(folder.Calls(), expected[static_cast<std::size_t>(index)]);
        EXPECT_THAT(run.err, HasSubstr("shard " + std::to_string(index) + "/3 (from --shard)"));
        for (const auto& e : fs::directory_iterator(logs)) {
            if (!e.is_directory()) // the results database
                continue;
            for (const std::string& name : ReportNames(e.path()))
                union_.push_back(name);
            merge.push_back((e.path() / "report.xml").string());
        }
    }
    std::sort(union_.begin(), union_.end());
    // Because duplicates are kept, this catches both kinds of error: a test that no shard ran
    // gives fewer than 15 names, one that two shards ran gives more.
    EXPECT_EQ(union_, all) << "the shards' tests together are the whole run's";

    // One report from the three, as a CI job joins the shards of its machines.
    const CRun merged = folder.Run(merge, {}, false);
    ASSERT_TRUE(merged.Exited(0)) << merged.Describe();
    const CReport report = ReadReport(folder.Root() / "merged.xml");
    ASSERT_TRUE(report.read) << merged.Describe();
    std::vector<std::string> names = report.names;
    std::sort(names.begin(), names.end());
    // The merge must neither drop nor fold together tests, including the repeated passes of the
    // loop in G2.
    EXPECT_EQ(names, all) << "the merged report holds the whole run's main-sequence tests";
}

TEST(RunShard, TheSharingEnvironmentsOfGoogleTestAndBazelChooseTheShard) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", WideSuite());
    const fs::path status = folder.Root() / "shard-status";
    // The same calls are expected of each case below, whichever way the shard was chosen: shard 2
    // of 3, that is G3 and G6 between init and exit.
    const std::vector<std::string> shard2 = {"Note(1)", "Note(30)", "Note(31)", "Note(60)", "Note(9)"};
    // The field touched says whether the status file has to exist after the run. Bazel uses that
    // file to learn that a test runner supports sharding, so it is expected only where
    // TEST_SHARD_STATUS_FILE is set.
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        bool touched;
    } cases[] = {
        {"GoogleTest", {{"GTEST_SHARD_INDEX", "2"}, {"GTEST_TOTAL_SHARDS", "3"}}, {}, false},
        {"Bazel",
         {{"TEST_SHARD_INDEX", "2"}, {"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_STATUS_FILE", status.string()}},
         {},
         true},
        {"both agreeing",
         {{"TEST_SHARD_INDEX", "2"},
          {"TEST_TOTAL_SHARDS", "3"},
          {"GTEST_SHARD_INDEX", "2"},
          {"GTEST_TOTAL_SHARDS", "3"}},
         {},
         false},
        {"the option wins",
         {{"GTEST_SHARD_INDEX", "0"}, {"GTEST_TOTAL_SHARDS", "5"}},
         {"--shard", "2/3"},
         false},
        {"a Kubernetes index, hexadecimal as INI numbers", {}, {"--shard", "0x2/0x3"}, false},
    };
    // In the case where the option wins, the environment's shard 0 of 5 would run G1 and G6 and
    // record Note(10), Note(11) and Note(60), so the calls show which source was followed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder.RecordFile());
        // Without this, the file made in the Bazel case would still be there for the cases after
        // it, which expect none.
        fs::remove(status);
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CSpawnOptions options;
        options.env = c.env;
        const CRun run = folder.Run(args, options);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(folder.Calls(), shard2);
        EXPECT_EQ(fs::exists(status), c.touched);
    }

    // Each entry is a sharding environment that has to be refused. The index counts from 0, so 3
    // is already out of range for a count of 3. In the last entry both pairs are valid by
    // themselves, 1/3 and 2/3, and it is their disagreement that is refused.
    const struct {
        std::vector<std::pair<std::string, std::string>> env;
        const char* message;
    } wrong[] = {
        {{{"GTEST_SHARD_INDEX", "3"}, {"GTEST_TOTAL_SHARDS", "3"}},
         "GTEST_SHARD_INDEX/GTEST_TOTAL_SHARDS: shard index 3 is not below the count 3"},
        {{{"TEST_TOTAL_SHARDS", "3"}}, "sets TEST_TOTAL_SHARDS without TEST_SHARD_INDEX"},
        {{{"GTEST_SHARD_INDEX", "one"}, {"GTEST_TOTAL_SHARDS", "3"}}, "'one'"},
        {{{"TEST_SHARD_INDEX", "1"},
          {"TEST_TOTAL_SHARDS", "3"},
          {"GTEST_SHARD_INDEX", "2"},
          {"GTEST_TOTAL_SHARDS", "3"}},
         "names two shards"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.message);
        fs::remove(folder.RecordFile());
        CSpawnOptions options;
        options.env = w.env;
        const CRun run = folder.Run({"run", suite.string()}, options);
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(w.message));
        // A refused environment must not fall back to running the whole suite: on several machines
        // that would run each test several times without anyone noticing.
        EXPECT_TRUE(folder.Calls().empty());
    }
    // Help is not sharded: a broken sharding environment does not stop it.
    CSpawnOptions broken;
    broken.env = {{"GTEST_TOTAL_SHARDS", "x"}};
    EXPECT_TRUE(folder.Run({"--help"}, broken, false).Exited(0));
}

TEST(RunLock, ARefusedRunNamesTheLockAndItsHolder) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", WithInitExit("  <Variables/>\n", "  <Group name=\"G\">" + Note(5, "ok") + "</Group>\n"));
    int held = -1;
    // The test process itself takes the lock, so the holder named in the message must be its own
    // getpid(). The checks up to UnlockFile are all EXPECTs, so a failing one does not skip the
    // release.
    ASSERT_EQ(platform::TryLockFile(folder.LockFile().string(), held), platform::ELockResult::eLocked);
    const CRun refused = folder.Run({"run", suite.string()});
    EXPECT_TRUE(refused.Exited(1)) << refused.Describe();
    EXPECT_THAT(refused.out, HasSubstr("Another ZT Test Suite is currently executing."));
    EXPECT_THAT(refused.err, HasSubstr("process " + std::to_string(::getpid()) +
                                       " holds the single-instance lock " + folder.LockFile().string()));
    EXPECT_THAT(refused.err, HasSubstr("--lock PATH (or ZTSUITE_LOCK_FILE=PATH)"));
    EXPECT_TRUE(folder.Calls().empty());

    // A lock of its own runs beside the holder.
    const fs::path own = folder.Root() / "own.lock";
    // The first lock is still held here, so this run can only succeed because it uses a different
    // file.
    const CRun beside = folder.Run({"run", suite.string(), "--lock", own.string()});
    EXPECT_TRUE(beside.Exited(0)) << beside.Describe();
    EXPECT_THAT(folder.Calls(), ElementsAre("Note(1)", "Note(5)", "Note(9)"));
    // Released before the next cases, so that no run holds the folder's lock while they check that
    // an unusable lock file is not mistaken for a held one.
    platform::UnlockFile(held);

    // A lock file that cannot be opened is said to be unusable, not held, chosen either way.
    const std::string missing = (folder.Root() / "no/such/dir/x.lock").string();
    CSpawnOptions fromEnvironment;
    fromEnvironment.env = {{"ZTSUITE_LOCK_FILE", missing}};
    // The same unusable path is given once as an option and once through the environment. Both
    // must lead to the same messages.
    struct {
        const char* how;
        std::vector<std::string> args;
        CSpawnOptions options;
    } ways[] = {{"--lock", {"run", suite.string(), "--lock", missing}, {}},
                {"ZTSUITE_LOCK_FILE", {"run", suite.string()}, fromEnvironment}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const CRun unusable = folder.Run(way.args, way.options);
        EXPECT_TRUE(unusable.Exited(1)) << unusable.Describe();
        EXPECT_THAT(unusable.out, Not(HasSubstr("Another ZT Test Suite is currently executing."))) << unusable.Describe();
        EXPECT_THAT(unusable.out, HasSubstr("The single-instance lock cannot be used: cannot open the lock file '" +
                                            missing + "': No such file or directory."));
        EXPECT_THAT(unusable.out, HasSubstr("No other run holds it"));
        EXPECT_THAT(unusable.out, HasSubstr("Test suite did not execute!"));
        EXPECT_THAT(unusable.err, HasSubstr(missing + " cannot be used (cannot open the lock file"));
        EXPECT_THAT(unusable.err, HasSubstr("no other run holds it; choose another with --lock PATH (or "
                                            "ZTSUITE_LOCK_FILE=PATH)"));
        // The wording for a held lock must not appear, since it would send the user looking for
        // another process that does not exist.
        EXPECT_THAT(unusable.err, Not(HasSubstr("holds the single-instance lock")));
        // The record file was not removed after the run with its own lock, so it must still hold
        // exactly that run's three calls.
        EXPECT_THAT(folder.Calls(), ElementsAre("Note(1)", "Note(5)", "Note(9)")) << "nothing more ran";
    }
}

} // namespace
