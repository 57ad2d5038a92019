// ztsuite at a bench: standard input and standard error on a terminal (a pseudo-terminal here), where
// an information popup waits for Enter and a question is answered by the operator.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// What a child writes to a descriptor the test reads as it comes, without blocking.
class CReader {
public:
    CReader() = default;
    CReader(const CReader&) = delete;
    CReader& operator=(const CReader&) = delete;
    virtual ~CReader() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }

    // Reads until text has appeared since the last Expect; false after the timeout.
    bool Expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return WaitUntil(
            [&] {
                Drain();
                const auto at = m_Screen.find(text, m_Seen);
                if (at == std::string::npos)
                    return false;
                m_Seen = at + text.size();
                return true;
            },
            timeout);
    }
    // What appeared after the last text Expect found, so far.
    std::string Rest() {
        Drain();
        return m_Screen.substr(m_Seen);
    }
    const std::string& Screen() const { return m_Screen; }

protected:
    void Read(int fd) {
        m_Fd = fd;
        ::fcntl(m_Fd, F_SETFL, ::fcntl(m_Fd, F_GETFL) | O_NONBLOCK);
    }
    int m_Fd = -1;

private:
    void Drain() {
        char buffer[512];
        for (ssize_t n; (n = ::read(m_Fd, buffer, sizeof buffer)) > 0;)
            m_Screen.append(buffer, static_cast<std::size_t>(n));
    }

    std::string m_Screen;
    std::size_t m_Seen = 0;
};

// The operator's side of a pseudo-terminal.
class CTerminal : public CReader {
public:
    CTerminal() {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        Read(master);
        m_Slave = ::ptsname(master);
    }

    // Spawn options that put a child's standard input and standard error on this terminal.
    CSpawnOptions Attached() const {
        CSpawnOptions options;
        options.input = m_Slave;
        options.error = m_Slave;
        return options;
    }
    // The same with standard output on the terminal too, as an operator runs it.
    CSpawnOptions AttachedWithOutput() const {
        CSpawnOptions options = Attached();
        options.output = m_Slave;
        return options;
    }
    // The window's width, as a terminal emulator sets it.
    void SetColumns(unsigned short columns) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(::ioctl(m_Fd, TIOCSWINSZ, &size), 0);
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(m_Fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    std::string m_Slave;
};

// A named pipe for a child's standard output, as a pager or a CI log reads it.
class CPipe : public CReader {
public:
    explicit CPipe(const fs::path& path) : m_Path(path.string()) {
        if (::mkfifo(m_Path.c_str(), 0600) != 0)
            throw std::runtime_error("no named pipe at " + m_Path);
        // Open before the child: its open for writing then finds a reader and does not wait.
        Read(::open(m_Path.c_str(), O_RDONLY | O_NONBLOCK));
    }
    CSpawnOptions Attached() const {
        CSpawnOptions options;
        options.output = m_Path;
        return options;
    }

private:
    std::string m_Path;
};

// A group "Bench" that asks "Is the probe connected?" into the variable answer (7 until answered), with
// what comes before the question and after it, and an exit group.
std::string ProbeQuestion(const std::string& before, const std::string& after, const std::string& exitGroup = "") {
    return Suite("  <Variables><Local name=\"answer\" type=\"LONG\" value=\"7\"/></Variables>\n"
                 "  <InitGroup/>\n"
                 "  <Group name=\"Bench\">\n" +
                 before + "    <BooleanPopup variable=\"answer\" text=\"Is the probe connected?\"/>\n" + after +
                 "  </Group>\n" + exitGroup);
}

// A test that records the answer it is passed.
const char* const kValuesOfTheAnswer =
    "    <Function name=\"Values\" type=\"PassFailTest\">\n"
    "      <Parameter name=\"a\" type=\"BOOL\" passed=\"byVal\" value=\"answer\"/>\n"
    "      <Parameter name=\"b\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
    "      <Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
    "    </Function>\n";

TEST(RunTerminal, TheOperatorConfirmsInformationAndAnswersQuestions) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        ProbeQuestion("    <InfoPopup text=\"Connect the probe\"/>\n", kValuesOfTheAnswer));
    struct {
        const char* keys; // typed at the question, line by line
        const char* calls;
    } cases[] = {
        {"y\n", "Values(0x1,0x0,0x0)"},
        {"YES\n", "Values(0x1,0x0,0x0)"},
        {"N\n", "Values(0x0,0x0,0x0)"},
        {" No \n", "Values(0x0,0x0,0x0)"},
        // Anything but a yes or a no asks again, with the choices.
        {"maybe\nyep\nno\n", "Values(0x0,0x0,0x0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fs::remove(folder.RecordFile());
        CTerminal terminal;
        const pid_t pid = folder.Start({"run", suite.string()}, terminal.Attached());

        const bool prompted = terminal.Expect("Press Enter");
        // The run waits at the information popup: no question yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string meanwhile = terminal.Rest();
        terminal.Type("\n");
        const bool asked = terminal.Expect("Is the probe connected? [y/n]");
        const std::string keys = c.keys;
        for (std::size_t from = 0, end; (end = keys.find('\n', from)) != std::string::npos; from = end + 1) {
            if (from > 0) {
                EXPECT_TRUE(terminal.Expect("Please answer y, yes, n or no.")) << terminal.Screen();
                EXPECT_TRUE(terminal.Expect("Is the probe connected? [y/n]")) << terminal.Screen();
            }
            terminal.Type(keys.substr(from, end - from + 1));
        }
        const CRun run = folder.Finish(pid);
        ASSERT_TRUE(prompted && asked) << terminal.Screen() << run.Describe();
        EXPECT_EQ(meanwhile.find("[y/n]"), std::string::npos) << meanwhile;
        EXPECT_TRUE(run.Exited(0)) << run.Describe() << terminal.Screen();
        EXPECT_THAT(folder.Calls(), ElementsAre(c.calls));
        EXPECT_THAT(run.out, HasSubstr("Connect the probe"));
    }
}

