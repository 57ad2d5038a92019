// The node base: attributes, condition, result counting, summary, diagnostic texts, copying and the
// output locations shared with the output pane's thread.
#include "nodes/NodeInfo.h"

#include "NodesTestSupport.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "platform/RichText.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "ztsuite/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using Attributes = CNodeInfo::AttributeMap;

// Exercises CNodeInfo on small nodes built inside each test, from plain attribute lookup up to use
// from two threads. The fixtures derive from NodesTest, whose SetUp selects a normal run without
// validation and whose TearDown restores the process state, so a test may change CAppState freely.
// The counting fixture sends statuses and messages through a real test log into IncrementRunCount.
// The output fixture registers a pane with CMainWinState, because AddOutputLoc and GotoOutput take
// no pane as an argument. There, the order of adding a location and writing text decides which
// position a node remembers.
class NodeInfoTest : public NodesTest {};

// Republishes GetConditionString as public so that a test can call it on the node; the inherited
// constructors let it be built like a plain CNodeInfo.
struct ExposedNode : CNodeInfo {
    using CNodeInfo::CNodeInfo;
    using CNodeInfo::GetConditionString;
};

TEST_F(NodeInfoTest, AttributesAreExactAndConfirmNeedsEveryPair) {
    const CNodeInfo node({{L"name", L"Main"}, {L"type", L"Action"}, {L"empty", L""}}, nullptr, L"Function");
    EXPECT_EQ(node.GetType(), L"Function");
    EXPECT_EQ(node.GetAttribute(L"name"), L"Main");
    EXPECT_EQ(node.GetAttribute(L"Name"), L"");  // keys are case-sensitive
    EXPECT_EQ(node.GetAttribute(L"label"), L""); // absent
    EXPECT_TRUE(node.Confirm(L"label", L""));    // absent reads as empty
    EXPECT_TRUE(node.Confirm(L"empty", L""));
    EXPECT_FALSE(node.Confirm(L"type", L"action"));
    // Confirm joins its pairs with "and". The next two lines fail on the second pair alone and on
    // the first pair alone, so neither position can be ignored.
    EXPECT_TRUE(node.Confirm(L"name", L"Main", L"type", L"Action"));
    EXPECT_FALSE(node.Confirm(L"name", L"Main", L"type", L"PassFailTest"));
    EXPECT_FALSE(node.Confirm(L"name", L"Other", L"type", L"Action"));
    EXPECT_TRUE(node.Confirm(L"name", L"Main", L"type", L"Action", L"label", L""));
    EXPECT_FALSE(node.Confirm(L"name", L"Main", L"type", L"Action", L"label", L"x"));
}

// Built from interned names in any order, a node is the one the map would have made: the map's
// order, the later of two values of one name, the same known attributes and diagnostic text.
TEST_F(NodeInfoTest, AttributeListMakesTheNodeTheMapMakes) {
    const auto name = [](const CString& text) { return CNodeInfo::InternName(text); };
    EXPECT_EQ(name(L"value"), name(CString(L"val") + L"ue")); // one copy per name
    // The names are out of order and "passed" comes twice. The node must end with name, passed,
    // type, value, and "byVal" must replace the earlier "x".
    CNodeInfo::AttributeList list = {{name(L"value"), L"7"},    {name(L"type"), L"LONG"},
                                      {name(L"passed"), L"x"},  {name(L"name"), L"a"},
                                      {name(L"passed"), L"byVal"}};
    // The CInterned tag picks the constructor that takes already interned names. The list is moved
    // in, so it must not be read afterwards.
    CNodeInfo fromList(CNodeInfo::CInterned(), std::move(list), nullptr, L"Parameter");
    CNodeInfo fromMap({{L"value", L"7"}, {L"type", L"LONG"}, {L"passed", L"byVal"}, {L"name", L"a"}}, nullptr,
                      L"Parameter");
    EXPECT_EQ(fromList.GetAttributes(), fromMap.GetAttributes());
    EXPECT_EQ(fromList.GetType(), L"Parameter");
    // Label is in neither node, so the loop also compares how an absent known attribute reads.
    for (auto known : {CNodeInfo::EKnown::Type, CNodeInfo::EKnown::Value, CNodeInfo::EKnown::Passed,
                       CNodeInfo::EKnown::Name, CNodeInfo::EKnown::Label})
        EXPECT_EQ(fromList.Known(known), fromMap.Known(known));
    EXPECT_EQ(fromList.Known(CNodeInfo::EKnown::Passed), L"byVal");
    wchar_t* listText = nullptr;
    wchar_t* mapText = nullptr;
    // Both texts are compared only after the second call, so the text of one node must survive a
    // request to another.
    fromList.GetDiagnosticString(&listText, true);
    fromMap.GetDiagnosticString(&mapText, true);
    ASSERT_NE(listText, nullptr);
    ASSERT_NE(mapText, nullptr);
    EXPECT_STREQ(listText, mapText);

    const CNodeInfo empty(CNodeInfo::CInterned(), {}, nullptr, L"Group");
    EXPECT_TRUE(empty.GetAttributes().empty());
    EXPECT_EQ(empty.Known(CNodeInfo::EKnown::Name), L"");
}

