// --retries: a failing test of the main sequence called again, only its last attempt counted, the
// earlier ones listed in report.xml; no retry after a cancel or a lost worker with --on-crash stop.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>

#include <signal.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

long CountOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

std::string Step(const std::string& function, const std::string& label, const std::string& parameters = "",
                 const std::string& type = "PassFailTest") {
    return "<Function name=\"" + function + "\" type=\"" + type + "\" label=\"" + label + "\">" + parameters +
           "</Function>\n";
}
std::string Long(const std::string& name, const std::string& value, const char* passed = "byVal") {
    return "<Parameter name=\"" + name + "\" type=\"LONG\" passed=\"" + passed + "\" value=\"" + value + "\"/>";
}

// The recorder's steps in one group of the main sequence, between an init and an exit action.
std::string RetrySuite(const std::string& steps) {
    return Suite("  <Variables><Local name=\"n\" type=\"LONG\" value=\"0\"/></Variables>\n  <InitGroup>" +
                 Note(1, "init", "Action") + "</InitGroup>\n  <Group name=\"G\">\n" + steps +
                 "  </Group>\n  <ExitGroup>" + Note(9, "exit", "Action") + "</ExitGroup>\n");
}

using Elements = std::vector<std::string>;

} // namespace

// A test that passes on its second attempt counts once, as a pass; the run is Passed (flaky), exit 0,
// and report.xml (as written and rebuilt from the run log) keeps the failed attempt as a flakyFailure.
// The option and the INI setting (blanks around key and value) do the same.
TEST(RunRetries, ATestThatPassesOnItsSecondAttemptIsFlakyAndCountsOnce) {
    for (const char* how : {"option", "ini"}) {
        SCOPED_TRACE(how);
        CRunnerFolder folder;
        const fs::path suite =
            folder.WriteSuite("retry.xml", RetrySuite(Step("FailsFirst", "Settle", Long("fails", "1")) + Note(5, "Warm")));
        const fs::path ini = folder.Write("station.ini", "[Zentrak]\n  Retries =  2  \n");
        std::vector<std::string> args = {"run", suite.string()};
        if (std::string(how) == "option")
            args.insert(args.end(), {"--retries", "2"});
        else
            args.insert(args.end(), {"--ini", ini.string()});
        const CRun run = folder.Run(args);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_EQ(CountOf(folder.Calls(), "FailsFirst"), 2);
        EXPECT_THAT(run.out, HasSubstr("RETRY: Settle: attempt 1 of 3 did not pass; calling it again"));
        EXPECT_THAT(run.out, HasSubstr("ztsuite: Passed (flaky): 2 tests run, 2 passed"));
        EXPECT_THAT(run.out, HasSubstr("\nPassed on a retry (1):\n  PASS  G/Settle: attempt 2\n"));
        EXPECT_THAT(run.out, Not(HasSubstr("Failed or aborted")));
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        for (const char* when : {"as written", "rebuilt"}) {
            SCOPED_TRACE(when);
            EXPECT_THAT(ReadText(runs[0] / "summary.txt"), HasSubstr("Result: Passed (flaky)\n"));
            EXPECT_EQ(SchemaErrors(runs[0] / "report.xml"), "");
            const CReport report = ReadReport(runs[0] / "report.xml");
            EXPECT_EQ(report.testcases, 2);
            EXPECT_EQ(report.failures + report.errors, 0);
            auto cases = CaseElements(runs[0] / "report.xml");
            EXPECT_EQ(cases["Settle"].elements, (Elements{"system-out", "flakyFailure"}));
            EXPECT_EQ(cases["Settle"].messages, "attempt 1: reading 1 was off");
            const CRun rebuilt = folder.Run({"report", runs[0].string()}, {}, false);
            EXPECT_TRUE(rebuilt.Exited(0)) << rebuilt.Describe();
        }
    }
}

// Every attempt failing: the last one is the failure, the earlier ones its reruns. An action is never
// retried; a retry reads its parameters again (CountTo's variable as the failed attempt left it); and
// without the option nothing changes.
TEST(RunRetries, EveryAttemptFailingIsOneFailureWithItsEarlierAttempts) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "stuck.xml", RetrySuite(Step("FailsFirst", "Stuck", Long("fails", "100")) + Step("Fail", "Act", "", "Action") +
                                Step("CountTo", "Count", Long("v", "n", "byRef") + Long("target", "3"))));
    const CRun run = folder.Run({"run", suite.string(), "--retries", "2"});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const auto calls = folder.Calls();
    EXPECT_EQ(CountOf(calls, "FailsFirst"), 3);
    EXPECT_EQ(CountOf(calls, "Fail"), 1) << "an action is not retried";
    EXPECT_EQ(std::vector<std::string>(std::find(calls.begin(), calls.end(), "CountTo(0)"),
                                       std::find(calls.begin(), calls.end(), "Note(9)")),
              (std::vector<std::string>{"CountTo(0)", "CountTo(1)", "CountTo(2)"}));
    EXPECT_THAT(run.out, HasSubstr("2 tests run, 1 passed, 0 with warnings, 1 failed"));
    EXPECT_THAT(run.out, HasSubstr("Failed or aborted (2):\n  FAIL  G/Stuck: reading 3 was off\n"));
    EXPECT_THAT(run.out, HasSubstr("Passed on a retry (1):\n  PASS  G/Count: attempt 3\n"));
    const auto runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(SchemaErrors(runs[0] / "report.xml"), "");
    auto cases = CaseElements(runs[0] / "report.xml");
    EXPECT_EQ(cases["Stuck"].elements, (Elements{"failure", "rerunFailure", "rerunFailure", "system-out"}));
    EXPECT_EQ(cases["Stuck"].messages, "reading 3 was off|attempt 1: reading 1 was off|attempt 2: reading 2 was off");
    EXPECT_EQ(cases["Count"].elements, (Elements{"system-out", "flakyFailure", "flakyFailure"}));
    const std::string summary = ReadText(runs[0] / "summary.txt");
    EXPECT_THAT(summary, HasSubstr("Result: Failed\n"));

    fs::remove(folder.RecordFile());
    const CRun plain = folder.Run({"run", suite.string()});
    EXPECT_TRUE(plain.Exited(1)) << plain.Describe();
    EXPECT_EQ(CountOf(folder.Calls(), "FailsFirst"), 1);
    EXPECT_THAT(plain.out, Not(HasSubstr("RETRY:")));
}