TEST(RunTerminal, CtrlCAtAQuestionCancelsTheRunWithoutAnAnswer) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        // The exit group sees the variable as it was: nobody answered.
        ProbeQuestion("", "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n",
                      "  <ExitGroup><Function name=\"Values\" type=\"Action\">"
                      "<Parameter name=\"a\" type=\"LONG\" passed=\"byVal\" value=\"answer\"/>"
                      "<Parameter name=\"b\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>"
                      "<Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"0\"/></Function></ExitGroup>\n"));
    CTerminal terminal;
    const pid_t pid = folder.Start({"run", suite.string()}, terminal.Attached());
    const bool asked = terminal.Expect("Is the probe connected? [y/n]");
    // The prompt is written just before the read; give the read time to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, SIGINT);
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(asked) << terminal.Screen() << run.Describe();
    terminal.Rest(); // takes in what is left
    EXPECT_TRUE(run.Exited(1)) << run.Describe() << terminal.Screen();
    EXPECT_THAT(folder.Calls(), ElementsAre("Values(0x7,0x0,0x0)"));
    EXPECT_THAT(run.out, HasSubstr("ztsuite: Cancelled"));
    EXPECT_THAT(terminal.Screen(), HasSubstr("was cancelled"));
    EXPECT_THAT(terminal.Screen(), ::testing::Not(HasSubstr("not a terminal")));
}

