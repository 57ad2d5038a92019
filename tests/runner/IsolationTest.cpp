// Test functions that crash, exit, abort, hang, throw or are killed run in the worker process: each is
// an abort of its own step, the run goes on in a new worker whose init group ran again, the exit group
// runs and the reports are written with the right counts.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs ztsuite on generated suites whose steps crash, hang or end their process, and checks what
// the rest of the run made of it. The test library records its calls in the test's folder; from
// that record the tests learn which steps ran, in what order and in which process, and when to
// send a signal. Most suites put the step under test between ordinary ones, so that a missing,
// repeated or reordered call shows. Tests that signal a live run follow one order: start it, wait
// for the recorded call, signal, finish the run, and then judge it with the exit status, output
// and reports.
const std::string kVariables = "  <Variables><Local name=\"counter\" type=\"LONG\" value=\"5\"/></Variables>\n";
// The tag 9 marks the exit group: a call list that ends in Note(9) shows that the exit group ran,
// and ran last.
const std::string kExit = "  <ExitGroup><Function name=\"Note\" type=\"Action\"><Parameter name=\"tag\" "
                          "type=\"LONG\" passed=\"byVal\" value=\"9\"/></Function></ExitGroup>\n";

// The parameters are inserted as finished XML; nothing is escaped here.
std::string Step(const std::string& function, const std::string& parameters = "") {
    return "    <Function name=\"" + function + "\" type=\"PassFailTest\">" + parameters + "</Function>\n";
}
// Bump records the value it finds in counter, Bump(5) with the initial value. That makes the
// variable's state after a crash visible in the call list.
const std::string kCounterByRef =
    "<Parameter name=\"c\" type=\"LONG\" passed=\"byRef\" value=\"counter\"/>";

// Connect in the init group; the step under test between a passing step and two that need the init
// group's state; the exit group's Note(9).
std::string SuiteAround(const std::string& step, const std::string& init = "Connect",
                        const std::string& after = "", const std::string& exit = kExit) {
    // Main holds four tests: Pass, the step under test, Connected and Bump. The functions of the
    // init and exit groups are not among the tests a run counts. Further groups given in after
    // stand between Main and the exit group.
    return Suite(kVariables + "  <InitGroup><Function name=\"" + init + "\" type=\"Action\"/></InitGroup>\n" +
                 "  <Group name=\"Main\">\n" + Step("Pass") + step + Step("Connected") +
                 Step("Bump", kCounterByRef) + "  </Group>\n" + after + exit);
}

// Compares whole entries, so counting Connect does not take in Connected, and a call recorded with
// arguments must be given with them, as in Note(9).
long CountOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::count(calls.begin(), calls.end(), call);
}

// Waits until the library recorded a call "<prefix>(<pid>)" and returns that process (0 if none came).
pid_t RecordedProcess(const CRunnerFolder& folder, const std::string& prefix) {
    pid_t process = 0;
    // With the prefix Hang, the entry Hang(4711) gives 4711: stoi stops at the closing bracket.
    // The loop does not break, so if several entries match the last one counts.
    WaitUntil([&] {
        for (const std::string& call : folder.Calls())
            if (call.rfind(prefix + "(", 0) == 0)
                process = std::stoi(call.substr(prefix.size() + 1));
        return process > 0;
    });
    // Callers must test for 0 before they signal, because kill with pid 0 reaches the whole
    // process group of the test itself.
    return process;
}

// Gives an empty string unless the folder holds exactly one run.
std::string ReportText(const CRunnerFolder& folder) {
    const auto runs = folder.RunFolders();
    return runs.size() == 1 ? ReadText(runs[0] / "report.xml") : std::string();
}

