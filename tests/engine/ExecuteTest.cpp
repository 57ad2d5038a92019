// Group and function execution, through whole runs: test logs, counts up the tree, the host
// notification, the engine's own did-not-succeed report, the wait, loops and cancel requests.
#include "EngineTestSupport.h"

#include <chrono>

using namespace engine_test;

namespace {

// Counts matches that do not overlap: after a hit the search resumes what.size() characters
// further on, so "aa" is found twice in "aaaa", not three times. The text searched for must not be
// empty, because the position would then stop advancing and the loop would not end.
std::size_t Occurrences(const std::wstring& text, const std::wstring& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The five counters of a node as one value, so that a test can compare them in a single EXPECT_EQ.
// Expected values are written by position: {2, 1, 0, 1, 0} means two runs, one passed and one
// failed. The fields share one type, so reordering them would silently change what those literals
// mean.
struct CCounts {
    std::uint32_t run, pass, warning, fail, abort;
    friend bool operator==(const CCounts&, const CCounts&) = default;
};
// The initialisers are positional too and have to stay in the field order of CCounts.
CCounts CountsOf(const CNodeInfo* node) {
    return {node->RunCount(), node->PassCount(), node->WarningCount(), node->FailCount(), node->AbortCount()};
}
// GoogleTest finds this operator by argument-dependent lookup and prints both sides of a failed
// comparison with it; without it a mismatch would show as raw bytes.
std::ostream& operator<<(std::ostream& out, const CCounts& c) {
    return out << "run " << c.run << " pass " << c.pass << " warning " << c.warning << " fail " << c.fail
               << " abort " << c.abort;
}

} // namespace

TEST_F(EngineTest, EachCallHasItsTestLogCountsUpTheTreeAndNotifiesTheHost) {
    CNodeInfo* root = AddRoot();
    CGroupNodeInfo* group = AddGroup(1, L"G");
    CFunctionNodeInfo* pass = AddFunction(2, L"Pass", {{L"label", L"first check"}});
    CFunctionNodeInfo* fail = AddFunction(2, L"Fail");
    // Depth 1 again, so this function hangs beside G under the root and not inside G. Its warning
    // must therefore show in the root's counts and stay out of the group's.
    CFunctionNodeInfo* warn = AddFunction(1, L"Warn");
    CheckAll();
    m_Engine->SuiteContainsTest(true);
    Run();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"Pass", "Fail", "Warn"}));
    // A test log is named by the label attribute where there is one and by the function's name
    // otherwise, which is why the first entry differs from the recorded call "Pass".
    EXPECT_EQ(RecordNames(), (std::vector<std::string>{"first check", "Fail", "Warn"}));
    EXPECT_EQ(CountsOf(pass), (CCounts{1, 1, 0, 0, 0}));
    EXPECT_EQ(CountsOf(fail), (CCounts{1, 0, 0, 1, 0}));
    EXPECT_EQ(CountsOf(warn), (CCounts{1, 0, 1, 0, 0}));
    // An ancestor sums the functions below it. G holds Pass and Fail, so it has 2 runs, 1 pass and
    // 1 failure; the root adds Warn and reaches 3 runs with one of each result.
    EXPECT_EQ(CountsOf(group), (CCounts{2, 1, 0, 1, 0}));
    EXPECT_EQ(CountsOf(root), (CCounts{3, 1, 1, 1, 0}));

    // ASSERT and not EXPECT, because the loop below indexes the first three messages.
    ASSERT_EQ(m_Messages.size(), 3u);
    const CNodeInfo* notified[] = {pass, fail, warn};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_Messages[i].message, 0x8018u);
        EXPECT_EQ(m_Messages[i].wParam, 0u);
        // The message carries the node's address as a number, so the host can tell which function
        // finished. The messages come in call order.
        EXPECT_EQ(m_Messages[i].lParam, reinterpret_cast<std::uintptr_t>(notified[i]));
    }
    // The executing mark has to be gone from the containers as well as from the functions once the
    // run returns.
    const CNodeInfo* ran[] = {root, group, pass, fail, warn};
    for (const CNodeInfo* node : ran)
        EXPECT_FALSE(node->IsExecuting());
}

