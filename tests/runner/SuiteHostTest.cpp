// The runner's host inside one process, as a tool or a fuzzer uses it: one host after another, each
// registering its windows with the library.
#include "RunnerTestSupport.h"

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "runner/RunnerOptions.h"
#include "runner/SuiteHost.h"

#include <cstdio>

using namespace runner_test;

namespace {

std::string ListInProcess(const fs::path& suite) {
    CRunnerOptions options;
    options.command = ERunnerCommand::List;
    options.suite = suite.string();
    options.color = EColorMode::Never;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int status = -1;
    {
        CSuiteHost host(options, out, err);
        status = host.List();
    }
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(status, 0) << text;
    return text;
}

TEST(SuiteHost, AHostAfterAnotherInTheSameProcessUsesLiveWindows) {
    CRunnerFolder folder;
    const fs::path first = folder.WriteSuite(
        "first.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"One\"><Function name=\"A\" type=\"Action\"/></Group>\n"));
    const fs::path second = folder.WriteSuite(
        "second.xml", Suite("  <Variables/>\n  <InitGroup/>\n  <Group name=\"Two\"><Function name=\"B\" type=\"Action\"/></Group>\n"));

    const std::string one = ListInProcess(first);
    // The first host is gone; what the library registered must still be there, and empty of its suite.
    ASSERT_TRUE(CMainWinState::IsRegistered());
    CMainWinState::GetOutput().AppendLine(L"still a live pane", nullptr);
    const std::string two = ListInProcess(second);
    EXPECT_EQ(one, "[x] Root         TestSuite \"Runner suite\"\n"
                   "  [x] Group        One\n"
                   "    [x] Function     One/A\n");
    EXPECT_EQ(two, "[x] Root         TestSuite \"Runner suite\"\n"
                   "  [x] Group        Two\n"
                   "    [x] Function     Two/B\n");
    EXPECT_EQ(ListInProcess(first), one);
}

} // namespace