// Each row is one way to lose a call. All but the last also lose the worker, which shows as a
// second Connect; a C++ exception is caught, so the worker and its state stay.
TEST(Isolation, ACrashingStepIsAbortedAndTheRunGoesOnInANewWorker) {
    struct {
        const char* name;
        std::string step;
        std::string call;  // what the step recorded
        std::string cause; // how the step's abort names it
        long connects;     // the init group ran again after a lost worker
        // Normally the initial 5. After BumpThenCrash it is 15, which shows that a write by
        // reference is kept although the function never returned.
        std::string bump;  // what Bump found in the variable
    } cases[] = {
        {"segfault", Step("Crash"), "Crash", "Test function Crash crashed: SIGSEGV (Segmentation fault)", 2,
         "Bump(5)"},
        {"abort", Step("AbortNow"), "AbortNow", "Test function AbortNow crashed: SIGABRT (Aborted)", 2, "Bump(5)"},
        {"exit(3)", Step("Exit3"), "Exit3", "Test function Exit3 exited with status 3", 2, "Bump(5)"},
        {"a by-reference write, then a crash", Step("BumpThenCrash", kCounterByRef), "BumpThenCrash",
         "Test function BumpThenCrash crashed: SIGSEGV", 2, "Bump(15)"},
        {"log lines, then a crash", Step("LogThenCrash"), "LogThenCrash",
         "Test function LogThenCrash crashed: SIGSEGV", 2, "Bump(5)"},
        {"a stack overflow", Step("Overflow"), "Overflow", "Test function Overflow crashed: SIGSEGV", 2,
         "Bump(5)"},
        {"a C++ exception: no new worker", Step("ThrowError"), "ThrowError",
         "ZT Test Suite Exception caught: the bench is unplugged.", 1, "Bump(5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(c.step));
        const CRun run = folder.Run({"run", suite.string()}, LetWorkersCrash());
        EXPECT_TRUE(run.Exited(1)) << run.Describe();

        const auto calls = folder.Calls();
        EXPECT_EQ(CountOf(calls, "Connect"), c.connects);
        // Exactly one call: the step that took its worker down is not tried again in the new one.
        EXPECT_EQ(CountOf(calls, c.call), 1);
        EXPECT_EQ(CountOf(calls, "Connected"), 1) << "the step after the crash found the init group's state";
        EXPECT_EQ(CountOf(calls, "NotConnected"), 0);
        EXPECT_EQ(CountOf(calls, c.bump), 1);
        // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "Note(9)") << "the exit group runs";

        EXPECT_THAT(run.out, HasSubstr(c.cause)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr("ABORT Main/" + c.call));
        // Pass, Connected and Bump are the three that passed; the step under test is the one
        // aborted.
        EXPECT_THAT(run.out, HasSubstr("4 tests run, 3 passed, 0 with warnings, 0 failed, 1 aborted"));
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        const CReport report = ReadReport(runs[0] / "report.xml");
        ASSERT_TRUE(report.read) << "report.xml is well-formed";
        EXPECT_EQ(report.testcases, 4);
        // The report counts an abort as an error and keeps failures for tests that ran and failed,
        // hence 1 and 0.
        EXPECT_EQ(report.errors, 1);
        EXPECT_EQ(report.failures, 0);
        const std::string xml = ReportText(folder);
        EXPECT_THAT(xml, HasSubstr(c.cause));
        // The three lines were logged by a process that then died, so they must have left it
        // before the crash.
        if (c.call == "LogThenCrash") {
            for (const char* line : {"first line", "second line", "third line"})
                EXPECT_THAT(xml, HasSubstr(line)) << "what the function logged before it crashed is kept";
        }
        // The row with the exception keeps its worker and has no such entry to look for.
        if (c.connects == 2) {
            EXPECT_THAT(ReadText(runs[0] / "run.log"), HasSubstr("Re-initialisation after a lost worker process"));
        }
    }
}

TEST(Isolation, StepTimeoutEndsAHungCallAndTheRunGoesOn) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Hang")));
    const CRun run = folder.Run({"run", suite.string(), "--step-timeout", "0.3"});
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    // A generous bound: it only tells a call ended at 0.3 s from one that was left hanging.
    EXPECT_LT(run.seconds, 20);
    EXPECT_THAT(run.out, HasSubstr("Test function Hang timed out after 0.3 s"));
    const auto calls = folder.Calls();
    EXPECT_EQ(CountOf(calls, "Connected"), 1);
    EXPECT_EQ(calls.back(), "Note(9)");
    EXPECT_THAT(run.out, HasSubstr("4 tests run, 3 passed, 0 with warnings, 0 failed, 1 aborted"));

    // The same from the INI file; refused without a worker.
    const fs::path ini = folder.Write("settings.ini", "[Zentrak]\nStepTimeout=0.2\n");
    // The INI file says 0.2 where the command line said 0.3, so the number in the message shows
    // which source was used.
    const CRun fromIni = folder.Run({"run", suite.string(), "--ini", ini.string()});
    EXPECT_THAT(fromIni.out, HasSubstr("Test function Hang timed out after 0.2 s")) << fromIni.Describe();
    // In process the hanging function would run in the engine itself, where there is no separate
    // process to end.
    const CRun refused = folder.Run({"run", suite.string(), "--ini", ini.string(), "--in-process"});
    EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
    EXPECT_THAT(refused.err, HasSubstr("Zentrak.StepTimeout"));
}

