// Node colours: every entry of the colour tables, the selection shift, the executing colours and the
// defaults before and after the system colours are read.
#include "display/NodeColours.h"

#include "calls/FunctionNodeInfo.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/InfoPopupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/System.h"
#include "platform/TreeModel.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using Attributes = std::map<std::wstring, std::wstring>;

// The outcome of one GetDocNodeColor call: its return value and the two colours it hands back
// through reference parameters.
struct CDrawn {
    std::int64_t result;
    COLORREF text;
    COLORREF back;
};

// None of the expected table colours below has this value, so a parameter that still holds it was
// never written.
constexpr COLORREF kUntouched = 0xABCDEF;

// Holds one node for each state the colour choice depends on, all drawn through the same tree
// item.
class NodeColoursTest : public ::testing::Test {
protected:
    // The default colours have to be read from the system first. They are zero until then, and the
    // rows that compare against GetSysColor rely on them.
    void SetUp() override {
        UpdateDocObjectDefaultColors();
        m_Item = m_Tree.InsertItem(L"item");

        m_Log = std::make_unique<CTestSuiteLog>(m_Folder / "logs");

        // No run is counted for this node. A shown result without a failed or aborted run is
        // enough to draw as passed.
        m_Passed = Function(L"PassFailTest");
        m_Passed->SetDisplayResult(true);
        m_Failed = Function(L"PassFailTest");
        m_Failed->SetDisplayResult(true);
        CountOne(*m_Failed, TS_FAILED);
        m_Aborted = Function(L"PassFailTest");
        m_Aborted->SetDisplayResult(true);
        CountOne(*m_Aborted, TS_ABORTED);
        // Its result is never switched on, so it draws from the not-yet-run entries E0 and E1.
        m_PassFailNotRun = Function(L"PassFailTest");
        m_Action = Function(L"Action");
        m_ActionRun = Function(L"Action");
        m_ActionRun->SetDisplayResult(true);
        // The failed run must leave no trace in the colours: a plain callable draws the same
        // neutral pair once its result is shown.
        CountOne(*m_ActionRun, TS_FAILED);
    }
    // Destroys the suite log while the folder it was created in still exists.
    void TearDown() override { m_Log.reset(); }

    // The type attribute decides the colour table: "PassFailTest" selects the pass/fail entries,
    // "Action" the plain ones.
    std::unique_ptr<CFunctionNodeInfo> Function(const std::wstring& type) {
        return std::make_unique<CFunctionNodeInfo>(Attributes{{L"name", L"f"}, {L"type", type}}, nullptr,
                                                   std::vector<CNodeInfo>{});
    }
    // Gives the node one finished run. The status is recorded before the log is passed on, because
    // the node takes its counts from that log.
    void CountOne(CNodeInfo& node, TEST_STATUS status) {
        CTestLog* log = m_Log->AddTestLog("result");
        log->RecordStatus(status);
        node.IncrementRunCount(*log);
    }
    // Feeds the inputs in by their separate routes: the check mark through the tree item, the
    // selection through the draw record, the other two flags as arguments. The node is passed
    // directly and is not attached to the item, so one item serves all nodes.
    CDrawn Draw(CNodeInfo* node, bool checked, bool selected, bool enabled, bool noHighlight) {
        // Set on every call, because the item keeps the mark of the previous draw.
        m_Tree.SetCheck(m_Item, checked ? 1 : 0);
        NMTVCUSTOMDRAW draw;
        draw.hItem = m_Item;
        draw.uItemState = selected ? CDIS_SELECTED : 0;
        CDrawn drawn{0, kUntouched, kUntouched};
        drawn.result = GetDocNodeColor(drawn.text, drawn.back, enabled, noHighlight, node, m_Tree, &draw);
        return drawn;
    }

    CTreeCtrl m_Tree;
    HTREEITEM m_Item = nullptr;
    // Declared before m_Log, so that it is destroyed after it.
    CTempFolder m_Folder{"zt_colours"};
    std::unique_ptr<CTestSuiteLog> m_Log;
    CGroupNodeInfo m_Group{Attributes{{L"name", L"g"}}};
    // A bare node of type "Root" that must draw with the group colours.
    CNodeInfo m_Root{{}, nullptr, L"Root"};
    // Stands for the node types that have no colour table of their own.
    CNodeInfo m_Parameter{{}, nullptr, L"Parameter"};
    CInfoPopupNodeInfo m_Popup{Attributes{{L"text", L"t"}}, nullptr};
    std::unique_ptr<CFunctionNodeInfo> m_Passed, m_Failed, m_Aborted, m_PassFailNotRun, m_Action, m_ActionRun;
};