TEST_F(NodeInfoTest, ConditionIsTrueWithoutOneOrInADebugRunWithoutEvaluating) {
    ExposedNode node({}, nullptr, L"Function");
    EXPECT_TRUE(node.Condition());
    EXPECT_EQ(node.GetConditionString(), L"");

    // Condition(false) compares the literals "1" and "0" for equality. The node takes over the
    // tree, so the test keeps no pointer to it and never deletes it.
    node.AddCondition(Condition(false));
    EXPECT_FALSE(node.Condition());
    EXPECT_EQ(node.GetConditionString(), L"Has Condition");
    node.AddCondition(Condition(true)); // the false one is deleted (the leak checker would see it)
    EXPECT_TRUE(node.Condition());

    // Adding the tree does not evaluate it; the division by zero surfaces only when Condition()
    // runs.
    node.AddCondition(FailingCondition());
    EXPECT_THROW(node.Condition(), CZTParseTreeException);
    // The same failing condition stays in place, so a true result can come only from skipping the
    // evaluation.
    CAppState::m_sTheApp->m_RunType = eDebugRun;
    EXPECT_TRUE(node.Condition()); // would throw if it were evaluated

    node.AddCondition(nullptr);
    EXPECT_FALSE(node.HasCondition());
}

TEST_F(NodeInfoTest, CheckCounts) {
    CNodeInfo group({}, nullptr, L"Group");
    // With 2 of 3 checked, AllChildrenChecked already holds, one short of the total, while
    // AllChecked needs all 3.
    group.SetTotalDescendents(3);
    group.SetCheckedDescendents(2);
    EXPECT_TRUE(group.AllChildrenChecked());
    EXPECT_FALSE(group.AllChecked());
    group.AddChecks(1);
    EXPECT_TRUE(group.AllChecked());
    // AddChecks takes a signed change: 2 + 1 gave 3, and 3 - 3 brings the count back to exactly 0.
    group.AddChecks(-3);
    EXPECT_TRUE(group.NoneChecked());
    EXPECT_EQ(group.GetCheckedDescendents(), 0u);
    group.SetAllChecks();
    EXPECT_EQ(group.GetCheckedDescendents(), 3u);
    group.ClearAllChecks();
    EXPECT_EQ(group.GetCheckedDescendents(), 0u);
}

class NodeCountingTest : public NodesTest {
protected:
    // A fresh test log with the status joined and the given messages counted.
    CTestLog& Log(TEST_STATUS status, TEST_STATUS message = 0) {
        // Each call adds a new log to the suite, so no status or message count carries over from
        // an earlier case.
        CTestLog* log = m_Suite.AddTestLog("counted");
        log->RecordStatus(status);
        // Zero stands for "no message", and then nothing is written, so the outcome rests on the
        // status alone.
        if (message != 0)
            log->Write(message, "message");
        return *log;
    }

    // Must stay declared before m_Suite, which is constructed from its path; members are destroyed
    // in reverse order, so the folder also outlives the suite.
    CTempFolder m_Folder;
    CTestSuiteLog m_Suite{m_Folder.Path()};
};

// The cases fix the precedence: abort before fail, fail before warning, warning before pass. For
// example, 0x40000000 | 0x80000000 counts as an abort and 0x08000000 | 0x80000000 as a failure.
// Messages weigh in too: status 0x00000001 is a pass by itself, but a warning once a TS_WARNING
// message has been written.
TEST_F(NodeCountingTest, OneResultGoesToTheFirstMatchingCount) {
    enum Count { ePass, eWarning, eFail, eAbort };
    const struct {
        TEST_STATUS status;
        TEST_STATUS message; // written through the log, so the log counts it
        Count expected;
    } cases[] = {
        {0x00000001, 0, ePass},
        {0x04000000, 0, ePass},
        {0x04000000 | 0x08000000, 0, eWarning},
        {0x40000000 | 0x80000000, 0, eAbort},
        {0x80000000 | 0x00000001, 0, eFail},
        {0x00000001, TS_WARNING, eWarning},
        {0x00000001, TS_FAILED, eFail},
        {0x00000000, TS_ABORTED, eAbort},
        {0x08000000 | 0x80000000, 0, eFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << c.status << " message 0x" << c.message);
        CNodeInfo node({}, nullptr, L"Function");
        node.IncrementRunCount(Log(c.status, c.message));
        EXPECT_EQ(node.RunCount(), 1u);
        // All four counts are checked in each case, so a result counted under two kinds would be
        // noticed.
        EXPECT_EQ(node.PassCount(), c.expected == ePass ? 1u : 0u);
        EXPECT_EQ(node.WarningCount(), c.expected == eWarning ? 1u : 0u);
        EXPECT_EQ(node.FailCount(), c.expected == eFail ? 1u : 0u);
        EXPECT_EQ(node.AbortCount(), c.expected == eAbort ? 1u : 0u);
    }
}