// Stop refers to the main sequence only. The exit group still runs, and since the worker is gone
// it needs a new one with the init group run again.
TEST(Isolation, OnCrashStopSkipsTheRestOfTheMainSequence) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Crash")));
    const CRun run = folder.Run({"run", suite.string(), "--on-crash", "stop"}, LetWorkersCrash());
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const auto calls = folder.Calls();
    EXPECT_EQ(CountOf(calls, "Connected"), 0);
    EXPECT_EQ(CountOf(calls, "Connect"), 2) << "the exit group runs in a new worker, re-initialised";
    EXPECT_EQ(calls.back(), "Note(9)");
    // Only Pass and Crash count as run; Connected and Bump were skipped and appear in no column.
    EXPECT_THAT(run.out, HasSubstr("2 tests run, 1 passed, 0 with warnings, 0 failed, 1 aborted"));
}

TEST(Isolation, AFailedReinitialisationEndsTheWalkAndTheExitGroupRuns) {
    CRunnerFolder folder;
    // ConnectOnce succeeds in the first worker and fails when called again, so the failure falls
    // exactly on the re-initialisation.
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Crash"), "ConnectOnce"));
    const CRun run = folder.Run({"run", suite.string()}, LetWorkersCrash());
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const auto calls = folder.Calls();
    // One call at the start and the one that failed: the exit group does not set off a third
    // attempt.
    EXPECT_EQ(CountOf(calls, "ConnectOnce"), 2);
    EXPECT_EQ(CountOf(calls, "Bump(5)"), 0) << "nothing after a failed re-initialisation runs";
    EXPECT_EQ(calls.back(), "Note(9)");
    EXPECT_THAT(run.out, HasSubstr("Re-initialisation failed"));
    // The failed init function adds nothing to the counts; they hold only Pass and the crashed
    // step.
    EXPECT_THAT(run.out, HasSubstr("2 tests run, 1 passed, 0 with warnings, 0 failed, 1 aborted"));
}

// Hang records the pid it runs in, which lets the test kill exactly that process while the call is
// open. The signal then appears as the cause of the step's abort, just as if the function had
// raised it.
TEST(Isolation, AWorkerKilledFromOutsideIsACrashOfItsStep) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Hang")));
    const pid_t pid = folder.Start({"run", suite.string()});
    const pid_t worker = RecordedProcess(folder, "Hang");
    const bool hung = worker > 0;
    // Without a recorded pid this would be kill(0, SIGKILL), which ends the test program's own
    // process group.
    if (hung)
        ::kill(worker, SIGKILL);
    // The run is finished before the assertion, so that a failing test does not leave it behind
    // and its output is there for the message.
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(hung) << run.Describe();
    EXPECT_NE(worker, pid) << "the call ran in a process of its own";
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr("Test function Hang crashed: SIGKILL (Killed)"));
    EXPECT_EQ(CountOf(folder.Calls(), "Connected"), 1);
    EXPECT_EQ(folder.Calls().back(), "Note(9)");
}

// Here the worker dies while no call is open, so there is no step to blame: all four tests pass
// and the status is 0. Only the second Connect and the log entry tell of the replacement.
TEST(Isolation, AWorkerLostBetweenCallsIsReplacedBeforeTheNextOne) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Pid")));
    // The wait after each test leaves the worker idle long enough to be killed there.
    const pid_t pid = folder.Start({"run", suite.string(), "--wait", "1000"});
    // Pid returns at once after recording its process, so the kill has to fall within the
    // one-second wait that follows the step.
    const pid_t worker = RecordedProcess(folder, "Pid");
    const bool recorded = worker > 0;
    if (recorded)
        ::kill(worker, SIGKILL);
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(recorded) << run.Describe();
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_EQ(CountOf(folder.Calls(), "Connect"), 2) << "the new worker was re-initialised";
    EXPECT_EQ(CountOf(folder.Calls(), "Connected"), 1);
    EXPECT_THAT(run.out, HasSubstr("4 tests run, 4 passed, 0 with warnings, 0 failed, 0 aborted"));
    const auto runs = folder.RunFolders();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(ReadText(runs[0] / "run.log"), HasSubstr("Re-initialisation after a lost worker process"));
}

