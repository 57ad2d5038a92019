// The engine's model: the tree walk, the wait period, the debug-mode memory, clearing, node kinds,
// the log file name and the cancel request.
#include "EngineTestSupport.h"

#include "nodes/InfoPopupNodeInfo.h"
#include "platform/Utf.h"
#include "services/IniArgs.h"

#include <atomic>
#include <thread>

using namespace engine_test;

namespace {

// A callable node that notes its own destruction.
class CCountedNode : public CCallableNode {
public:
    // Keeps only a reference to the counter, so the counter must outlive the node. The tests
    // therefore declare it before the engine, tree item or local that holds the node.
    explicit CCountedNode(std::atomic<int>& deleted)
        : CCallableNode({}, nullptr, L"Counted"), m_Deleted(deleted) {}
    ~CCountedNode() override { ++m_Deleted; }
    void Execute() override {}

private:
    std::atomic<int>& m_Deleted;
};

} // namespace

TEST_F(EngineTest, WalkOfAnEmptyTreeEndsAtOnce) {
    EXPECT_EQ(m_Engine->GetRootItem(), nullptr);
    EXPECT_EQ(m_Engine->GetNextItem(), nullptr);
}

// GetRootItem also sets the place the walk goes on from, so the root is not in the collected list.
// With root, A at level 1, Pass at level 2 and Fail at level 1, the steps give A, then its child
// Pass, then A's sibling Fail, then null.
TEST_F(EngineTest, WalkVisitsEveryItemOnceInPreOrderThenForgetsWhereItWas) {
    CNodeInfo* root = AddRoot();
    CGroupNodeInfo* a = AddGroup(1, L"A");
    CFunctionNodeInfo* a1 = AddFunction(2, L"Pass");
    CFunctionNodeInfo* b = AddFunction(1, L"Fail");

    ASSERT_EQ(m_Engine->GetRootItem(), ItemOf(root));
    std::vector<HTREEITEM> walked;
    for (HTREEITEM item = m_Engine->GetNextItem(); item != nullptr; item = m_Engine->GetNextItem())
        walked.push_back(item);
    EXPECT_EQ(walked, (std::vector<HTREEITEM>{ItemOf(a), ItemOf(a1), ItemOf(b)}));
    // The walk ended with no current item, so the next step starts over at the root.
    EXPECT_EQ(m_Engine->GetNextItem(), ItemOf(root));
}

TEST_F(EngineTest, WaitPeriodComesFromTheSelectorAndTheSettings) {
    // Selector 0 takes the setting and falls back to 0, selector 1 gives 0 whatever the setting
    // says, and selector 2 takes the setting but falls back to 1500.
    struct {
        std::uint8_t selector;
        const char* ini; // null: no setting
        std::uint32_t expected;
    } cases[] = {
        {0, nullptr, 0}, {0, "200", 200}, {1, "200", 0}, {1, nullptr, 0}, {2, nullptr, 1500}, {2, "200", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.selector) + " / " + (c.ini ? c.ini : "none"));
        CIniArgs args;
        if (c.ini)
            args.AddArg("Zentrak", "BetweenTestWaitPeriod", c.ini);
        CAppState::m_sTheApp->m_WaitSelector = c.selector;
        CAppState::m_sTheApp->m_pIniArgs = &args;
        // Built after the selector and the arguments are in place, so each case gets an engine
        // that has seen no other values.
        CCallTree engine;
        EXPECT_EQ(engine.BetweenTestWaitPeriod(), c.expected);
        // The arguments are a local of this pass through the loop, so the global pointer is
        // cleared before they go out of scope.
        CAppState::m_sTheApp->m_pIniArgs = nullptr;
    }
}

