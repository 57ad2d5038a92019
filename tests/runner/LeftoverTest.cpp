// What a test library leaves behind: a process it forked is named after the exit group and ended
// (SIGTERM, then SIGKILL), or kept with --keep-children; a lost worker's are ended when it is replaced;
// in process, ztsuite ends its own children and never its process group. The worker's process group
// of its own takes nothing from the library at the terminal.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

using namespace runner_test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kExit = "  <ExitGroup><Function name=\"Note\" type=\"Action\"><Parameter name=\"tag\" "
                          "type=\"LONG\" passed=\"byVal\" value=\"9\"/></Function></ExitGroup>\n";

std::string StepsSuite(const std::vector<std::string>& functions) {
    std::string steps;
    for (const std::string& function : functions)
        steps += "    <Function name=\"" + function + "\" type=\"PassFailTest\"/>\n";
    return Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"Main\">\n" + steps + "  </Group>\n" + kExit);
}

// The pids the library recorded as "Spawned(pid)".
std::vector<pid_t> Spawned(const CRunnerFolder& folder) {
    std::vector<pid_t> pids;
    for (const std::string& call : folder.Calls())
        if (call.rfind("Spawned(", 0) == 0)
            pids.push_back(std::stoi(call.substr(8)));
    return pids;
}

// A process's state as the system shows it: 'R', 'S', 'T' (stopped), 'Z' (ended, not reaped), or '?'.
char State(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// A process that is gone, or ended and waiting for init to reap it.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 || State(pid) == 'Z'; }

std::string Named(pid_t pid) { return std::to_string(pid) + " ("; }

// Runs a suite whose steps are `functions` in the worker or in process (`mode`), with `extra` options;
// `child` is the one process its Spawn step left running.
CRun RunSpawning(CRunnerFolder& folder, const std::vector<std::string>& functions, const char* mode,
                 const std::vector<std::string>& extra, pid_t& child) {
    const fs::path suite = folder.WriteSuite("suite.xml", StepsSuite(functions));
    std::vector<std::string> args = {"run", suite.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (*mode)
        args.push_back(mode);
    const CRun run = folder.Run(args);
    const std::vector<pid_t> spawned = Spawned(folder);
    EXPECT_EQ(spawned.size(), 1u);
    child = spawned.empty() ? 0 : spawned[0];
    return run;
}

TEST(Leftovers, WhatTheLibraryLeftRunningIsNamedAndEndedBeforeTheReports) {
    for (const char* mode : {"", "--in-process"}) {
        SCOPED_TRACE(*mode ? mode : "worker");
        CRunnerFolder folder;
        pid_t child = 0;
        const CRun run = RunSpawning(folder, {"Spawn", "Pass"}, mode, {}, child);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        ASSERT_GT(child, 0);
        EXPECT_THAT(run.out, HasSubstr("Processes the test library left running were ended: " + Named(child)));
        EXPECT_TRUE(WaitUntil([&] { return Gone(child); })) << "process " << child << " still runs";
        // The exit group ran first; the run folder's copy of the pane has it too.
        EXPECT_EQ(folder.Calls().back(), "Note(9)");
        const auto runs = folder.RunFolders();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_THAT(ReadText(runs[0] / "output.txt"), HasSubstr("left running were ended: " + Named(child)));
        // A worker's child inherits its ignored SIGTERM, so only SIGKILL ends it; in process SIGTERM does.
        const std::string killed = "(SIGTERM did not end " + std::to_string(child) + ": SIGKILL after 2 s)";
        if (*mode)
            EXPECT_THAT(run.out, Not(HasSubstr(killed)));
        else
            EXPECT_THAT(run.out, HasSubstr(killed));
        // In process, this test's own process shares ztsuite's group: it would not be here to look had
        // ztsuite signalled its group.
    }
}

TEST(Leftovers, KeepChildrenNamesThemAndLeavesThemRunning) {
    for (const char* mode : {"", "--in-process"}) {
        SCOPED_TRACE(*mode ? mode : "worker");
        CRunnerFolder folder;
        pid_t child = 0;
        const CRun run = RunSpawning(folder, {"Spawn"}, mode, {"--keep-children"}, child);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        ASSERT_GT(child, 0);
        EXPECT_THAT(run.out, HasSubstr("Processes the test library left running were kept: " + Named(child)));
        EXPECT_FALSE(Gone(child)) << "kept";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, WNOHANG);
    }
}

TEST(Leftovers, ALostWorkersChildrenAreEndedWhenItIsReplaced) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", StepsSuite({"SpawnThenCrash", "Pid"}));
    const CRun run = folder.Run({"run", suite.string()}, LetWorkersCrash());
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    const std::vector<pid_t> spawned = Spawned(folder);
    ASSERT_EQ(spawned.size(), 1u);
    const std::string named = "Processes the test library left running were ended: " + Named(spawned[0]);
    EXPECT_THAT(run.out, HasSubstr(named));
    // Named once, before the step that runs in the new worker.
    EXPECT_LT(run.out.find(named), run.out.find("Main/Pid"));
    EXPECT_EQ(run.out.find(named), run.out.rfind(named));
    EXPECT_TRUE(Gone(spawned[0]));
}