// A terminal's Ctrl-C reaches the whole foreground process group, the worker too: the run decides.
TEST(Isolation, AWorkerIgnoresTheTerminalsInterrupts) {
    // Two signals go to the worker alone first and must leave it running; only those sent to the
    // engine may end the call.
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Hang")));
    const pid_t pid = folder.Start({"run", suite.string()});
    const pid_t worker = RecordedProcess(folder, "Hang");
    if (worker > 0) {
        ::kill(worker, SIGINT);
        ::kill(worker, SIGTERM);
    }
    // Time for the signals to take effect; asked at once, even a dying worker could still look
    // alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Signal 0 sends nothing and only reports whether the process exists.
    const bool alive = worker > 0 && ::kill(worker, 0) == 0;
    ::kill(pid, SIGINT);
    // Two pending signals of the same number merge into one, so the pause lets the engine see the
    // first before the second is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGINT);
    const CRun run = folder.Finish(pid);
    ASSERT_GT(worker, 0) << run.Describe();
    EXPECT_TRUE(alive) << "the worker died of a signal meant for the run";
    // The message must name the cancel request: had the worker fallen to the earlier SIGINT, the
    // step would have been reported as a crash.
    EXPECT_THAT(run.out, HasSubstr("Test function Hang was ended by a second cancel request")) << run.Describe();
}

