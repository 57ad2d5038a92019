// ztsuite at a bench: standard input and standard error on a terminal (a pseudo-terminal here), where
// an information popup waits for Enter and a question is answered by the operator.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

using namespace runner_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The operator's side of a pseudo-terminal.
class CTerminal {
public:
    CTerminal() {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
        m_Slave = ::ptsname(m_Master);
    }
    ~CTerminal() { ::close(m_Master); }
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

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
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(m_Master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    const std::string& Screen() const { return m_Screen; }

private:
    void Drain() {
        char buffer[512];
        for (ssize_t n; (n = ::read(m_Master, buffer, sizeof buffer)) > 0;)
            m_Screen.append(buffer, static_cast<std::size_t>(n));
    }

    int m_Master = -1;
    std::string m_Slave;
    std::string m_Screen;
    std::size_t m_Seen = 0;
};

TEST(RunTerminal, TheOperatorConfirmsInformationAndAnswersQuestions) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite(
        "suite.xml",
        Suite("  <Variables><Local name=\"answer\" type=\"LONG\" value=\"7\"/></Variables>\n"
              "  <InitGroup/>\n"
              "  <Group name=\"Bench\">\n"
              "    <InfoPopup text=\"Connect the probe\"/>\n"
              "    <BooleanPopup variable=\"answer\" text=\"Is the probe connected?\"/>\n"
              "    <Function name=\"Values\" type=\"PassFailTest\">\n"
              "      <Parameter name=\"a\" type=\"BOOL\" passed=\"byVal\" value=\"answer\"/>\n"
              "      <Parameter name=\"b\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
              "      <Parameter name=\"c\" type=\"LONG\" passed=\"byVal\" value=\"0\"/>\n"
              "    </Function>\n"
              "  </Group>\n"));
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
        Suite("  <Variables><Local name=\"answer\" type=\"LONG\" value=\"7\"/></Variables>\n"
              "  <InitGroup/>\n"
              "  <Group name=\"Bench\">\n"
              "    <BooleanPopup variable=\"answer\" text=\"Is the probe connected?\"/>\n"
              "    <Function name=\"Pass\" type=\"PassFailTest\"/>\n"
              "  </Group>\n"
              // The exit group sees the variable as it was: nobody answered.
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