// The live pane at a terminal: colours as the terminal announces them, none where the operator or
// the terminal says so; through a pipe none unless asked for.
TEST(RunTerminal, ColoursFollowTheTerminalAndItsEnvironment) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"G\">\n"
                           "    <Function name=\"Note\" type=\"PassFailTest\"><Parameter name=\"tag\" "
                           "type=\"LONG\" passed=\"byVal\" value=\"4\"/></Function>\n  </Group>\n"));
    // The function banner is purple (0x7F007F) in the pane.
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        bool terminal;
        const char* purple; // nullptr: no escape sequence at all
    } cases[] = {
        {"true colour",
         {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", ""}},
         {},
         true,
         "\x1b[38;2;127;0;127m"},
        {"256 colours",
         {{"TERM", "xterm-256color"}, {"COLORTERM", ""}, {"NO_COLOR", ""}},
         {},
         true,
         "\x1b[38;5;90m"},
        {"16 colours", {{"TERM", "xterm"}, {"COLORTERM", ""}, {"NO_COLOR", ""}}, {}, true, "\x1b[35m"},
        {"NO_COLOR",
         {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "1"}},
         {},
         true,
         nullptr},
        {"TERM=dumb", {{"TERM", "dumb"}, {"COLORTERM", ""}, {"NO_COLOR", ""}}, {}, true, nullptr},
        {"always wins over NO_COLOR",
         {{"TERM", "xterm-256color"}, {"COLORTERM", ""}, {"NO_COLOR", "1"}},
         {"--color", "always"},
         true,
         "\x1b[38;5;90m"},
        {"a pipe",
         {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", ""}},
         {},
         false,
         nullptr},
        {"a pipe, always",
         {{"TERM", "xterm"}, {"COLORTERM", ""}, {"NO_COLOR", ""}},
         {"--color", "always"},
         false,
         "\x1b[35m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTerminal terminal;
        CSpawnOptions options = c.terminal ? terminal.AttachedWithOutput() : CSpawnOptions{};
        options.env = c.env;
        std::vector<std::string> args = {"run", suite.string(), "--logs", folder.Logs().string(), "-v"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CRun run = folder.Run(args, options, false);
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        const std::string shown =
            c.terminal ? (terminal.Expect("ztsuite: summary"), terminal.Screen()) : run.out;
        EXPECT_THAT(shown, HasSubstr("Function:  Note"));
        if (c.purple)
            EXPECT_THAT(shown, HasSubstr(std::string(c.purple) + " PassFailTest Function:  Note")) << shown;
        else
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    }
}

// The compact lines at a terminal: each on the screen as its test ends, the outcome coloured.
TEST(RunTerminal, CompactLinesComeAsTestsEndWithTheirOutcomeColoured) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"G\">\n"
              "    <Function name=\"Pass\" type=\"PassFailTest\" label=\"first\"/>\n"
              "    <Function name=\"Sleep\" type=\"PassFailTest\" label=\"long\"><Parameter "
              "name=\"ms\" type=\"LONG\" passed=\"byVal\" value=\"1500\"/></Function>\n"
              "    <Function name=\"Fail\" type=\"PassFailTest\" label=\"last\"/>\n  </Group>\n"));
    CTerminal terminal;
    CSpawnOptions options = terminal.AttachedWithOutput();
    options.env = {{"TERM", "xterm"}, {"COLORTERM", ""}, {"NO_COLOR", ""}};
    const pid_t pid = folder.Start({"run", suite.string(), "--logs", folder.Logs().string()}, options, false);
    const bool first = terminal.Expect("[1/3] \x1b[1;32mPASS \x1b[0m G/first  ");
    // The first line is on the screen while the second test still sleeps.
    const std::string meanwhile = terminal.Rest();
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(first) << terminal.Screen();
    EXPECT_EQ(meanwhile.find("G/long"), std::string::npos) << meanwhile;
    EXPECT_TRUE(terminal.Expect("[3/3] \x1b[1;31mFAIL \x1b[0m G/last  ")) << terminal.Screen();
    // The message once, under its line: the pane's copy of it is not repeated.
    EXPECT_TRUE(terminal.Expect("      FAILURE: a failure from the test library\r\n\r\nTest suite Failed!"))
        << terminal.Screen();
    EXPECT_TRUE(terminal.Expect("  FAIL  G/last: a failure from the test library")) << terminal.Screen();
    EXPECT_TRUE(run.Exited(1)) << run.Describe();
}

} // namespace

namespace {

// A step that sleeps past a second between two quick ones, in a looping group of one pass.
std::string SlowStepSuite(int sleepMs) {
    return Suite("  <Variables><Local name=\"i\" type=\"LONG\" value=\"0\"/></Variables>\n  <InitGroup/>\n"
                 "  <Group name=\"Sweep\" iterator=\"i\" from=\"0\" to=\"1\">\n"
                 "    <Function name=\"Pass\" type=\"PassFailTest\" label=\"first\"/>\n"
                 "    <Function name=\"Sleep\" type=\"PassFailTest\" label=\"long\"><Parameter name=\"ms\" "
                 "type=\"LONG\" passed=\"byVal\" value=\"" +
                 std::to_string(sleepMs) +
                 "\"/></Function>\n"
                 "    <Function name=\"Pass\" type=\"PassFailTest\" label=\"last\"/>\n  </Group>\n");
}

const std::string kRunning = "\xE2\x80\xA6 running  ";
const std::string kEraseLine = "\r\x1b[K";

} // namespace