// The requests escalate: the first waits for the running test, the second ends the hung call and
// lets the exit group run, the third ends the process during the exit group.
TEST(Isolation, CancelDuringAHungCall) {
    // The exit group sleeps, so that a third request comes while the run is still there to end.
    const std::string sleepingExit = "  <ExitGroup><Function name=\"Sleep\" type=\"Action\"><Parameter name=\"ms\" "
                                     "type=\"LONG\" passed=\"byVal\" value=\"1500\"/></Function>"
                                     "<Function name=\"Note\" type=\"Action\"><Parameter name=\"tag\" "
                                     "type=\"LONG\" passed=\"byVal\" value=\"9\"/></Function></ExitGroup>\n";
    // A second group behind the hanging one. Its Pass must not run, which is why Pass is later
    // counted once, for the step in Main.
    const std::string after = "  <Group name=\"After\">\n" + Step("Pass") + "  </Group>\n";
    struct {
        const char* name;
        int signal;
        // Whether a further signal is sent while the exit group sleeps.
        bool third;
        // A run cancelled in order ends with 1. The third request gives 130, which is 128 + 2, the
        // number of SIGINT.
        int status;
    } cases[] = {
        {"two SIGINT end the call", SIGINT, false, 1},
        {"two SIGTERM end the call", SIGTERM, false, 1},
        {"a third ends the process", SIGINT, true, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Hang"), "Connect", after, sleepingExit));
        const pid_t pid = folder.Start({"run", suite.string()});
        // Matches by the start of the entry, since Hang records a pid that is not known
        // beforehand.
        const auto recorded = [&](const std::string& prefix) {
            return WaitUntil([&] {
                const auto calls = folder.Calls();
                return std::any_of(calls.begin(), calls.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
            });
        };
        const bool hung = recorded("Hang(");
        ::kill(pid, c.signal);
        // The first request waits for the running test: it is still running a moment later.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With WNOHANG waitpid gives 0 as long as the child has not ended, so this also shows that
        // the first request did not stop the run.
        const bool stillRunning = ::waitpid(pid, nullptr, WNOHANG) == 0;
        ::kill(pid, c.signal);
        // Stays true for the rows without a third request, which have no exit group to wait for.
        bool exiting = true;
        if (c.third) {
            // Once Sleep(1500) is recorded there are 1.5 s in which the third signal meets the
            // exit group and not the hung call.
            exiting = recorded("Sleep(1500)");
            ::kill(pid, c.signal);
        }
        const CRun run = folder.Finish(pid);
        // The conditions were collected along the way and are judged only now, when the run has
        // been finished in every case.
        ASSERT_TRUE(hung && stillRunning && exiting) << run.Describe();
        EXPECT_TRUE(run.Exited(c.status)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr("cancel requested: waiting for the running test; Ctrl-C again ends it"));
        const auto calls = folder.Calls();
        EXPECT_EQ(CountOf(calls, "Connected"), 0) << "nothing runs after a cancel";
        EXPECT_EQ(CountOf(calls, "Pass"), 1);
        // The third request arrives during Sleep, the function before Note, so Note is never
        // reached.
        EXPECT_EQ(CountOf(calls, "Note(9)"), c.third ? 0 : 1) << run.Describe();
        if (c.third) {
            EXPECT_THAT(run.err, HasSubstr("interrupted again"));
            // What follows concerns the closing summary and the report, which are expected only of
            // a run that came to its end.
            continue;
        }
        EXPECT_THAT(run.out, HasSubstr("Test function Hang was ended by a second cancel request"));
        // Pass and the hung step were run; the group After and the rest of Main are not counted.
        EXPECT_THAT(run.out, HasSubstr("Cancelled: 2 tests run, 1 passed, 0 with warnings, 0 failed, 1 aborted"));
        const std::string xml = ReportText(folder);
        ASSERT_FALSE(xml.empty());
        std::size_t count = 0;
        // Each search starts one character behind the last hit, so every occurrence is counted
        // once.
        for (std::size_t at = xml.find("TEST SUITE ABORTED BY USER."); at != std::string::npos;
             at = xml.find("TEST SUITE ABORTED BY USER.", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << "the user's abort is logged once";
    }
}

// One request lets the running test finish with its own result: Sleep counts as passed, Pass
// behind it is not started, and the exit group still runs.
TEST(Isolation, OneCancelWaitsForTheRunningTestAndCountsIt) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite(kVariables + "  <InitGroup/>\n  <Group name=\"Main\">\n" +
              Step("Sleep", "<Parameter name=\"ms\" type=\"LONG\" passed=\"byVal\" value=\"1500\"/>") +
              Step("Pass") + "  </Group>\n" + kExit));
    const pid_t pid = folder.Start({"run", suite.string()});
    // The signal may go out only once Sleep has begun; earlier, the cancel would meet a run
    // without a running test.
    const bool started = WaitUntil([&] { return CountOf(folder.Calls(), "Sleep(1500)") == 1; });
    ::kill(pid, SIGINT);
    const auto signalled = std::chrono::steady_clock::now();
    // Reads the error output of the run while it is still going. The limit of 1 s is shorter than
    // the 1.5 s the test sleeps, so an acknowledgement that waited for the end of the test comes
    // too late.
    const bool acknowledged = WaitUntil(
        [&] { return ReadText(folder.Root() / "stderr.1").find("cancel requested") != std::string::npos; },
        std::chrono::milliseconds(1000));
    const double ackSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(started) << run.Describe();
    EXPECT_TRUE(acknowledged) << "the cancel is acknowledged at once, not after the test";
    EXPECT_LT(ackSeconds, 1.0);
    // The one test that ran has passed, yet a cancelled run does not end with 0.
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_EQ(CountOf(folder.Calls(), "Pass"), 0);
    EXPECT_EQ(folder.Calls().back(), "Note(9)");
    EXPECT_THAT(run.out, HasSubstr("Cancelled: 1 tests run, 1 passed"));
}

// Every load fault is tried with the worker and in process, and both must give the same message,
// cause and status 2.
TEST(Isolation, ALibraryWhoseLoadingFailsIsAFailedLoadInBothModes) {
    const std::string library = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_runner_load_fault.so";
    for (const CLoadFault& c : kLoadFaults) {
        for (const char* mode : {"", "--in-process"}) {
            SCOPED_TRACE(std::string(c.fault) + " " + mode);
            CRunnerFolder folder;
            const fs::path suite = folder.Write(
                "suite.xml", Suite(kVariables + "  <InitGroup/>\n  <Group name=\"Main\">\n" + Step("Pass") + "  </Group>\n", "", library));
            CSpawnOptions options = LetWorkersCrash();
            // The library reads from this variable how its loading is to fail.
            options.env.push_back({"ZT_LOAD_FAULT", c.fault});
            std::vector<std::string> args = {"run", suite.string()};
            // The empty mode stands for the default and must add nothing, as an empty string would
            // reach ztsuite as an argument of its own.
            if (*mode != '\0')
                args.push_back(mode);
            const CRun run = folder.Run(args, options);
            EXPECT_TRUE(run.Exited(2)) << run.Describe();
            EXPECT_THAT(run.err, HasSubstr("Unable to open test suite library: " + library));
            EXPECT_THAT(run.err, HasSubstr(c.cause));
        }
    }
}

// A worker program that cannot serve this ztsuite is refused before the library loads: the run does not
// start, and the message names the program and what it answered.
TEST(Isolation, AWorkerOfAnotherProtocolVersionIsRefusedBeforeTheInitGroup) {
    // One program answers with the wrong version, the other ends without a word: /bin/true exits
    // with 0, and even that success must not pass for a worker.
    struct {
        const char* name;
        std::string program;
        std::string said; // after the program's quoted path
    } cases[] = {
        {"a worker of version 99", ZTSUITE_OTHER_VERSION_WORKER, "speaks worker protocol version 99, this ztsuite version 4"},
        {"a program that is no worker", "/bin/true", "exited with status 0 before it said its protocol version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Pass")));
        CSpawnOptions options;
        // Makes ztsuite start this program in place of its own worker.
        options.env.push_back({"ZTSUITE_WORKER", c.program});
        const CRun run = folder.Run({"run", suite.string()}, options);
        EXPECT_TRUE(run.Exited(2)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr("Unable to open test suite library: " + std::string(kLibraryName)));
        EXPECT_THAT(run.err, HasSubstr("the worker program '" + c.program + "' " + c.said));
        EXPECT_TRUE(folder.Calls().empty()) << "nothing ran, not even the init group";
        // The refusal comes before the run has a folder, so there are no reports either.
        EXPECT_TRUE(folder.RunFolders().empty());
    }
}