// At a shell's prompt ztsuite is in the terminal's foreground group; a worker of its own group would be
// in the background there, and stopped (SIGTTIN, SIGTTOU) when its library reads or sets the terminal,
// and the run with it.
class CTerminal {
public:
    CTerminal() {
        if (::openpty(&m_Master, &m_Slave, m_Name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
    }
    ~CTerminal() {
        ::close(m_Master);
        ::close(m_Slave);
    }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    // ztsuite as a shell's job at this terminal: in the foreground, its group not orphaned (so that
    // job control stops it as it would at a prompt).
    CSpawnOptions Options() const {
        CSpawnOptions options;
        options.input = m_Name;
        options.newSession = true;
        options.wrapper = ZTSUITE_JOB_SHELL;
        return options;
    }
    void Type(const std::string& keys) const {
        const ssize_t written = ::write(m_Master, keys.data(), keys.size());
        EXPECT_EQ(written, static_cast<ssize_t>(keys.size()));
    }

private:
    int m_Master = -1;
    int m_Slave = -1;
    char m_Name[256] = {};
};

TEST(Leftovers, ALibraryInTheWorkerReadsAndSetsTheTerminalAsInProcess) {
    CTerminal terminal;
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", StepsSuite({"SetTerminal", "ReadLine"}));
    terminal.Type("typed at the terminal\n");
    // Bounded: a worker stopped by the terminal is ended after 10 s instead of hanging the test.
    const CRun run = folder.Run({"run", suite.string(), "--step-timeout", "10"}, terminal.Options());
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    EXPECT_THAT(folder.Calls(), ::testing::Contains("SetTerminal"));
    EXPECT_THAT(folder.Calls(), ::testing::Contains("ReadLine(typed at the terminal)"));
}

// The worker that a Hang step records.
pid_t HungWorker(const CRunnerFolder& folder) {
    pid_t worker = 0;
    WaitUntil([&] {
        for (const std::string& call : folder.Calls())
            if (call.rfind("Hang(", 0) == 0)
                worker = std::stoi(call.substr(5));
        return worker > 0;
    });
    return worker;
}

// Ctrl-Z reaches the worker's group, which holds the terminal: the run stops with it, as a job of a
// shell does, and goes on, its worker too, when continued.
TEST(Leftovers, CtrlZAtTheTerminalStopsTheRunWithItsWorkerAndBothGoOnWhenContinued) {
    CTerminal terminal;
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", StepsSuite({"Hang", "Pass"}));
    const pid_t shell = folder.Start({"run", suite.string()}, terminal.Options());
    const pid_t worker = HungWorker(folder);
    ASSERT_GT(worker, 0);
    pid_t ztsuite = 0;
    std::ifstream("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children") >> ztsuite;
    ASSERT_GT(ztsuite, 0);
    terminal.Type("\x1a");
    EXPECT_TRUE(WaitUntil([&] { return State(ztsuite) == 'T' && State(worker) == 'T'; })) << "both stopped";
    ::kill(ztsuite, SIGCONT);
    EXPECT_TRUE(WaitUntil([&] { return State(ztsuite) != 'T' && State(worker) != 'T'; })) << "both go on";
    terminal.Type("\x03");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(folder.Root() / "stderr.1").find("cancel requested") != std::string::npos; }));
    terminal.Type("\x03");
    const CRun run = folder.Finish(shell);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_EQ(folder.Calls().back(), "Note(9)") << "the exit group ran";
}

TEST(Leftovers, CtrlCAtTheTerminalStillCancelsWhileTheWorkerHoldsIt) {
    CTerminal terminal;
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", StepsSuite({"Hang", "Pass"}));
    const pid_t pid = folder.Start({"run", suite.string()}, terminal.Options());
    ASSERT_GT(HungWorker(folder), 0);
    terminal.Type("\x03");
    ASSERT_TRUE(WaitUntil([&] { return ReadText(folder.Root() / "stderr.1").find("cancel requested") != std::string::npos; }));
    terminal.Type("\x03");
    const CRun run = folder.Finish(pid);
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
    EXPECT_THAT(run.out, HasSubstr("Cancelled"));
    EXPECT_EQ(folder.Calls().back(), "Note(9)") << "the exit group ran";
}

} // namespace