// At a terminal that moves its cursor, a step past its first second gets a line under the others that
// counts its seconds in place, cut to the window's width, and its result line takes that line's place.
// NO_COLOR turns colours off, not the redrawing.
TEST(RunTerminal, ARunningLineCountsInPlaceAndItsResultLineTakesItsPlace) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SlowStepSuite(3500));
    CTerminal terminal;
    terminal.SetColumns(80);
    CSpawnOptions options = terminal.AttachedWithOutput();
    options.env = {{"TERM", "xterm"}, {"NO_COLOR", "1"}};
    const pid_t pid = folder.Start({"run", suite.string(), "--logs", folder.Logs().string()}, options, false);
    const bool first = terminal.Expect("[1/3] PASS  Sweep/first [i=0]  ");
    const bool running = terminal.Expect("\r\n" + kRunning + "Sweep/long [i=0]  1 s");
    // The window narrows: the next redraws are cut one column short of it.
    terminal.SetColumns(20);
    const bool cut = terminal.Expect(kEraseLine + kRunning + "Sweep/lo" + kEraseLine);
    const bool replaced = terminal.Expect(kEraseLine + "[2/3] PASS  Sweep/long [i=0] (ms=3500)  3.5");
    const CRun run = folder.Finish(pid);
    terminal.Expect("ztsuite: Passed");
    ASSERT_TRUE(first && running) << terminal.Screen();
    EXPECT_TRUE(cut) << terminal.Screen();
    EXPECT_TRUE(replaced) << terminal.Screen();
    const std::string firstFrame = kRunning + "Sweep/long [i=0]  1 s";
    const std::size_t narrowed = terminal.Screen().find(firstFrame) + firstFrame.size();
    EXPECT_EQ(terminal.Screen().find("Sweep/lon", narrowed),
              terminal.Screen().find("Sweep/long [i=0] (ms=3500)"))
        << terminal.Screen();
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // A quick step never gets one.
    EXPECT_EQ(terminal.Screen().find(kRunning + "Sweep/first"), std::string::npos) << terminal.Screen();
}

// Where the cursor cannot go back (a pipe, TERM=dumb) the line is written once, as its step passes the
// second, and stays above the step's result line; a quiet run writes none there.
TEST(RunTerminal, WhereTheCursorCannotGoBackTheRunningLineStaysAsWritten) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", SlowStepSuite(1600));
    const std::vector<std::string> args = {"run", suite.string(), "--logs", folder.Logs().string()};
    for (const bool dumb : {false, true}) {
        SCOPED_TRACE(dumb ? "TERM=dumb" : "a pipe");
        std::unique_ptr<CReader> reader;
        CSpawnOptions options;
        if (dumb) {
            auto terminal = std::make_unique<CTerminal>();
            options = terminal->AttachedWithOutput();
            reader = std::move(terminal);
        } else {
            auto pipe = std::make_unique<CPipe>(folder.Root() / "out.fifo");
            options = pipe->Attached();
            reader = std::move(pipe);
        }
        options.env = {{"TERM", dumb ? "dumb" : "xterm"}, {"NO_COLOR", ""}};
        const std::string eol = dumb ? "\r\n" : "\n";
        const pid_t pid = folder.Start(args, options, false);
        // There while the step still sleeps: the pipe is not left to its buffer.
        const bool running = reader->Expect(eol + kRunning + "Sweep/long [i=0]  1 s" + eol);
        const std::string meanwhile = reader->Rest();
        const bool result = reader->Expect("[2/3] PASS  Sweep/long [i=0] (ms=1600)  1.6");
        const CRun run = folder.Finish(pid);
        reader->Expect("ztsuite: Passed");
        const std::string& screen = reader->Screen();
        ASSERT_TRUE(running) << screen;
        EXPECT_EQ(meanwhile.find("[2/3]"), std::string::npos) << meanwhile;
        EXPECT_TRUE(result) << screen;
        EXPECT_EQ(screen.find(kRunning), screen.rfind(kRunning)) << screen;
        EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        fs::remove(folder.Root() / "out.fifo");
    }
    const CRun quiet = folder.Run({"run", suite.string(), "-q"});
    EXPECT_TRUE(quiet.Exited(0)) << quiet.Describe();
    EXPECT_THAT(quiet.out, Not(HasSubstr("running")));
}