// The worker follows the engine that started it: killed outright, the engine leaves no worker behind
// (one that the system only keeps to be reaped counts as gone).
TEST(Isolation, AnEngineKilledOutrightTakesItsWorkerWithIt) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Hang")));
    const pid_t pid = folder.Start({"run", suite.string()});
    // Taken while the call hangs: the worker is busy in the library when its engine goes, and
    // would not end by itself.
    const pid_t worker = RecordedProcess(folder, "Hang");
    ::kill(pid, SIGKILL);
    const CRun run = folder.Finish(pid);
    ASSERT_GT(worker, 0) << run.Describe();
    // A stat line looks like 4711 (name) S 1 and so on. The name may itself contain brackets, so
    // the state is looked for behind the last one; Z marks a process that has ended but is not yet
    // reaped. Text without a bracket means that there is no such process any more.
    const auto gone = [worker] {
        const std::string stat = ReadText("/proc/" + std::to_string(worker) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
    };
    // The worker's end follows that of the engine with a delay, hence the polling.
    EXPECT_TRUE(WaitUntil(gone)) << "the worker " << worker << " outlived its engine";
}

// A container's or a job's first process: ztsuite as pid 1 of a pid namespace of its own, the worker its
// child with a parent pid of 1. The worker must not take that for an engine gone.
TEST(Isolation, AnEngineThatIsTheFirstProcessOfItsPidNamespaceRunsTheLibraryInItsWorker) {
    // The first form needs the right to make a pid namespace; the second obtains it by mapping the
    // user to root in a user namespace. The first that can run true is taken.
    const char* forms[] = {"unshare --pid --fork", "unshare --user --map-root-user --pid --fork"};
    std::string unshare;
    for (const char* form : forms)
        if (unshare.empty() && std::system((std::string(form) + " true >/dev/null 2>&1").c_str()) == 0)
            unshare = form;
    // Skipped and not failed, because the lack of permission says nothing about ztsuite.
    if (unshare.empty())
        GTEST_SKIP() << "no new pid namespace can be made here: 'unshare --pid --fork' is not permitted "
                        "(it needs root, or user namespaces for '--user --map-root-user')";
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step("Pass")));
    // The wrapper notes the pid ztsuite will have (exec keeps it), so that the test knows it was 1.
    const fs::path pidFile = folder.Root() / "engine.pid";
    // The inner shell gets the pid file as $0 and the ztsuite command line as its arguments. It is
    // the first process of the namespace, so $$ is 1, and exec hands that pid on to ztsuite.
    const fs::path wrapper = folder.Write(
        "as-first-process.sh", "#!/bin/sh\nexec " + unshare + " sh -c 'echo $$ > \"$0\"; exec \"$@\"' '" +
                                   pidFile.string() + "' \"$@\"\n");
    // The wrapper is started as a program and needs the right to execute.
    fs::permissions(wrapper, fs::perms::owner_all);
    CSpawnOptions options;
    options.wrapper = wrapper.string();
    const CRun run = folder.Run({"run", suite.string()}, options);
    // Without this check the test could pass with ztsuite under an ordinary pid and prove nothing.
    ASSERT_EQ(ReadText(pidFile), "1\n") << "ztsuite did not run as pid 1: " << run.Describe();
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // Two calls, because the step under test is Pass as well.
    EXPECT_EQ(CountOf(folder.Calls(), "Pass"), 2);
    EXPECT_EQ(CountOf(folder.Calls(), "Bump(5)"), 1);
    EXPECT_EQ(CountOf(folder.Calls(), "Note(9)"), 1);
    EXPECT_EQ(ReportText(folder).find("<failure"), std::string::npos);
}

} // namespace