TEST_F(EngineTest, ReturnedFailureReachesTheTestLogTheCountsAndTheResult) {
    // The function writes nothing: only its return value says it failed.
    AddRoot();
    CFunctionNodeInfo* fail = AddFunction(1, L"Fail");
    CheckAll();
    m_Engine->SuiteContainsTest(true);
    Run();

    const auto record = FindRecord("Fail");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->actual);
    // Masked with TS_FAILED, so the check looks at the failure bit and tolerates other bits in the
    // status.
    EXPECT_EQ(record->status & TS_FAILED, TS_FAILED);
    // The engine's own report is what counts as the failure here, and it must be counted once, not
    // once for the text and again for the return value.
    EXPECT_EQ(record->failures, 1u);
    EXPECT_NE(record->messages.find("Function Fail did not succeed.  Return value = 0x80000000\r\n"),
              std::string::npos);
    EXPECT_EQ(fail->FailCount(), 1u);
    EXPECT_EQ(m_Log->m_Failed, 1u);
    EXPECT_FALSE(m_Log->SuitePassed());
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Failed!");
    EXPECT_NE(ReadText(m_Log->SummaryPath()).find("Failed: 1\n"), std::string::npos);
    EXPECT_NE(ReadText(m_Log->ReportPath()).find("Fail"), std::string::npos);
}

// Each case runs a single function in a fresh tree. Fail and Abort give no reason of their own, so
// the engine adds one line with the return value; a function that logged its own failure, or one
// that warned or passed, gets no such line.
TEST_F(EngineTest, EngineReportsForAFunctionThatDidNotReportForItself) {
    struct {
        const char* function;
        const wchar_t* paneText; // null: no engine report
        std::uint32_t failures, aborts;
    } cases[] = {
        {"Fail", L"Function Fail did not succeed.  Return value = 0x80000000\r\n", 1, 0},
        {"Abort", L"Function Abort did not succeed.  Return value = 0x40000000\r\n", 0, 1},
        {"FailLogged", nullptr, 1, 0}, // its own failure, and no extra text
        {"Warn", nullptr, 0, 0},
        {"Pass", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        m_Engine->ClearTree();
        // The pane is emptied along with the tree because the occurrence count below covers the
        // whole pane; a line left from the previous case would make it 2 instead of 1.
        m_Output->Clear();
        AddRoot();
        AddFunction(1, Utf8ToUtf16(c.function));
        CheckAll();
        Run();
        const std::wstring pane = PaneText();
        EXPECT_EQ(Occurrences(pane, L"did not succeed"), c.paneText ? 1u : 0u);
        if (c.paneText) {
            EXPECT_TRUE(IsBoldRed(FormatOf(c.paneText)));
        }
        const auto record = FindRecord(c.function);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->failures, c.failures);
        EXPECT_EQ(record->aborts, c.aborts);
        // The test log must agree with the pane: the same line once, or not at all.
        EXPECT_EQ(Occurrences(Utf8ToUtf16(record->messages), L"did not succeed"), c.paneText ? 1u : 0u);
    }
}

TEST_F(EngineTest, WithATULogTheEngineReportsThroughIt) {
    CRecordingTULog tuLog;
    // The log is installed by a function in the init stage of the run, not here. It is handed over
    // by reference, so tuLog has to outlive Run().
    InstallTULogAtInit(tuLog);
    AddRoot();
    AddFunction(1, L"Fail");
    AddFunction(1, L"Abort");
    AddFunction(1, L"FailLogged");
    CheckAll();
    Run();

    // Three functions give three writes, in call order. The first two are the engine's line for a
    // function that was silent about its failure; the third, for FailLogged, is not a "did not
    // succeed" line.
    ASSERT_EQ(tuLog.m_Writes.size(), 3u);
    EXPECT_EQ(tuLog.m_Writes[0].status, TS_FAILED);
    EXPECT_EQ(tuLog.m_Writes[0].text, "Function Fail did not succeed.  Return value = 0x80000000\r\n");
    EXPECT_EQ(tuLog.m_Writes[1].status, TS_ABORTED);
    EXPECT_EQ(tuLog.m_Writes[1].text, "Function Abort did not succeed.  Return value = 0x40000000\r\n");
    EXPECT_EQ(tuLog.m_Writes[2].status, TS_FAILED);
    EXPECT_EQ(tuLog.m_Writes[2].text, "Function did not complete.");
    for (const auto& write : tuLog.m_Writes)
        EXPECT_FALSE(write.formatted);
    // The installing call is itself a function call, but it began before the log was in place, so
    // the count is 3 and not 4.
    EXPECT_EQ(tuLog.m_InitTests, 3) << "one per call after the log was installed";
    // With a TU log in place the text goes there instead of to the pane, so it is not shown twice
    // by the engine.
    EXPECT_EQ(PaneText().find(L"did not succeed"), std::wstring::npos);
    // The returned status still reaches each test log and the counts.
    const auto fail = FindRecord("Fail");
    ASSERT_TRUE(fail);
    EXPECT_EQ(fail->status & TS_FAILED, TS_FAILED);
}