TEST_F(NodeColoursTest, EveryTableEntryInBothVariants) {
    // A COLORREF is laid out as 0x00BBGGRR, so 0x00009F is a dark red and 0xBFFFFF a pale yellow.
    // Selection shows only while highlighting is allowed: a selected group goes from 0xBFFFFF to
    // 0x6FFFFF, but stays at 0xBFFFFF with noHighlight set.
    struct {
        const char* what;
        CNodeInfo* node;
        bool selected, noHighlight;
        COLORREF text, back;
    } cases[] = {
        // group: E0 checked with highlight, E1 checked without; the root draws as a group
        {"group E0", &m_Group, false, false, 0x5F5F5F, 0xBFFFFF},
        {"group E0 selected", &m_Group, true, false, 0x5F5F5F, 0x6FFFFF},
        {"group E1", &m_Group, false, true, 0x5F5F5F, 0xBFFFFF},
        {"group E1 selected", &m_Group, true, true, 0x5F5F5F, 0xBFFFFF},
        {"root E0 selected", &m_Root, true, false, 0x5F5F5F, 0x6FFFFF},
        // plain callables: not yet run (no result), and run (result shown, never "passed")
        {"plain E0", m_Action.get(), false, false, 0x5F5F5F, 0xBFFFFF},
        {"plain E0 selected", m_Action.get(), true, false, 0x5F5F5F, 0x6FFFFF},
        {"plain E1", m_Action.get(), false, true, 0x5F5F5F, 0xBFFFFF},
        {"plain E1 selected", m_Action.get(), true, true, 0x5F5F5F, 0xBFFFFF},
        {"plain E2/E3", m_ActionRun.get(), false, true, 0x3F3F3F, 0xCFBF7F},
        {"plain E2/E3 selected", m_ActionRun.get(), true, true, 0x3F3F3F, 0xCFBF7F},
        {"plain E4/E5", m_ActionRun.get(), false, false, 0x3F3F3F, 0xCFBF7F},
        {"plain E4/E5 selected", m_ActionRun.get(), true, false, 0x1F1F1F, 0xEFDF9F},
        {"popup E0 selected", &m_Popup, true, false, 0x5F5F5F, 0x6FFFFF},
        // pass/fail functions
        {"pass/fail E0", m_PassFailNotRun.get(), false, false, 0x000000, 0xBFFFFF},
        {"pass/fail E0 selected", m_PassFailNotRun.get(), true, false, 0x000000, 0x6FFFFF},
        {"pass/fail E1", m_PassFailNotRun.get(), false, true, 0x000000, 0xBFFFFF},
        {"pass/fail E1 selected", m_PassFailNotRun.get(), true, true, 0x000000, 0xBFFFFF},
        {"pass/fail E2", m_Passed.get(), false, true, 0x1F1F1F, 0x009F00},
        {"pass/fail E2 selected", m_Passed.get(), true, true, 0x1F1F1F, 0x009F00},
        {"pass/fail E3", m_Failed.get(), false, true, 0xDFDFDF, 0x00009F},
        {"pass/fail E3 selected", m_Failed.get(), true, true, 0xDFDFDF, 0x00009F},
        {"pass/fail E4", m_Passed.get(), false, false, 0x1F1F1F, 0x00BF00},
        {"pass/fail E4 selected", m_Passed.get(), true, false, 0x7F0000, 0x00FF00},
        {"pass/fail E5", m_Failed.get(), false, false, 0xDFDFDF, 0x0000BF},
        {"pass/fail E5 selected", m_Failed.get(), true, false, 0x00FFFF, 0x0000FF},
        {"pass/fail E5 selected, aborted", m_Aborted.get(), true, false, 0x00FFFF, 0x0000FF},
        // any other node is pink, whatever the entry
        {"other", &m_Parameter, false, false, 0x0000FF, 0x7F7FCF},
        {"other selected, no highlight", &m_Parameter, true, true, 0x0000FF, 0x7F7FCF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows are drawn checked and in an enabled tree; the next test varies those two
        // inputs.
        const CDrawn drawn = Draw(c.node, true, c.selected, true, c.noHighlight);
        // CDRF_NEWFONT tells the control that the colours were changed. It is expected even for
        // the rows where selection makes no difference.
        EXPECT_EQ(drawn.result, CDRF_NEWFONT);
        EXPECT_EQ(drawn.text, c.text);
        EXPECT_EQ(drawn.back, c.back);
    }
}

TEST_F(NodeColoursTest, SelectionDisabledTreeAndDefaults) {
    // Read at run time, so the expectations hold for whatever colours the system reports. An
    // enabled tree falls back to the window pair, a disabled one to the button pair.
    const COLORREF windowText = GetSysColor(COLOR_WINDOWTEXT), windowBack = GetSysColor(COLOR_WINDOW);
    const COLORREF buttonText = GetSysColor(COLOR_BTNTEXT), buttonFace = GetSysColor(COLOR_BTNFACE);
    // The shift of an unchecked selected item is an exclusive or with 0x303030: a white background
    // 0xFFFFFF becomes 0xCFCFCF. In a disabled tree the same item keeps the plain button colours,
    // yet the result is still CDRF_NEWFONT. A checked node without a result takes the defaults in
    // a disabled tree, unless noHighlight is set, which selects E1.
    struct {
        const char* what;
        CNodeInfo* node;
        bool checked, selected, enabled, noHighlight;
        std::int64_t result;
        COLORREF text, back;
    } cases[] = {
        {"unchecked", m_Passed.get(), false, false, true, false, CDRF_DODEFAULT, windowText, windowBack},
        {"unchecked, disabled", m_Passed.get(), false, false, false, false, CDRF_DODEFAULT, buttonText,
         buttonFace},
        {"unchecked selected: default background shifted", m_Passed.get(), false, true, true, false,
         CDRF_NEWFONT, windowText, windowBack ^ 0x303030},
        {"unchecked selected group", &m_Group, false, true, true, false, CDRF_NEWFONT, windowText,
         windowBack ^ 0x303030},
        {"unchecked selected without highlight", m_Passed.get(), false, true, true, true, CDRF_DODEFAULT,
         windowText, windowBack},
        {"unchecked selected, disabled: no shift", m_Action.get(), false, true, false, false, CDRF_NEWFONT,
         buttonText, buttonFace},
        {"checked group, disabled", &m_Group, true, true, false, false, CDRF_DODEFAULT, buttonText,
         buttonFace},
        {"checked, no result, disabled", m_Action.get(), true, false, false, false, CDRF_DODEFAULT,
         buttonText, buttonFace},
        // A disabled tree draws from the normal variant even for the selected item.
        {"checked passed, selected, disabled", m_Passed.get(), true, true, false, false, CDRF_NEWFONT,
         0x1F1F1F, 0x00BF00},
        {"checked, no result, no highlight, disabled: E1", m_Action.get(), true, false, false, true,
         CDRF_NEWFONT, 0x5F5F5F, 0xBFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CDrawn drawn = Draw(c.node, c.checked, c.selected, c.enabled, c.noHighlight);
        EXPECT_EQ(drawn.result, c.result);
        EXPECT_EQ(drawn.text, c.text);
        EXPECT_EQ(drawn.back, c.back);
    }
}

TEST_F(NodeColoursTest, ExecutingNodeIsBlackOnWhiteOrGreyWhateverItsState) {
    // Executing overrides check mark and selection alike. A callable turns white and a group grey,
    // which keeps the running function apart from the groups around it.
    m_Action->SetExecuting(true);
    m_Group.SetExecuting(true);
    for (bool checked : {false, true})
        for (bool selected : {false, true}) {
            SCOPED_TRACE(std::to_string(checked) + std::to_string(selected));
            // The callable is drawn disabled and without highlight, the group below enabled and
            // with it, so the override is seen under both settings.
            const CDrawn callable = Draw(m_Action.get(), checked, selected, false, true);
            EXPECT_EQ(callable.result, CDRF_NEWFONT);
            EXPECT_EQ(callable.text, 0x000000u);
            EXPECT_EQ(callable.back, 0xFFFFFFu);
            const CDrawn group = Draw(&m_Group, checked, selected, true, false);
            EXPECT_EQ(group.result, CDRF_NEWFONT);
            EXPECT_EQ(group.text, 0x000000u);
            EXPECT_EQ(group.back, 0xDFDFDFu);
        }
    m_Action->SetExecuting(false);
}

TEST_F(NodeColoursTest, NullNodeOrDrawRecordChangesNothingAndNeverCrashes) {
    // With no node the call returns before it writes either colour.
    CDrawn drawn = Draw(nullptr, true, true, true, false);
    EXPECT_EQ(drawn.result, CDRF_DODEFAULT);
    EXPECT_EQ(drawn.text, kUntouched);
    EXPECT_EQ(drawn.back, kUntouched);

    COLORREF text = kUntouched, back = kUntouched;
    const bool enabled = true;
    // With no draw record the call still returns the default result, but by then the text colour
    // has been set to the window default.
    EXPECT_EQ(GetDocNodeColor(text, back, enabled, false, &m_Group, m_Tree, nullptr), CDRF_DODEFAULT);
    EXPECT_EQ(text, GetSysColor(COLOR_WINDOWTEXT));
}

// Exits 0 when an item is drawn with zero defaults.
[[noreturn]] void DrawWithDefaultsAndExit() {
    // UpdateDocObjectDefaultColors is not called here, so the defaults still have their initial
    // value.
    CTreeCtrl tree;
    NMTVCUSTOMDRAW draw;
    draw.hItem = tree.InsertItem(L"item");
    CGroupNodeInfo group(Attributes{{L"name", L"g"}});
    // Starting from a nonzero colour shows that the zeros checked below were really written.
    COLORREF text = kUntouched, back = kUntouched;
    const bool enabled = true;
    const std::int64_t result = GetDocNodeColor(text, back, enabled, false, &group, tree, &draw);
    // The exit code is the only thing the parent process sees, so the whole verdict is packed into
    // it.
    std::exit(result == CDRF_DODEFAULT && text == 0 && back == 0 ? 0 : 1);
}

// The defaults are process-wide; a fresh process shows them before anything read the system colours.
TEST(NodeColoursDeathTest, DefaultColoursAreZeroBeforeTheFirstUpdate) {
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // defaults already updated by a fixture that ran earlier in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DrawWithDefaultsAndExit(), ::testing::ExitedWithCode(0), "");
}

} // namespace