// Without a worker the crash takes the engine down too. What is left to it is to name the function
// on standard error and end with 3, a status of its own beside 1 for aborted tests and 2 for a
// refusal.
TEST(Isolation, InProcessACrashOrExitNamesTheFunctionAndEndsWithStatusThree) {
    struct {
        const char* function;
        const char* line;
    } cases[] = {
        {"Crash", "ztsuite: test function Crash crashed: SIGSEGV (Segmentation fault)"},
        {"AbortNow", "ztsuite: test function AbortNow crashed: SIGABRT (Aborted)"},
        {"Exit3", "ztsuite: test function Exit3 called exit(3)"},
        // Its handler runs on a stack of its own, the thread's own being used up.
        {"Overflow", "ztsuite: test function Overflow crashed: SIGSEGV (Segmentation fault)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", SuiteAround(Step(c.function)));
        const CRun run = folder.Run({"run", suite.string(), "--in-process"}, LetWorkersCrash());
        EXPECT_TRUE(run.Exited(3)) << run.Describe();
        EXPECT_THAT(run.err, HasSubstr(c.line));
        // Standard output is a file here: what the run printed before the crash was flushed.
        EXPECT_THAT(run.out, HasSubstr("PASS  Main/Pass"));
        // The process is gone, so no later step runs and nothing is re-initialised.
        EXPECT_EQ(CountOf(folder.Calls(), "Connected"), 0);
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_THAT(ReadText(runs[0] / "run.log"), HasSubstr("Pass")) << "the finished step is on disk";
    }
}

namespace {

// The pane variable of a suite, an RT_DISPLAY_TEXT PVOID, is one address in the worker however the
// library reads it: its value, the store's reading and its slot by reference; and what is written
// through it reaches the pane, also in a worker that replaced a lost one, and in process.
TEST(Isolation, ThePaneVariableIsOneAddressTheLibraryCanUse) {
    // The same variable is passed twice, once by value and once by reference, so that one call can
    // compare the addresses it gets.
    const std::string step =
        "<Function name=\"PaneAddresses\" type=\"PassFailTest\">"
        "<Parameter name=\"v\" type=\"PVOID\" passed=\"byVal\" value=\"pane\"/>"
        "<Parameter name=\"r\" type=\"PVOID\" passed=\"byRef\" value=\"pane\"/></Function>\n";
    const struct {
        const char* what;
        std::string steps;
        std::vector<std::string> mode;
        // How many PaneAddresses steps the run holds; each must find its addresses in agreement.
        long agreeing;
    } cases[] = {
        {"in a worker, and in the one that replaces it", step + Step("Crash") + step, {}, 2},
        {"in process", step, {"--in-process"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "pane.xml", Suite("  <Variables><Local name=\"pane\" type=\"PVOID\" value=\"0\" "
                              "ZTconfig=\"RT_DISPLAY_TEXT\"/></Variables>\n  <InitGroup/>\n"
                              "  <Group name=\"G\">" + c.steps + "</Group>\n"));
        std::vector<std::string> args = {"run", suite.string()};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        const CRun run = folder.Run(args, LetWorkersCrash());
        // In the first row the second call runs in the worker that replaced the crashed one, so 2
        // is reached only if the pane is usable there too.
        EXPECT_EQ(CountOf(folder.Calls(), "PaneAddresses agree"), c.agreeing) << run.Describe();
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        const std::string output = ReadText(runs[0] / "output.txt");
        // Each call writes one line by each of the three ways, so every line must appear as often
        // as there were calls.
        for (const char* how : {"by value", "read from the store", "through the reference"}) {
            const std::string line = std::string("written to the pane ") + how;
            long written = 0;
            for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
                ++written;
            // More lines than calls would mean text shown twice, fewer that a write did not reach
            // the pane.
            EXPECT_EQ(written, c.agreeing) << output;
        }
    }
}

} // namespace
// The library's code stays mapped while the run writes its reports: a thread the library started and
// detached wakes in it later, and would otherwise take the process down before report.xml exists.
TEST(Isolation, InProcessALibraryThreadOutlivingItsCallLeavesTheRunWhole) {
    // Repeated because the outcome depends on when the detached thread wakes relative to the end
    // of the run; one good round proves little.
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("run " + std::to_string(round));
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "suite.xml", Suite(kVariables + "  <InitGroup/>\n  <Group name=\"Main\">\n" + Step("StartThread") +
                               Step("Pass") + "  </Group>\n"));
        const CRun run = folder.Run({"run", suite.string(), "--in-process"});
        // Ends the test at the first broken round, whose number the trace gives.
        ASSERT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr("Test suite Passed!"));
        EXPECT_THAT(run.out, HasSubstr("Passed: 2 tests run, 2 passed"));
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        // The report must be readable as XML, which a process taken down halfway through writing
        // would not leave behind.
        EXPECT_TRUE(ReadReport(runs[0] / "report.xml").read);
        EXPECT_THAT(ReadText(runs[0] / "summary.txt"), HasSubstr("Passed"));
    }
}