TEST_F(EngineTest, FalseConditionSkipsTheFunctionEntirely) {
    CNodeInfo* root = AddRoot();
    CFunctionNodeInfo* skipped = AddFunction(1, L"Fail", {}, {}, FalseCondition());
    CheckAll();
    Run();

    EXPECT_TRUE(Calls().empty());
    // No test log: the run log holds only the note for the reports that the step was skipped.
    const std::vector<CTestLogRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "Fail");
    EXPECT_EQ(records[0].skipReason, "Not run: its condition is false");
    // The skip note is an entry in the run log but not a test, so the suite's test count stays at
    // 0 and the suite can still pass.
    EXPECT_EQ(m_Log->TestCount(), 0);
    EXPECT_TRUE(m_Log->SuitePassed());
    EXPECT_EQ(CountsOf(skipped), (CCounts{0, 0, 0, 0, 0}));
    EXPECT_EQ(CountsOf(root), (CCounts{0, 0, 0, 0, 0}));
    EXPECT_TRUE(skipped->GetOutputLocs().empty());
    EXPECT_TRUE(m_Messages.empty());
    // The banner line is written all the same, in the banner colour, after the line naming the library.
    const std::wstring pane = PaneText();
    // With a start position of 0, rfind can match at the very beginning of the text and nowhere
    // else, which makes this a prefix test.
    ASSERT_EQ(pane.rfind(L"Test library: /", 0), 0u) << std::string(pane.begin(), pane.end());
    // The banner starts right after the library line, so its offset is the position of the first
    // line end plus 2 for the "\r\n" itself.
    const std::size_t banner = pane.find(L"\r\n") + 2;
    ASSERT_LT(banner, pane.size());
    EXPECT_EQ(pane[banner], L'\n');
    // A COLORREF is laid out as 0x00BBGGRR, so this is red 127, green 0 and blue 127.
    EXPECT_EQ(m_Pane->GetCharFormatAt(static_cast<std::int32_t>(banner)).crTextColor, 0x7F007Fu);
}

TEST_F(EngineTest, ActionFunctionCountsOnItsOwnNodeOnly) {
    CNodeInfo* root = AddRoot();
    CGroupNodeInfo* group = AddGroup(1, L"G");
    // The type attribute makes this a step and not a test. It still runs and records its failure
    // on its own node, but nothing is added to the group or the root, and its record is not marked
    // as an actual test.
    CFunctionNodeInfo* action = AddFunction(2, L"Fail", {{L"type", L"Action"}});
    CheckAll();
    Run();

    EXPECT_EQ(CountsOf(action), (CCounts{1, 0, 0, 1, 0}));
    EXPECT_EQ(CountsOf(group), (CCounts{0, 0, 0, 0, 0}));
    EXPECT_EQ(CountsOf(root), (CCounts{0, 0, 0, 0, 0}));
    const auto record = FindRecord("Fail");
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->actual);
}