TEST_F(NodeCountingTest, AStatusOfNoKindThrowsAndStillCountsTheRun) {
    // The text shows the status as eight uppercase hexadecimal digits padded with zeros, so 0xABCE
    // reads 0x0000ABCE.
    const struct {
        TEST_STATUS status;
        const char* message;
    } cases[] = {
        {0x00000000, "Unexpected return code: 0x00000000"},
        {0x20000000, "Unexpected return code: 0x20000000"},
        {0x0000ABCE, "Unexpected return code: 0x0000ABCE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CNodeInfo node({}, nullptr, L"Function");
        // Caught by hand instead of with EXPECT_THROW because the message is compared as well.
        try {
            node.IncrementRunCount(Log(c.status));
            ADD_FAILURE() << "no exception";
        } catch (const CZTRunTimeException& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The run is counted even though the call throws, so the four result counts can add up to
        // less than RunCount: here 0 against 1.
        EXPECT_EQ(node.RunCount(), 1u);
        EXPECT_EQ(node.PassCount() + node.WarningCount() + node.FailCount() + node.AbortCount(), 0u);
    }
}

TEST_F(NodeCountingTest, SummaryCountsResultsAndResetClearsThem) {
    CNodeInfo node({}, nullptr, L"Root");
    node.IncrementRunCount(Log(TS_PASSED));
    node.IncrementRunCount(Log(TS_ABORTED));
    CString summary;
    // A title with a format directive shows as written.
    node.GetSummaryString(L"Suite %s", summary);
    // An aborted run has its own figure and is not included in "Failed": 1 passed and 1 aborted
    // make the 2 runs.
    EXPECT_EQ(summary, L"Suite %s\n  Tests run: 2\n    Passed: 1\n    Passed (with warnings): 0\n"
                       L"    Failed: 0    Failed (Aborted): 1\n");

    node.ResetRunCount();
    EXPECT_EQ(node.RunCount(), 0u);
    // The string still holds the first summary, so this also shows that the call replaces the text
    // and does not append to it.
    node.GetSummaryString(L"T", summary);
    EXPECT_EQ(summary, L"T\n  Tests run: 0\n    Passed: 0\n    Passed (with warnings): 0\n"
                       L"    Failed: 0    Failed (Aborted): 0\n");
}

TEST_F(NodeInfoTest, DiagnosticTextByType) {
    // Needed by the second case, which looks up the variable to show its value.
    Declare(L"$x", L"LONG", L"42");
    // A literal value is shown alone, while a variable passed by value adds its type and contents:
    // 42 is 0x2A, padded to eight digits for a LONG. A parameter without a name becomes <Param>. A
    // return value names $x without looking it up. The remaining types list their attributes in
    // key order, so "from" comes before "name", and without attributes the line is empty.
    const struct {
        const wchar_t* type;
        Attributes attributes;
        const wchar_t* expected;
    } cases[] = {
        {L"Parameter",
         {{L"type", L"LONG"}, {L"passed", L"byVal"}, {L"value", L"5"}, {L"name", L"count"}},
         L"  count (LONG,byVal) = \"5\"\n"},
        {L"Parameter",
         {{L"type", L"LONG"}, {L"passed", L"byVal"}, {L"value", L"$x"}},
         L"  <Param> (LONG,byVal) = \"$x\": [LONG: 0x0000002A (42)]\n"},
        {L"ReturnValue",
         {{L"value", L"$x"}, {L"type", L"LONG"}, {L"name", L"r"}},
         L"Returns Value:  $x  (LONG) to r \n"},
        {L"Group", {{L"name", L"G%s"}, {L"from", L"1"}}, L"Type=Group\nfrom=1; name=G%s\n"},
        {L"", {{L"a", L"1"}}, L"Type=<unknown>\na=1\n"},
        {L"Root", {}, L"Type=Root\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CNodeInfo node(c.attributes, nullptr, c.type);
        wchar_t* text = nullptr;
        node.GetDiagnosticString(&text, true);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.expected);
    }
}

TEST_F(NodeInfoTest, ParameterByReferenceShowsTheAddressAndValidationDebugShowsOnlyTheName) {
    Declare(L"$r", L"BYTE", L"7");
    CNodeInfo byRef({{L"type", L"BYTE"}, {L"passed", L"byRef"}, {L"value", L"$r"}, {L"name", L"p"}}, nullptr,
                    L"Parameter");
    wchar_t* text = nullptr;
    byRef.GetDiagnosticString(&text, false);
    // Copied now because the same pointer receives the text of the second call below.
    const std::wstring shown = text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(shown.rfind(L"  p (BYTE,byRef) = \"$r\": [BYTE: 0x07 (7), addr=", 0), 0u) << shown;
    // The address differs from run to run, so only its width is checked: 16 characters, then 2 for
    // the closing bracket and the newline.
    EXPECT_EQ(shown.size(),
              std::wstring(L"  p (BYTE,byRef) = \"$r\": [BYTE: 0x07 (7), addr=").size() + 16 + 2);
    EXPECT_EQ(shown.substr(shown.size() - 2), L"]\n");

    // With validation on in a debug run, the value and address are both left out; TearDown resets
    // the two settings.
    CAppState::m_sTheApp->m_Validation = 1;
    CAppState::m_sTheApp->m_RunType = eDebugRun;
    byRef.GetDiagnosticString(&text, false);
    EXPECT_STREQ(text, L"  p (BYTE,byRef) = \"$r\"\n");
}

TEST_F(NodeInfoTest, ParameterNamingAnUnknownVariableThrowsTheStoresError) {
    CNodeInfo node({{L"type", L"LONG"}, {L"passed", L"byRef"}, {L"value", L"$nope"}}, nullptr, L"Parameter");
    // A non-null start value that is never dereferenced. Finding null at the end proves that the
    // call cleared the output before it threw.
    wchar_t* text = reinterpret_cast<wchar_t*>(&node);
    try {
        node.GetDiagnosticString(&text, false);
        ADD_FAILURE() << "no exception";
    } catch (const CTestSuiteException& error) {
        EXPECT_STREQ(error.what(), "Variable does not exist:  $nope");
    }
    EXPECT_EQ(text, nullptr);
}

TEST_F(NodeInfoTest, CopyTakesEverythingButNeverSharesACondition) {
    CNodeInfo record({{L"name", L"p"}, {L"value", L"1"}}, nullptr, L"Parameter");
    record.SetTotalDescendents(4);
    record.SetCheckedDescendents(2);
    record.AddOutputLoc();
    CNodeInfo parent({}, nullptr, L"Function");
    record.ParentNode(&parent);

    CNodeInfo copy(record);
    EXPECT_EQ(copy.GetType(), L"Parameter");
    EXPECT_EQ(copy.GetAttributes(), record.GetAttributes());
    EXPECT_EQ(copy.GetTotalDescendents(), 4u);
    EXPECT_EQ(copy.GetCheckedDescendents(), 2u);
    // The copy points to the same parent node; the parent itself is not duplicated.
    EXPECT_EQ(copy.ParentNode(), &parent);
    EXPECT_EQ(copy.GetOutputLocs(), record.GetOutputLocs());

    // Starts with a condition while the source has none, so the assignment has to drop it.
    CNodeInfo assigned({}, Condition(true), L"Other");
    assigned = record; // its own condition goes with its old state
    EXPECT_FALSE(assigned.HasCondition());
    EXPECT_EQ(assigned.GetType(), L"Parameter");

    CNodeInfo guarded({}, Condition(true), L"Function");
    // In a debug build the block must die with this message. With NDEBUG defined it simply runs,
    // and the copy must then come out without a condition.
    EXPECT_DEBUG_DEATH(
        {
            CNodeInfo refused(guarded);
            EXPECT_FALSE(refused.HasCondition());
        },
        "must not be copied");
    // The source keeps its condition in both builds; a death test runs its block in a child
    // process, so this node is untouched by it.
    EXPECT_TRUE(guarded.HasCondition());
}

class NodeOutputTest : public NodesTest {
protected:
    void SetUp() override {
        NodesTest::SetUp();
        // Clears the registry first, so that no windows from an earlier test remain when this
        // fixture's own are registered.
        CMainWinState::ResetForTesting();
        CMainWinState::SetMainWnds(&m_Main, m_Display, m_Output);
    }
    // Append is followed by Update so that the text has reached the pane before the next location
    // is taken.
    void Write(const wchar_t* text) {
        m_Output.Append(text, nullptr);
        m_Output.Update();
    }

    CWnd m_Main;
    // The order matters: m_Display is built on m_Tree and m_Output on m_Control, so each must be
    // declared after the object it refers to.
    CTreeWithDataCtrl m_Tree;
    CDocDisplay m_Display{m_Tree};
    CRichEditCtrl m_Control;
    CDocOutput m_Output{m_Control};
};

TEST_F(NodeOutputTest, LocationsAreTheTextEndsAndGotoOutputCyclesThroughThem) {
    CNodeInfo node({}, nullptr, L"Function");
    node.GotoOutput(); // no locations: nothing happens
    for (int i = 0; i < 3; ++i) {
        // Taken before the line is written, so it marks where that line starts. Each line has 6
        // characters, which gives 0, 6 and 12.
        node.AddOutputLoc();
        Write(L"line\r\n");
    }
    const std::vector<_charrange> expected{{0, 0}, {6, 6}, {12, 12}};
    EXPECT_EQ(node.GetOutputLocs(), expected);

    // The caret is at the end (18): the next location wraps to the first.
    const std::int32_t visits[] = {0, 6, 12, 0};
    for (std::int32_t start : visits) {
        node.GotoOutput();
        EXPECT_EQ(m_Control.GetSel().cpMin, start);
    }
}

// Where the pane's texts go to a sink (a terminal program), the pane holds none of them: a node keeps
// only its latest location, still at the text end the control would have had, so memory does not grow
// with the steps it runs.
TEST_F(NodeOutputTest, WithATextSinkANodeKeepsOnlyTheLocationsThePaneCanShow) {
    // The sink captures this string by reference and m_Output outlives it, so the sink has to be
    // removed before the test ends.
    std::wstring sunk;
    m_Output.SetTextSink([&](std::wstring_view text, const CHARFORMAT2W&) { sunk += text; });
    CNodeInfo node({}, nullptr, L"Function");
    for (int i = 0; i < 1000; ++i) {
        node.AddOutputLoc();
        Write(L"line\r\n");
    }
    // The last location precedes the thousandth line: 999 * 6 = 5994. Positions keep counting
    // although the control stays empty.
    const std::vector<_charrange> latest{{5994, 5994}};
    EXPECT_EQ(node.GetOutputLocs(), latest);
    EXPECT_EQ(sunk.size(), 6000u);
    EXPECT_EQ(m_Control.GetTextLength(), 0);

    // Back with the control, which keeps all of its text: every location stays.
    m_Output.SetTextSink({});
    for (int i = 0; i < 3; ++i) {
        node.AddOutputLoc();
        Write(L"x");
    }
    // The one location left from the sink phase plus the three added since.
    EXPECT_EQ(node.GetOutputLocs().size(), 4u);
}

TEST_F(NodeOutputTest, LocationsAddedWhileThePaneUpdatesOnAnotherThread) {
    constexpr int kRounds = 5000;
    CNodeInfo node({}, nullptr, L"Function");
    std::atomic<bool> go{false};
    std::thread runner([&] {
        // Spins until the other thread has started, so that the two loops overlap instead of
        // running one after the other.
        while (!go.load()) {
        }
        for (int i = 0; i < kRounds; ++i)
            node.AddOutputLoc();
    });
    std::thread ui([&] {
        go.store(true);
        for (int i = 0; i < kRounds; ++i) {
            // The text only grows, by 2 characters a round, which is what makes the ordering check
            // below valid.
            m_Output.Append(L"ab", nullptr);
            m_Output.Update();
            node.GotoOutput();
            CNodeInfo passing({}, nullptr, L"Function"); // its destructor takes the nodes' lock too
            passing.AddOutputLoc();
        }
    });
    // Both threads must have finished before the locations and the control are read without
    // further coordination.
    runner.join();
    ui.join();

    const std::vector<_charrange> locations = node.GetOutputLocs();
    // No location may be lost to the races; ASSERT stops here because the later checks assume a
    // complete list.
    ASSERT_EQ(locations.size(), static_cast<std::size_t>(kRounds));
    std::int32_t previous = 0;
    for (const _charrange& location : locations) {
        EXPECT_EQ(location.cpMin, location.cpMax);
        // Equal neighbours are allowed, since several locations can be added between two updates,
        // but a position must never go back.
        EXPECT_GE(location.cpMin, previous);
        previous = location.cpMin;
    }
    EXPECT_LE(previous, m_Control.GetTextLength());
}

} // namespace
