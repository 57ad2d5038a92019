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
        // Anything but a yes or a no asks again.
        {"maybe\nno\n", "Values(0x0,0x0,0x0)"},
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
    EXPECT_THAT(run.out, HasSubstr("ztsuite: cancelled"));
    EXPECT_THAT(terminal.Screen(), HasSubstr("was cancelled"));
    EXPECT_THAT(terminal.Screen(), ::testing::Not(HasSubstr("not a terminal")));
}

} // namespace