// A library whose initialiser never returns: a run has no bound on its load (a station's library may
// take long to set up its hardware), but the first cancel ends the loading process, and the run ends
// as a failed load does, without reports, with the status of a stopped run.
TEST(Isolation, ACancelDuringALoadThatNeverEndsEndsTheLoadingProcessAndTheRun) {
    const std::string library = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_runner_load_fault.so";
    // Both signals count as a cancel, and each must reach a load in the worker as well as one in
    // process.
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const char* mode : {"", "--in-process"}) {
            // sigabbrev_np gives the short name, TERM or INT.
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + " " + mode);
            CRunnerFolder folder;
            const fs::path suite = folder.Write(
                "suite.xml",
                Suite(kVariables + "  <InitGroup/>\n  <Group name=\"Main\">\n" + Step("Pass") + "  </Group>\n", "", library));
            CSpawnOptions options;
            // With this value the load never returns, so only the cancel can end it.
            options.env.push_back({"ZT_LOAD_FAULT", "hang"});
            std::vector<std::string> args = {"run", suite.string()};
            if (*mode != '\0')
                args.push_back(mode);
            const pid_t pid = folder.Start(args, options);
            const pid_t loading = RecordedProcess(folder, "Loading");
            // The library records Loading from inside its initialiser, so a signal sent after this
            // point surely meets the load. A missing record also must not lead on to the later
            // checks on pid 0.
            ASSERT_GT(loading, 0) << "the load began";
            ::kill(pid, signal);
            const CRun run = folder.Finish(pid);
            // 130 for both signals, so SIGTERM too ends in the status of a cancelled run and not
            // in 128 + 15 = 143.
            EXPECT_TRUE(run.Exited(130)) << run.Describe();
            // The text is compared up to the word after, as the elapsed time behind it varies.
            EXPECT_THAT(run.err, HasSubstr("Unable to open test suite library: " + library +
                                           ".  Error = 0 - loading was cancelled after "));
            EXPECT_TRUE(folder.RunFolders().empty()) << "no report of a run that never started";
            // Signal 0 fails only when the pid no longer exists. A process that had ended without
            // being reaped would still be found, so this shows that it was collected as well.
            EXPECT_EQ(::kill(loading, 0), -1) << "the loading process is gone";
        }
    }
}

// The first cancel ends only the load at the run's start: after a cancel, the exit group's new worker
// (the hung one was ended by the second request) loads a library that takes its time all the same.
TEST(Isolation, AfterACancelTheExitGroupsNewWorkerStillLoads) {
    const std::string library = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_runner_load_fault.so";
    CRunnerFolder folder;
    const fs::path suite = folder.Write(
        "suite.xml", Suite(kVariables + "  <InitGroup/>\n  <Group name=\"Main\">\n" + Step("Hang") +
                               "  </Group>\n  <ExitGroup><Function name=\"Pass\" type=\"Action\"/></ExitGroup>\n",
                           "", library));
    CSpawnOptions options;
    // The load takes its time but does end, which leaves room for a cancel still in force to break
    // it off wrongly.
    options.env.push_back({"ZT_LOAD_FAULT", "slow"});
    const pid_t pid = folder.Start({"run", suite.string()}, options);
    ASSERT_GT(RecordedProcess(folder, "Hang"), 0);
    ::kill(pid, SIGINT);
    // The second request is sent only after the first was acknowledged; sent too early, the two
    // could merge and the hung call would go on.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(folder.Root() / "stderr.1").find("cancel requested") != std::string::npos; }));
    ::kill(pid, SIGINT);
    const CRun run = folder.Finish(pid);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr("Test function Hang was ended by a second cancel request"));
    // The cancel is already two requests old when the new worker loads the library, and it must
    // not be applied to this load.
    EXPECT_THAT(run.out, Not(HasSubstr("loading was cancelled")));
    // Pass stands only in the exit group here, so this line proves that the replacement worker
    // loaded the library and could call it.
    EXPECT_THAT(run.out, HasSubstr("PASS  ExitGroup/Pass")) << run.Describe();
}