// Two calls with a wait of 400 ms after each give at least 800 ms in a normal run. The second
// round repeats the same tree as a validation run, which must finish sooner.
TEST_F(EngineTest, WaitFollowsEachCallExceptInAValidationRun) {
    using Clock = std::chrono::steady_clock;
    for (std::uint8_t validation : {0, 1}) {
        SCOPED_TRACE(int(validation));
        m_Engine->ClearTree();
        CAppState::m_sTheApp->m_Validation = validation;
        AddRoot();
        AddFunction(1, L"Pass");
        AddFunction(1, L"Pass");
        CheckAll();
        // Set again in each round, since a run leaves the period at 0. Setting it once before the
        // loop would let the validation round pass without proving anything.
        m_Engine->BetweenTestWaitPeriod(400);
        const auto start = Clock::now();
        Run();
        const auto elapsed = Clock::now() - start;
        if (validation == 0)
            EXPECT_GE(elapsed, std::chrono::milliseconds(800));
        else
            EXPECT_LT(elapsed, std::chrono::milliseconds(800));
        EXPECT_EQ(m_Engine->BetweenTestWaitPeriod(), 0u) << "the exit stage leaves the wait at 0";
    }
}

// The upper bound is exclusive: from 0 to 3 gives passes 0, 1 and 2, and the iterator ends at 3.
// The start value is written before the range or the terminate condition is looked at, so a loop
// that makes no pass still leaves its from value, such as 5 for "5 to 2". Pass stands after the
// group in each case and shows that the walk carries on behind it.
TEST_F(EngineTest, GroupLoopsRunTheirChildrenOncePerPassAndTheWalkGoesOnAfterThem) {
    struct {
        const char* what;
        Attributes attributes;
        // A factory and not a finished tree, so a condition is built just for the case that uses
        // it. Null means the group has no terminate condition.
        CBoolTree* (*terminate)();
        ERunType runType;
        std::vector<std::string> calls; // "PassArg(i)" per pass, then the function after the group
        std::uint64_t iteratorAfter;
    } cases[] = {
        {"0 to 3",
         {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}},
         nullptr,
         eNormalRun,
         {"PassArg(0)", "PassArg(1)", "PassArg(2)", "Pass"},
         3},
        {"no iteration attributes", {}, nullptr, eNormalRun, {"PassArg(100)", "Pass"}, 100},
        {"range already exhausted",
         {{L"from", L"5"}, {L"to", L"2"}, {L"iterator", L"i"}},
         nullptr,
         eNormalRun,
         {"Pass"},
         5},
        {"loop-terminate true at the start",
         {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}},
         &TrueCondition,
         eNormalRun,
         {"Pass"},
         0},
        // In a debug run the group runs once; its (broken) terminate condition is never evaluated.
        {"debug run",
         {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}},
         [] { return Comparison(L"1", L"bogus", L"1"); },
         eDebugRun,
         {"PassArg(0)", "Pass"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Engine->ClearTree();
        // 100 lies outside the ranges in the table, so seeing it in a call or at the end means
        // that the loop never wrote the variable.
        AddLong(L"i", L"100");
        AddRoot();
        CGroupNodeInfo* group = AddGroup(1, L"G", c.attributes);
        if (c.terminate)
            group->SetLoopTerminate(c.terminate());
        // The argument is the iterator itself, passed by value, so each recorded call shows the
        // counter as it stood in that pass.
        AddFunction(2, L"PassArg", {}, {LongByValue(L"i")});
        AddFunction(1, L"Pass");
        CheckAll();
        // The recorder keeps its calls between cases unless it is reset, and the comparison below
        // expects this case's calls alone.
        ResetRecorder();
        Run(c.runType);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(CVariableList::GetVariable(L"i").GetRawValue(), c.iteratorAfter);
        EXPECT_FALSE(group->IsExecuting());
    }
}