// A lost worker is an abort that is retried in a new worker; with --on-crash stop it is not.
TEST(RunRetries, ALostWorkerIsRetriedUnlessOnCrashStop) {
    for (const char* onCrash : {"continue", "stop"}) {
        SCOPED_TRACE(onCrash);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "crash.xml", RetrySuite(Step("CrashesFirst", "Probe", Long("crashes", "1")) + Note(5, "After")));
        const CRun run = folder.Run({"run", suite.string(), "--retries", "3", "--on-crash", onCrash}, LetWorkersCrash());
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        auto cases = CaseElements(runs[0] / "report.xml");
        EXPECT_EQ(SchemaErrors(runs[0] / "report.xml"), "");
        if (std::string(onCrash) == "continue") {
            EXPECT_TRUE(run.Exited(0)) << run.Describe();
            EXPECT_EQ(CountOf(folder.Calls(), "CrashesFirst"), 2);
            EXPECT_EQ(cases["Probe"].elements.back(), "flakyError");
            EXPECT_THAT(cases["Probe"].messages, HasSubstr("attempt 1: "));
        } else {
            EXPECT_TRUE(run.Exited(1)) << run.Describe();
            EXPECT_EQ(CountOf(folder.Calls(), "CrashesFirst"), 1);
            EXPECT_EQ(CountOf(folder.Calls(), "Note(5)"), 0);
            EXPECT_EQ(cases["Probe"].elements.front(), "error");
            EXPECT_THAT(run.out, Not(HasSubstr("RETRY:")));
        }
    }
}

// A cancel in the wait after a failed attempt ends the retries: the attempt stands as the result.
TEST(RunRetries, ACancelBetweenAttemptsEndsTheRetries) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("cancel.xml", RetrySuite(Step("FailsFirst", "Settle", Long("fails", "100"))));
    const pid_t pid = folder.Start({"run", suite.string(), "--retries", "5", "--wait", "3000"});
    const bool failed = WaitUntil([&] { return CountOf(folder.Calls(), "FailsFirst") >= 1; }, std::chrono::seconds(20));
    ::kill(pid, SIGINT);
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(failed) << run.Describe();
    EXPECT_EQ(CountOf(folder.Calls(), "FailsFirst"), 1);
    EXPECT_EQ(folder.Calls().back(), "Note(9)") << "the exit group runs after a cancel";
    EXPECT_THAT(run.out, HasSubstr("ztsuite: Cancelled: 1 tests run"));
    const auto runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    auto cases = CaseElements(runs[0] / "report.xml");
    EXPECT_EQ(cases["Settle"].elements.front(), "failure");
}

// What the INI file cannot read is named where it stands and means no retries; the command line
// refuses it.
TEST(RunRetries, AnUnreadableRetriesSettingIsNamedAndTheCommandLineRefusesIt) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("retry.xml", RetrySuite(Step("FailsFirst", "Settle", Long("fails", "1"))));
    const fs::path ini = folder.Write("station.ini", "[Zentrak]\nRetries = two\n");
    const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string()});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr(ini.string() + ":2: 'two' is no whole number of retries for Zentrak.Retries and "
                                   "is read as 0, no retries\n"));
    EXPECT_EQ(CountOf(folder.Calls(), "FailsFirst"), 1);
    for (const std::vector<std::string>& given :
         {std::vector<std::string>{"--retries", "two"}, {"--retries", "1001"}, {"--arg", "Zentrak.Retries=two"}}) {
        SCOPED_TRACE(given.back());
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), given.begin(), given.end());
        const CRun refused = folder.Run(args);
        EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
        EXPECT_THAT(refused.err, HasSubstr(given.front() == "--arg" ? "option --arg Zentrak.Retries" : "option --retries"));
    }
}

// A CI tool's reader (Debian's junitparser) counts a test that passed on a retry as passed and one
// that never did as failed.
TEST(RunRetries, AJUnitReaderCountsTheFlakyTestAsPassed) {
    if (std::system("/usr/bin/python3 -c 'import junitparser' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-junitparser is not installed (scripts/packages.txt)";
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "retry.xml", RetrySuite(Step("FailsFirst", "Settle", Long("fails", "1")) + Step("Fail", "Never")));
    ASSERT_TRUE(folder.Run({"run", suite.string(), "--retries", "1"}).Exited(1));
    const auto runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    const fs::path script = folder.Write("read.py", "import sys, junitparser\n"
                                                    "for s in junitparser.JUnitXml.fromfile(sys.argv[1]):\n"
                                                    "    for c in s:\n"
                                                    "        print(c.name, 'passed' if c.is_passed else 'not passed')\n");
    const std::string command = "/usr/bin/python3 " + script.string() + " " + (runs[0] / "report.xml").string();
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        EXPECT_EQ(::pclose(pipe), 0) << out;
    }
    EXPECT_EQ(out, "Settle passed\nNever not passed\n");
}