TEST_F(EngineTest, DebugModeIsRememberedPerDocumentNameExactly) {
    m_Engine->SetCurrentXMLFileName(L"X.xml");
    m_Engine->SetDebugMode(eDebugRun);
    // The run type is set apart from the remembered mode, so a later eDebugRun can only have come
    // out of the memory through UpdateDebugMode.
    m_Engine->SetRunType(eNormalRun);

    m_Engine->ClearTree(); // a parse of another document keeps the memory
    m_Engine->SetCurrentXMLFileName(L"Y.xml");
    // No mode was stored for Y.xml, so the run type stays as it was.
    m_Engine->UpdateDebugMode();
    EXPECT_EQ(m_Engine->GetRunType(), eNormalRun);
    m_Engine->SetCurrentXMLFileName(L"x.xml");
    m_Engine->UpdateDebugMode();
    EXPECT_EQ(m_Engine->GetRunType(), eNormalRun) << "names differing in letter case are different keys";

    m_Engine->SetCurrentXMLFileName(L"X.xml");
    m_Engine->UpdateDebugMode();
    EXPECT_EQ(m_Engine->GetRunType(), eDebugRun);

    // A later choice for the same document replaces the first.
    m_Engine->SetDebugMode(eNormalRun);
    // Set to the opposite of the mode just stored, so that the check fails if UpdateDebugMode does
    // nothing.
    m_Engine->SetRunType(eDebugRun);
    m_Engine->UpdateDebugMode();
    EXPECT_EQ(m_Engine->GetRunType(), eNormalRun);
}

TEST_F(EngineTest, ClearTreeForgetsTheSuiteAndKeepsTheSettings) {
    std::atomic<int> deleted{0};
    m_Engine->AddInitNode(new CCountedNode(deleted));
    m_Engine->AddExitNode(new CCountedNode(deleted));
    m_Engine->AddExitNode(new CCountedNode(deleted));
    AddRoot();
    AddFunction(1, L"Pass");
    AddLong(L"v", L"5");
    m_Engine->SetDLLLoadErrorText(L"install the driver");
    m_Engine->SetLogFileName(L"Suite A");
    m_Engine->SetRevisionNumber("1.2");
    m_Engine->SetRevisionDate("2024-01-02");
    m_Engine->SuiteContainsTest(true);
    m_Engine->BetweenTestWaitPeriod(321);
    m_Engine->SetDebugMode(eDebugRun);

    m_Engine->ClearTree();

    // One init node and two exit nodes make three deletions, so clearing destroys the nodes and
    // does not merely empty the lists.
    EXPECT_EQ(deleted, 3);
    EXPECT_TRUE(m_Engine->GetInitNodes().empty());
    EXPECT_TRUE(m_Engine->GetExitNodes().empty());
    EXPECT_EQ(m_Tree->GetCount(), 0u);
    EXPECT_FALSE(m_Engine->VariableExists(L"v"));
    EXPECT_EQ(m_Engine->GetRevisionNumber(), "");
    EXPECT_EQ(m_Engine->GetRevisionDate(), "");

    // From here on come the values that must survive a clear: library name, load error text, log
    // file name, document name, the contains-test flag and the wait period.
    EXPECT_EQ(m_Engine->GetDLLName(), RecorderPath());
    EXPECT_EQ(m_Engine->GetDLLLoadErrorText(), L"install the driver");
    EXPECT_EQ(std::wstring(m_Engine->GetLogFileName()), L"Suite A");
    EXPECT_EQ(m_Engine->GetCurrentXMLFileName(), L"suite.xml");
    EXPECT_TRUE(m_Engine->SuiteContainsTest());
    EXPECT_EQ(m_Engine->BetweenTestWaitPeriod(), 321u);
    // The remembered debug mode cannot be read directly. Setting a normal run and letting
    // UpdateDebugMode turn it back to eDebugRun shows that the entry for suite.xml is still there.
    m_Engine->SetRunType(eNormalRun);
    m_Engine->UpdateDebugMode();
    EXPECT_EQ(m_Engine->GetRunType(), eDebugRun);

    // The display takes new items at the top again.
    CNodeInfo* root = AddRoot();
    EXPECT_EQ(m_Tree->GetRootItem(), ItemOf(root));
    EXPECT_EQ(m_Tree->GetParentItem(ItemOf(root)), nullptr);
}