// Several units on one terminal: each unit's question is asked on its own, one at a time, with its
// socket and serial in front, and each unit gets its own answer.
TEST(RunTerminal, AQuestionOfTwoUnitsIsAskedForEachWithItsSocket) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        ProbeQuestion("", kValuesOfTheAnswer));
    CTerminal terminal;
    const pid_t pid = folder.Start({"run", suite.string(), "--units", "SN1,SN2"}, terminal.Attached());
    const bool first = terminal.Expect("] Is the probe connected? [y/n] ");
    // The other unit waits for its turn: one question at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string meanwhile = terminal.Rest();
    const bool oneFirst = terminal.Screen().find("? [socket 1 SN1] Is the probe connected? [y/n]") != std::string::npos;
    terminal.Type("maybe\n");
    const bool again = terminal.Expect("Please answer y, yes, n or no.") &&
                       terminal.Expect("] Is the probe connected? [y/n] ");
    terminal.Type("y\n");
    const bool second = terminal.Expect("] Is the probe connected? [y/n] ");
    terminal.Type("n\n");
    const CRun run = folder.Finish(pid);
    ASSERT_TRUE(first && second && again) << terminal.Screen() << run.Describe();
    EXPECT_EQ(meanwhile.find("[y/n]"), std::string::npos) << meanwhile;
    EXPECT_TRUE(run.Exited(0)) << run.Describe() << terminal.Screen();
    EXPECT_THAT(terminal.Screen(), HasSubstr("? [socket 1 SN1] Is the probe connected? [y/n]"));
    EXPECT_THAT(terminal.Screen(), HasSubstr("? [socket 2 SN2] Is the probe connected? [y/n]"));
    EXPECT_THAT(folder.Calls(), ::testing::UnorderedElementsAre("Values(0x1,0x0,0x0)", "Values(0x0,0x0,0x0)"));
    fs::path combined;
    for (const auto& entry : fs::directory_iterator(folder.Logs()))
        if (entry.path().string().ends_with("-units"))
            combined = entry.path();
    EXPECT_THAT(ReadText(combined / (oneFirst ? "socket-1.txt" : "socket-2.txt")),
                HasSubstr("? Is the probe connected? -> yes"));
    EXPECT_THAT(ReadText(combined / (oneFirst ? "socket-2.txt" : "socket-1.txt")),
                HasSubstr("? Is the probe connected? -> no"));
}

// At a terminal each unit has a status line, redrawn in place, with the step it runs; only failures
// scroll above them, and the last drawing stays.
TEST(RunTerminal, SeveralUnitsShowAStatusLineEachAndTheirFailures) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" + Note(1, "First") +
                           "    <Function name=\"Unit\" type=\"PassFailTest\" label=\"The unit\"/>\n  </Group>\n"));
    const fs::path ini = folder.Write("station.ini", "[Socket1]\nFixture.Mode = slow\n[Socket2]\nFixture.Mode = fail\n");
    CTerminal terminal;
    CSpawnOptions options = terminal.AttachedWithOutput();
    options.env = {{"TERM", "xterm"}};
    const pid_t pid = folder.Start({"run", suite.string(), "--ini", ini.string(), "--units", "SN1,SN2"}, options);
    // While socket 1's unit takes its time, its line names the step.
    const bool running = terminal.Expect("socket 1 SN1  [1/2]  passing  Main/The unit");
    terminal.Expect("ztsuite: Failed: 2 units");
    const CRun run = folder.Finish(pid);
    const std::string screen = terminal.Screen();
    EXPECT_TRUE(running) << screen;
    EXPECT_TRUE(run.Exited(1)) << run.Describe() << screen;
    EXPECT_THAT(screen, HasSubstr("[socket 2 SN2] [2/2] FAIL  Main/The unit"));
    EXPECT_THAT(screen, Not(HasSubstr("[socket 1 SN1] [1/2] PASS")));
    EXPECT_THAT(screen, HasSubstr("socket 1 SN1  Passed  2 tests"));
    EXPECT_THAT(screen, HasSubstr("socket 2 SN2  Failed  2 tests"));
    EXPECT_THAT(screen, HasSubstr("Units (2):"));
}
