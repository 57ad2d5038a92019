// Ctrl-C and SIGTERM during a run: the run stops between tests, its exit group still runs and its
// reports are written; in process a second Ctrl-C ends the process at once.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A group of 200 tests of 50 ms each: ten seconds when nothing stops it.
std::string LongSuite(const std::string& exitGroup) {
    return Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n"
                 "  <InitGroup><Function name=\"Note\" type=\"Action\"><Parameter name=\"t\" type=\"LONG\" "
                 "passed=\"byVal\" value=\"1\"/></Function></InitGroup>\n"
                 "  <Group name=\"Long\" iterator=\"i\" from=\"0\" to=\"200\">\n"
                 "    <Function name=\"Slow\" type=\"PassFailTest\" label=\"step\"/>\n"
                 "  </Group>\n"
                 "  <Group name=\"After\"><Function name=\"Note\" type=\"PassFailTest\"><Parameter name=\"t\" "
                 "type=\"LONG\" passed=\"byVal\" value=\"2\"/></Function></Group>\n"
                 "  <ExitGroup>" + exitGroup + "</ExitGroup>\n");
}

const std::string kExitNote = "<Function name=\"Note\" type=\"Action\"><Parameter name=\"t\" type=\"LONG\" "
                              "passed=\"byVal\" value=\"9\"/></Function>";

long CountOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

TEST(RunCancel, ASignalStopsTheRunBetweenTestsThenTheExitGroupRunsAndTheReportsAreWritten) {
    struct {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", LongSuite(kExitNote));
        const pid_t pid = folder.Start({"run", suite.string()});
        const bool started =
            WaitUntil([&] { return CountOf(folder.Calls(), "Slow") >= 3; }, std::chrono::seconds(20));
        // The output is live: results are on standard output while the run goes on, with the total
        // planned before the run (200 passes and the step after the loop).
        const bool live = WaitUntil(
            [&] { return folder.OutputSoFar().find("/201] PASS  Long/step [i=1]  ") != std::string::npos; },
            std::chrono::seconds(20));
        ::kill(pid, c.signal);
        const CRun run = folder.Finish(pid);
        ASSERT_TRUE(started) << run.Describe();
        EXPECT_TRUE(live) << run.Describe();

        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        EXPECT_LT(run.seconds, 8) << "the whole group takes 10 s";
        const auto calls = folder.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "Note(1)");
        EXPECT_EQ(calls.back(), "Note(9)") << "the exit group runs after a cancel";
        const long steps = CountOf(calls, "Slow");
        EXPECT_GE(steps, 3);
        EXPECT_LT(steps, 200);
        EXPECT_EQ(CountOf(calls, "Note(2)"), 0) << "nothing after the cancelled group runs";
        EXPECT_THAT(run.out, HasSubstr("ztsuite: Cancelled: " + std::to_string(steps) + " tests run"));
        EXPECT_THAT(run.err, HasSubstr("cancel requested"));

        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        const CReport report = ReadReport(runs[0] / "report.xml");
        ASSERT_TRUE(report.read);
        // Every step, and the cancel as an error of its own, so that every reader shows the run as cut
        // short; the recap lists it.
        EXPECT_EQ(report.testcases, steps + 1);
        EXPECT_EQ(report.errors, 1);
        EXPECT_THAT(report.names, ::testing::Contains(::testing::StartsWith("Test Suite Aborted by User (after ")));
        EXPECT_THAT(run.out, HasSubstr("  ERROR Test Suite Aborted by User (after "));
        const std::string summary = ReadText(runs[0] / "summary.txt");
        EXPECT_THAT(summary, HasSubstr("Aborted by user: yes"));
        EXPECT_THAT(summary, Not(HasSubstr("Result: Passed")));
    }
}

// Without a worker nothing can end the running call, so the second request ends the process (with a
// worker it ends the call: IsolationTest).
TEST(RunCancel, InProcessASecondInterruptEndsTheProcessAtOnce) {
    CRunnerFolder folder;
    // The exit group sleeps long enough that only the second interrupt can end the run in time.
    const std::string exitSleep = "<Function name=\"Sleep\" type=\"Action\"><Parameter name=\"ms\" type=\"LONG\" "
                                  "passed=\"byVal\" value=\"8000\"/></Function>" + kExitNote;
    const fs::path suite = folder.WriteSuite("suite.xml", LongSuite(exitSleep));
    const pid_t pid = folder.Start({"run", suite.string(), "--in-process"});
    const bool started = WaitUntil([&] { return CountOf(folder.Calls(), "Slow") >= 1; }, std::chrono::seconds(20));
    ::kill(pid, SIGINT);
    const bool exiting = WaitUntil([&] { return CountOf(folder.Calls(), "Sleep(8000)") == 1; }, std::chrono::seconds(20));
    const auto second = std::chrono::steady_clock::now();
    ::kill(pid, SIGINT);
    const CRun run = folder.Finish(pid);
    const double afterSecond = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    ASSERT_TRUE(started && exiting) << run.Describe();

    EXPECT_TRUE(run.Exited(130)) << run.Describe();
    EXPECT_LT(afterSecond, 4) << "the exit group's sleep was not interrupted";
    EXPECT_EQ(CountOf(folder.Calls(), "Note(9)"), 0);
    EXPECT_THAT(run.err, HasSubstr("interrupted again"));
}

} // namespace
