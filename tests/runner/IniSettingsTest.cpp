// The engine's own INI settings as people write them, with blanks around the key and the value; what
// cannot be read is refused with its file and line, or on the command line.
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

using namespace runner_test;
using ::testing::HasSubstr;

namespace {

// Runs the ztsuite program on small generated suites with an INI file beside them and judges the
// [Zentrak] settings by exit status, printed text and elapsed time. Each test takes a fresh
// folder, writes the suite and the INI file there, passes both paths on the command line and reads
// the finished run back. A suite whose only step hangs makes StepTimeout visible, and one of three
// short notes does so for BetweenTestWaitPeriod. The last two tests hold the two answers to
// unreadable text apart: a refusal with status 2, or a notice and a run with the default.
std::string HangingSuite() {
    return Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n"
                 "    <Function name=\"Hang\" type=\"PassFailTest\"/>\n  </Group>\n");
}

// The value must arrive as 0.2 whatever blanks surround it. The proof is the timeout message,
// which repeats the number, so a setting that was missed or read otherwise cannot pass.
TEST(IniSettings, AreFoundWithBlanksAroundKeyAndValue) {
    struct Case {
        const char* what;
        std::string ini;
        std::string included; // written as timeout.ini, whose path stands for TIMEOUT, when not empty
    } cases[] = {
        {"blanks around = ", "[Zentrak]\nStepTimeout = 0.2\n", ""},
        {"blanks and tabs everywhere", "[ Zentrak ]\n\tStepTimeout\t=  0.2 \n", ""},
        {"in an included file", "[Include]\nfile=TIMEOUT\n", "[Zentrak]\nStepTimeout = 0.2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite("suite.xml", HangingSuite());
        // A copy, because the include path differs with each folder and the table row is const.
        std::string ini = c.ini;
        if (!c.included.empty())
            ini.replace(ini.find("TIMEOUT"), 7, folder.Write("timeout.ini", c.included).string());
        // Written after the included file, since its text holds that file's path. A row that fills
        // the included field must contain the word TIMEOUT: without it find gives npos and replace
        // throws.
        const fs::path file = folder.Write("settings.ini", ini);
        const CRun run = folder.Run({"run", suite.string(), "--ini", file.string()});
        // Status 1 is a run that took place and had an aborted step; a refused setting would give
        // 2.
        EXPECT_TRUE(run.Exited(1)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr("Test function Hang timed out after 0.2 s")) << run.Describe();
    }
}

TEST(IniSettings, TheWaitBetweenTestsIsReadWithBlanksAroundIt) {
    CRunnerFolder folder;
    // The wait also follows the last note, so three tests make three waits: 3 x 300 ms = 0.9 s.
    // Only a lower bound is checked, as a busy machine can only make the run longer.
    const fs::path suite = folder.WriteSuite(
        "suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" + Note(1, "a") + Note(2, "b") + Note(3, "c") +
                           "  </Group>\n"));
    const fs::path ini = folder.Write("settings.ini", "[Zentrak]\nBetweenTestWaitPeriod = 300\n");
    const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string()});
    EXPECT_TRUE(run.Exited(0)) << run.Describe();
    // Three waits of 300 ms: a run that passed the setting over takes a small part of that.
    EXPECT_GE(run.seconds, 0.9) << run.Describe();
}

TEST(IniSettings, WhatCannotBeReadIsRefusedWithWhereItWasWritten) {
    CRunnerFolder folder;
    const fs::path suite = folder.WriteSuite("suite.xml", HangingSuite());
    const fs::path ini = folder.Write("settings.ini", "; the bench\n[Zentrak]\nStepTimeout = soon\n");
    const CRun fromIni = folder.Run({"run", suite.string(), "--ini", ini.string()});
    EXPECT_TRUE(fromIni.Exited(2)) << fromIni.Describe();
    EXPECT_THAT(fromIni.err, HasSubstr(ini.string() + ":3: the setting Zentrak.StepTimeout needs a number of seconds"));

    // This value is readable; it is refused only because --in-process leaves no worker process
    // that could be ended at the timeout.
    const fs::path good = folder.Write("good.ini", "[Zentrak]\nStepTimeout = 5\n");
    const CRun inProcess = folder.Run({"run", suite.string(), "--ini", good.string(), "--in-process"});
    EXPECT_TRUE(inProcess.Exited(2)) << inProcess.Describe();
    EXPECT_THAT(inProcess.err, HasSubstr(good.string() + ":2: the setting Zentrak.StepTimeout needs the worker process"));

    // The command line refuses what it cannot read, as --wait does.
    for (const char* value : {"1e3", "abc", "4294967297"}) {
        SCOPED_TRACE(value);
        // 4294967297 is 2^32 + 1: cut to 32 bits it would turn into a plausible 1 ms, so it has to
        // be refused as firmly as text that is no number.
        const CRun arg = folder.Run({"run", suite.string(), "--arg", std::string("Zentrak.BetweenTestWaitPeriod=") + value});
        EXPECT_TRUE(arg.Exited(2)) << arg.Describe();
        EXPECT_THAT(arg.err, HasSubstr("option --arg Zentrak.BetweenTestWaitPeriod"));
        EXPECT_THAT(arg.err, HasSubstr(value));
    }
}

TEST(IniSettings, WhatAnIniFileCannotReadIsNamedWhereItStandsAndPassedOver) {
    // The same three values that --arg refuses; from an INI file they cost the run nothing but the
    // setting.
    for (const char* value : {"1e3", "abc", "4294967297"}) {
        SCOPED_TRACE(value);
        CRunnerFolder folder;
        const fs::path suite = folder.WriteSuite(
            "suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"Main\">\n" + Note(1, "a") + "  </Group>\n"));
        const fs::path ini = folder.Write("settings.ini", std::string("[Zentrak]\nBetweenTestWaitPeriod = ") + value + "\n");
        const std::string notice = ini.string() + ":2: '" + value +
                                   "' is no whole number of milliseconds for Zentrak.BetweenTestWaitPeriod and is "
                                   "read as 0 ms, the default";
        const CRun run = folder.Run({"run", suite.string(), "--ini", ini.string()});
        EXPECT_TRUE(run.Exited(0)) << run.Describe();
        EXPECT_THAT(run.out, HasSubstr(notice + "\n"));
        const auto runs = folder.RunFolders();
        // An assertion and not an expectation, because runs[0] is read next.
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_THAT(ReadText(runs[0] / "summary.txt"), HasSubstr(notice));
        EXPECT_THAT(ReadText(runs[0] / "report.xml"), HasSubstr(notice));

        const CRun check = folder.Run({"check", suite.string(), "--ini", ini.string()});
        EXPECT_TRUE(check.Exited(0)) << check.Describe();
        EXPECT_THAT(check.out, HasSubstr(ini.string() + ":2: warning: '" + value + "' is no whole number"));
        // With --strict the warning that check just printed with status 0 becomes status 2.
        EXPECT_TRUE(folder.Run({"check", suite.string(), "--ini", ini.string(), "--strict"}).Exited(2));
    }
}

} // namespace