TEST_F(EngineTest, GroupWithNothingCheckedMakesOnePassAndStillEntersChildGroups) {
    AddLong(L"i", L"100");
    AddLong(L"j", L"100");
    AddRoot();
    CGroupNodeInfo* outer = AddGroup(1, L"Outer", {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}});
    CFunctionNodeInfo* skipped = AddFunction(2, L"Fail");
    AddGroup(2, L"Inner", {{L"from", L"5"}, {L"to", L"9"}, {L"iterator", L"j"}});
    CFunctionNodeInfo* innerSkipped = AddFunction(3, L"Abort");
    AddFunction(1, L"Pass");
    CheckAll();
    // Has to come after CheckAll(), which would tick the boxes again. Unchecking the group also
    // reaches its descendants, as the count of 0 on the next line confirms.
    Uncheck(outer);
    EXPECT_EQ(outer->GetCheckedDescendents(), 0u);

    Run();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Pass"}));
    EXPECT_EQ(CVariableList::GetVariable(L"i").GetRawValue(), 0u)
        << "one pass: the outer counter never stepped";
    // j moved from 100 to its from value of 5, so the inner loop was started although neither of
    // its ancestors' functions ran; like the outer one it did not step.
    EXPECT_EQ(CVariableList::GetVariable(L"j").GetRawValue(), 5u) << "the inner group was entered";
    EXPECT_EQ(skipped->RunCount(), 0u);
    EXPECT_EQ(innerSkipped->RunCount(), 0u);
}

TEST_F(EngineTest, UncheckedChildIsSkippedInsideALoop) {
    AddLong(L"i", L"0");
    AddRoot();
    AddGroup(1, L"G", {{L"from", L"0"}, {L"to", L"2"}, {L"iterator", L"i"}});
    AddFunction(2, L"PassArg", {}, {LongByValue(L"i")});
    // A failing function makes a good witness: had it run, its name would appear in the calls
    // after each PassArg.
    CFunctionNodeInfo* unchecked = AddFunction(2, L"Fail");
    CheckAll();
    Uncheck(unchecked);
    Run();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PassArg(0)", "PassArg(1)"}));
}

// The inner counter starts afresh at 10 in each outer pass. The PassArg(i) call sits behind the
// inner group at depth 2, so it comes once per outer pass, after the inner passes.
TEST_F(EngineTest, NestedLoopsRunEveryInnerPassForEveryOuterPass) {
    AddLong(L"i", L"0");
    AddLong(L"j", L"0");
    AddRoot();
    CGroupNodeInfo* outer = AddGroup(1, L"Outer", {{L"from", L"0"}, {L"to", L"2"}, {L"iterator", L"i"}});
    AddGroup(2, L"Inner", {{L"from", L"10"}, {L"to", L"12"}, {L"iterator", L"j"}});
    CFunctionNodeInfo* innermost = AddFunction(3, L"PassArg", {}, {LongByValue(L"j")});
    AddFunction(2, L"PassArg", {}, {LongByValue(L"i")});
    CheckAll();
    Run();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PassArg(10)", "PassArg(11)", "PassArg(0)", "PassArg(10)",
                                                 "PassArg(11)", "PassArg(1)"}));
    // Two outer passes times two inner passes give 4. The outer group adds its own PassArg(i),
    // once per outer pass, which makes 4 + 2 = 6.
    EXPECT_EQ(innermost->PassCount(), 4u);
    EXPECT_EQ(outer->PassCount(), 6u);
}

// Groups that are the last child of their parent, at every depth, with and without a loop, and one
// skipped by its condition: each leaves the walk at its subtree's end, so the order is the document's.
TEST_F(EngineTest, GroupsThatAreLastChildrenAtEveryDepthKeepTheDocumentOrder) {
    AddLong(L"i", L"0");
    AddLong(L"j", L"0");
    AddRoot();
    AddGroup(1, L"Outer", {{L"from", L"0"}, {L"to", L"2"}, {L"iterator", L"i"}});
    AddFunction(2, L"PassArg", {}, {LongByValue(L"i")});
    AddGroup(2, L"A");
    AddGroup(3, L"B", {{L"from", L"20"}, {L"to", L"22"}, {L"iterator", L"j"}});
    AddGroup(4, L"C");
    AddFunction(5, L"PassArg", {}, {LongByValue(L"j")});
    AddGroup(5, L"Skipped", {}, FalseCondition());
    AddFunction(6, L"Fail");
    // From depth 6 straight back to depth 1. The walk has to leave Skipped, C, B, A and Outer at
    // this one point, with the loops in B and Outer each deciding there whether to go round again.
    AddGroup(1, L"Last");
    AddGroup(2, L"Deepest");
    AddFunction(3, L"Pass");
    CheckAll();
    Run();
    // For i = 0 the calls are PassArg(0), then 20 and 21 from B; the same follows for i = 1. Pass
    // comes once at the end, and the Fail inside the skipped group never appears.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PassArg(0)", "PassArg(20)", "PassArg(21)", "PassArg(1)",
                                                 "PassArg(20)", "PassArg(21)", "Pass"}));
}