TEST_F(EngineTest, DestroyingTheEngineDeletesItsInitAndExitNodesOnly) {
    std::atomic<int> deleted{0};
    auto engine = std::make_unique<CCallTree>();
    engine->AddInitNode(new CCountedNode(deleted));
    engine->AddExitNode(new CCountedNode(deleted));
    auto* inTree = new CCountedNode(deleted);
    // The node travels as an integer and belongs to the tree item from then on, so the engine's
    // destructor must leave it alone or the tree would delete it a second time.
    engine->AddToTree(0, L"kept", reinterpret_cast<std::uintptr_t>(inTree));
    engine.reset();
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(m_Tree->GetItemNode(m_Tree->GetRootItem()), inTree);
    m_Tree->DeleteAllItems(); // the tree's own node goes with its item
    EXPECT_EQ(deleted, 3);
}

// ValidNodeType takes the root by its exact tag, so "root" is refused, and a plain node with
// another tag is refused too. ValidSimpleGroupNodeType is narrower: it drops the root and groups
// and keeps just the callable nodes.
TEST_F(EngineTest, ValidNodeTypeAcceptsExecutableNodesGroupsAndTheRootOnly) {
    std::atomic<int> deleted{0};
    CNodeInfo root({}, nullptr, L"Root");
    CNodeInfo lowerRoot({}, nullptr, L"root");
    CNodeInfo parameter({}, nullptr, L"Parameter");
    CGroupNodeInfo group(Attributes{{L"name", L"g"}});
    // MakeFunction returns a raw pointer that no tree or engine takes over here, so the test has
    // to own it.
    std::unique_ptr<CFunctionNodeInfo> function(MakeFunction(L"Pass"));
    CInfoPopupNodeInfo popup({{L"text", L"hello"}}, nullptr);
    CCountedNode callable(deleted);
    struct {
        const char* what;
        CNodeInfo* node;
        bool valid;
        bool simple;
    } cases[] = {
        {"null", nullptr, false, false},
        {"Root", &root, true, false},
        {"root in other case", &lowerRoot, false, false},
        {"Parameter", &parameter, false, false},
        {"group", &group, true, false},
        {"function", function.get(), true, true},
        {"information popup", &popup, true, true},
        {"other callable", &callable, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CCallTree::ValidNodeType(c.node), c.valid);
        EXPECT_EQ(CCallTree::ValidSimpleGroupNodeType(c.node), c.simple);
    }
}

// Each unsafe character becomes one underscore, so the length is kept: in "a/b:c*?" the slash,
// colon, star and question mark give "a_b_c__". Letters outside ASCII stay, a name of dots alone
// is replaced, and null gives a single underscore.
TEST_F(EngineTest, LogFileNameIsTheSuiteNameMadeSafe) {
    struct {
        const wchar_t* name;
        const wchar_t* expected;
    } cases[] = {
        {L"Board test", L"Board test"},
        {L"a/b:c*?", L"a_b_c__"},
        {L"Pr\u00fcfung \u6e2c\u8a66", L"Pr\u00fcfung \u6e2c\u8a66"},
        {L"..", L"__"},
        {nullptr, L"_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? Utf16ToUtf8(c.name) : "null");
        m_Engine->SetLogFileName(c.name);
        EXPECT_EQ(std::wstring(m_Engine->GetLogFileName()), c.expected);
    }
}

TEST_F(EngineTest, CancelFromAnotherThreadSetsTheRequestAndMarksTheSuiteLog) {
    std::thread other([this] { m_Engine->Cancel(); });
    // Joining first makes sure that Cancel has finished and its effects are visible to this thread
    // before they are checked.
    other.join();
    EXPECT_TRUE(CCallTree::m_DoCancel.load());
    EXPECT_TRUE(m_Log->AbortedByUser());

    // Without a suite log only the request is recorded.
    CCallTree::m_DoCancel = false;
    // The request was set back to false just before, so the final check proves that this second
    // Cancel sets it even with no log to mark.
    CAppState::m_sTheApp->m_pSuiteLog = nullptr;
    m_Engine->Cancel();
    EXPECT_TRUE(CCallTree::m_DoCancel.load());
}

// State 2 is not zero, yet it must not count as checked, so a plain test for a nonzero state would
// be wrong.
TEST_F(EngineTest, IsCheckedMeansCheckStateOne) {
    AddRoot();
    HTREEITEM item = m_Tree->GetRootItem();
    struct {
        int state;
        bool checked;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        m_Tree->SetCheck(item, c.state);
        EXPECT_EQ(m_Engine->IsChecked(item), c.checked);
    }
}