TEST_F(EngineTest, ValidationRunWritesGroupLinesEvenForAGroupThatRunsNoPass) {
    CAppState::m_sTheApp->m_Validation = 1;
    // The lowest setting, to show that the group lines checked below do not depend on a higher
    // verbosity.
    CAppState::m_sTheApp->m_LogVerbosity = 0;
    AddRoot();
    CGroupNodeInfo* group = AddGroup(1, L"Loop \"x\"");
    group->SetLoopTerminate(TrueCondition()); // a validation run reads every condition as true
    AddFunction(2, L"Pass");
    CheckAll();
    Run();
    // The terminate condition reads as true before the first pass, so the body does not run, yet
    // the group is still entered and left.
    EXPECT_TRUE(Calls().empty());
    const std::wstring pane = PaneText();
    EXPECT_NE(pane.find(L"Checking Loop Termination: "), std::wstring::npos);
    // Quotes inside the name are written as they are, without escaping, and the line appears once.
    EXPECT_EQ(Occurrences(pane, L"Exiting group \"Loop \"x\"\"\n"), 1u);
    const CHARFORMAT2W exiting = FormatOf(L"Exiting group");
    // 700 is the Windows weight for bold; both the effect flag and the weight have to be set.
    EXPECT_TRUE((exiting.dwEffects & CFE_BOLD) != 0 && exiting.wWeight == 700);
}

TEST_F(EngineTest, GroupWithAFalseConditionIsSkippedWithItsSubtree) {
    AddLong(L"i", L"100");
    AddRoot();
    CGroupNodeInfo* group =
        AddGroup(1, L"G", {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}}, FalseCondition());
    AddGroup(2, L"Inner");
    AddFunction(3, L"Fail");
    AddFunction(2, L"Fail");
    AddFunction(1, L"Pass");
    CheckAll();
    Run();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Pass"}));
    EXPECT_EQ(CVariableList::GetVariable(L"i").GetRawValue(), 100u) << "the iteration never started";
    // Nothing was written for the skipped group, so there is no place in the output to jump to
    // from its node.
    EXPECT_TRUE(group->GetOutputLocs().empty());
}

// The request arrives while Block is running, in the first pass of both loops. Block is allowed to
// finish; the PassArg calls after it, the later passes and the Fail behind the group are dropped,
// while the exit function still runs.
TEST_F(EngineTest, CancelFromAnotherThreadInANestedGroupEndsBothLoops) {
    AddLong(L"i", L"0");
    AddLong(L"j", L"0");
    AddRoot();
    CGroupNodeInfo* outer = AddGroup(1, L"Outer", {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"i"}});
    AddGroup(2, L"Inner", {{L"from", L"0"}, {L"to", L"3"}, {L"iterator", L"j"}});
    AddFunction(3, L"Block");
    AddFunction(3, L"PassArg", {}, {LongByValue(L"j")});
    AddFunction(2, L"PassArg", {}, {LongByValue(L"i")});
    AddFunction(1, L"Fail"); // after the outer group: skipped by the cancel
    m_Engine->AddExitNode(MakeFunction(L"Pass"));
    CheckAll();
    m_Engine->SuiteContainsTest(true);

    RunCancellingInBlock();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"Block", "Pass"}));
    // Each loop still steps once before it tests the request at the end of the pass.
    EXPECT_EQ(CVariableList::GetVariable(L"i").GetRawValue(), 1u);
    EXPECT_EQ(CVariableList::GetVariable(L"j").GetRawValue(), 1u);
    const std::wstring pane = PaneText();
    // Two nested loops end on the same request, but the notice must be written a single time.
    EXPECT_EQ(Occurrences(pane, L"TEST SUITE ABORTED BY USER.\n\r\n"), 1u);
    EXPECT_TRUE(IsBoldRed(FormatOf(L"TEST SUITE ABORTED BY USER.")));
    // The text goes into the test log current at the time, whose test had finished and keeps its result;
    // the abort is the run's, in an entry of its own that names where the run stopped.
    const auto block = FindRecord("Block");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->aborts, 0u);
    EXPECT_NE(block->messages.find("TEST SUITE ABORTED BY USER.\n"), std::string::npos);
    const auto entry = FindRecordStarting("Test Suite Aborted by User");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->actual);
    EXPECT_EQ(entry->aborts, 1u);
    EXPECT_EQ(entry->name, "Test Suite Aborted by User (after Function \"Block\")");
    EXPECT_NE(PaneText().find(L"The run stopped after Function \"Block\"."), std::wstring::npos);
    EXPECT_FALSE(m_Log->SuitePassed());
    EXPECT_TRUE(CCallTree::m_DoCancel.load()) << "the request lasts until the next run";
    EXPECT_EQ(CAppState::GetReportNamePart(), " - Aborted");
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Aborted!");
    EXPECT_FALSE(outer->IsExecuting());
}

// When the request arrives there is nothing left to skip. The walk ends normally and drops the
// request, so no abort notice is written, but the result is still not a pass.
TEST_F(EngineTest, CancelDuringTheLastItemIsClearedByTheEndOfTheWalk) {
    AddRoot();
    AddFunction(1, L"Pass");
    AddFunction(1, L"Block");
    CheckAll();
    m_Engine->SuiteContainsTest(true);

    RunCancellingInBlock();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"Pass", "Block"}));
    EXPECT_FALSE(CCallTree::m_DoCancel.load());
    EXPECT_EQ(PaneText().find(L"ABORTED BY USER"), std::wstring::npos);
    // The wording comes from the suite log, which knows that the operator stopped the run.
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Failed!");
    EXPECT_EQ(CAppState::GetReportNamePart(), " - Failed");
}

TEST_F(EngineTest, UserAbortWithATULogGoesThroughIt) {
    CRecordingTULog tuLog;
    InstallTULogAtInit(tuLog);
    AddRoot();
    AddFunction(1, L"Block");
    AddFunction(1, L"Pass");
    CheckAll();

    RunCancellingInBlock();

    // The installing function runs in the init stage and is recorded like the others. Pass, which
    // follows Block, is never reached.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"InstallTULog", "Block"}));
    ASSERT_EQ(tuLog.m_Writes.size(), 1u);
    EXPECT_EQ(tuLog.m_Writes[0].status, TS_ABORTED);
    EXPECT_EQ(tuLog.m_Writes[0].text, "TEST SUITE ABORTED BY USER.\n");
    EXPECT_EQ(PaneText().find(L"ABORTED BY USER"), std::wstring::npos);
}

// NoResult returns 0, which the engine does not accept as a result. That ends the main sequence,
// so Pass is not called, but the exit function still is.
TEST_F(EngineTest, UnexpectedReturnCodeClosesTheLogAndEndsTheMainSequence) {
    AddRoot();
    AddFunction(1, L"NoResult");
    AddFunction(1, L"Pass");
    m_Engine->AddExitNode(MakeFunction(L"Warn"));
    CheckAll();
    Run();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"NoResult", "Warn"}));
    const std::wstring message = L"Unexpected return code: 0x00000000";
    const CHARFORMAT2W format = FormatOf(message);
    // Engine errors are set in italics as well as in bold red.
    EXPECT_TRUE(IsBoldRed(format) && IsItalic(format));
    // The function's log keeps its own result (no result); the error is the run's, in an entry of its own
    // that names the node at fault.
    const auto record = FindRecord("NoResult");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->aborts, 0u);
    EXPECT_EQ(record->messages.find("Unexpected return code"), std::string::npos);
    // The name says "at", since this node caused the stop; a cancel says "after", since its node
    // had finished.
    const auto entry = FindRecord("Unexpected Failure in Test Suite Execution (at Function \"NoResult\")");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->aborts, 1u);
    EXPECT_NE(entry->messages.find("Unexpected return code: 0x00000000"), std::string::npos);
    EXPECT_FALSE(m_Log->SuitePassed());
}
