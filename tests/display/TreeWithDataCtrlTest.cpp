// The tree control with node data over the headless tree model: ownership, walks, check propagation
// and key handling.
#include "display/TreeWithDataCtrl.h"

#include "nodes/NodeInfo.h"
#include "platform/Window.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A node that reports its deletion and its display-result flag.
class ProbeNode : public CNodeInfo {
public:
    // The node has no children of its own, so the total that the check logic compares against is
    // given by hand. It includes the node itself: a leaf has 1.
    ProbeNode(std::uint64_t total, int* deleted) : CNodeInfo({}, nullptr, L"Probe"), m_Deleted(deleted) {
        SetTotalDescendents(total);
    }
    // A null counter switches the counting off.
    ~ProbeNode() override {
        if (m_Deleted)
            ++*m_Deleted;
    }
    void SetDisplayResult(bool shown) override { m_Shown = shown; }
    bool CanDisplayResult() const override { return m_Shown; }

private:
    int* m_Deleted;
    // Starts shown, so a reset is visible as a change to false.
    bool m_Shown = true;
};

// Makes NextOne public and supplies visitors and filters. These have to be members, because the
// walks take pointers to member functions.
class TestTree : public CTreeWithDataCtrl {
public:
    using CTreeWithDataCtrl::CTreeWithDataCtrl;
    using CTreeWithDataCtrl::NextOne;

    void Record(HTREEITEM const item) { visited.push_back(GetItemText(item)); }
    bool NotGroup(HTREEITEM const item) { return GetItemText(item) != L"A"; }

    // Adds an expanded item and hands its node to the tree, which deletes it along with the item.
    // A null parent means top level.
    HTREEITEM Add(const wchar_t* text, HTREEITEM parent, ProbeNode* node) {
        HTREEITEM item = InsertItem(text, parent ? parent : TVI_ROOT, true, 0);
        // Item data is a plain integer, so the pointer is stored as one; zero stands for no node.
        SetItemData(item, reinterpret_cast<std::uintptr_t>(node));
        return item;
    }
    // Returns the item texts in visiting order. A null filter lets all items through.
    std::vector<std::wstring> Walk(HTREEITEM start, bool withStart, FilterFn filter = nullptr) {
        // Without this the texts of an earlier walk would come first in the result.
        visited.clear();
        // The cast to the base class's pointer type is valid because the walk is run on a TestTree
        // object, which does have Record.
        const auto visit = static_cast<VisitFn>(&TestTree::Record);
        if (withStart)
            TraverseTree(start, visit, filter);
        else
            TraverseChildren(start, visit, filter);
        return visited;
    }

    std::vector<std::wstring> visited;
};

// R (A (A1, A2), B) and a second top-level item S (S1); every item has a node.
class TreeWithDataCtrlTest : public ::testing::Test {
protected:
    // The totals must fit the shape of the tree, each counting the item itself: R has 5 for R, A,
    // A1, A2 and B, and S has 2. With a wrong total a parent would be marked too early or not at
    // all.
    void SetUp() override {
        R = m_Tree.Add(L"R", nullptr, Node(5));
        A = m_Tree.Add(L"A", R, Node(3));
        A1 = m_Tree.Add(L"A1", A, Node(1));
        A2 = m_Tree.Add(L"A2", A, Node(1));
        B = m_Tree.Add(L"B", R, Node(1));
        S = m_Tree.Add(L"S", nullptr, Node(2));
        S1 = m_Tree.Add(L"S1", S, Node(1));
    }

    // The caller must put the node into the tree, since nothing else deletes it.
    ProbeNode* Node(std::uint64_t total) { return new ProbeNode(total, &m_Deleted); }
    // Dereferences without a test, so the item must have a node.
    CNodeInfo& N(HTREEITEM item) { return *m_Tree.GetItemNode(item); }
    std::uint64_t Checked(HTREEITEM item) { return N(item).GetCheckedDescendents(); }

    // Declared before m_Tree: the tree is destroyed first, and the nodes it deletes then still
    // write to this counter.
    int m_Deleted = 0;
    TestTree m_Tree;
    HTREEITEM R{}, A{}, A1{}, A2{}, B{}, S{}, S1{};
};

TEST_F(TreeWithDataCtrlTest, PreOrderWalksStayInsideTheirSubtree) {
    using Texts = std::vector<std::wstring>;
    EXPECT_EQ(m_Tree.Walk(R, true), (Texts{L"R", L"A", L"A1", L"A2", L"B"}));
    EXPECT_EQ(m_Tree.Walk(R, false), (Texts{L"A", L"A1", L"A2", L"B"}));
    EXPECT_EQ(m_Tree.Walk(A, true), (Texts{L"A", L"A1", L"A2"}));
    EXPECT_EQ(m_Tree.Walk(A2, true), (Texts{L"A2"}));
    // A null start is accepted and visits nothing.
    EXPECT_EQ(m_Tree.Walk(nullptr, true), Texts{});
    // A rejected group is not visited, its children are.
    EXPECT_EQ(m_Tree.Walk(R, true, static_cast<CTreeWithDataCtrl::FilterFn>(&TestTree::NotGroup)),
              (Texts{L"R", L"A1", L"A2", L"B"}));

    // NextOne gives the pre-order successor within the subtree of its second argument, and returns
    // that top item itself as the end mark.
    EXPECT_EQ(m_Tree.NextOne(A1, R), A2);
    EXPECT_EQ(m_Tree.NextOne(A2, R), B);
    EXPECT_EQ(m_Tree.NextOne(B, R), R); // climbed back to the top: over
    // With A as the top the walk ends here, although B would follow in the larger tree.
    EXPECT_EQ(m_Tree.NextOne(A2, A), A);
    EXPECT_EQ(m_Tree.NextOne(S1, S), S);
    // S1 does not lie below R, so the climb never meets R and runs out of parents instead.
    EXPECT_EQ(m_Tree.NextOne(S1, R), nullptr); // no parent after S
}

TEST_F(TreeWithDataCtrlTest, CheckingABranchCountsUpAndMarksAParentWhenItsLastDescendantIsChecked) {
    // Marks A, A1 and A2 and adds the three to the count of R. R stays unmarked, because B is
    // still missing.
    m_Tree.UpdateChecks(A, 1, 1);
    for (HTREEITEM item : {A, A1, A2})
        EXPECT_TRUE(m_Tree.IsChecked(item));
    EXPECT_EQ(Checked(A), 3u);
    EXPECT_EQ(Checked(A1), 1u);
    EXPECT_EQ(Checked(R), 3u);
    EXPECT_FALSE(m_Tree.IsChecked(R));
    EXPECT_FALSE(m_Tree.IsChecked(B));

    // B brings the count of R to 4, which is everything below it. R is then marked and counts
    // itself, giving 5.
    m_Tree.UpdateChecks(B, 1, 1);
    EXPECT_TRUE(m_Tree.IsChecked(B));
    EXPECT_TRUE(m_Tree.IsChecked(R));
    EXPECT_EQ(Checked(R), 5u);

    // Clearing any descendant clears every ancestor's mark.
    m_Tree.UpdateChecks(A1, 0, 1);
    EXPECT_FALSE(m_Tree.IsChecked(A1));
    EXPECT_FALSE(m_Tree.IsChecked(A));
    EXPECT_FALSE(m_Tree.IsChecked(R));
    EXPECT_TRUE(m_Tree.IsChecked(A2));
    EXPECT_TRUE(m_Tree.IsChecked(B));
    EXPECT_EQ(Checked(A1), 0u);
    // Only A2 is left in A. R drops from 5 to 2, keeping A2 and B: A1 goes, and so do A and R,
    // since they lose their marks.
    EXPECT_EQ(Checked(A), 1u);
    EXPECT_EQ(Checked(R), 2u);

    // Checking A1 again restores the full state; the second tree was never touched.
    m_Tree.UpdateChecks(A1, 1, 1);
    // One check completes A, and A in turn completes R, so marks and counts are restored all the
    // way up.
    EXPECT_TRUE(m_Tree.IsChecked(A));
    EXPECT_TRUE(m_Tree.IsChecked(R));
    EXPECT_EQ(Checked(A), 3u);
    EXPECT_EQ(Checked(R), 5u);
    EXPECT_EQ(Checked(S), 0u);
    EXPECT_FALSE(m_Tree.IsChecked(S));
}

TEST_F(TreeWithDataCtrlTest, TheIncludeSwitchLeavesTheItemsOwnMarkToTheCaller) {
    // With the last argument 0 the counts move as if A were marked, 3 in A and in R, but its mark
    // is not set. The caller has to set it, or mark and count disagree.
    m_Tree.UpdateChecks(A, 1, 0);
    EXPECT_FALSE(m_Tree.IsChecked(A));
    EXPECT_TRUE(m_Tree.IsChecked(A1));
    EXPECT_TRUE(m_Tree.IsChecked(A2));
    EXPECT_EQ(Checked(A), 3u);
    EXPECT_EQ(Checked(R), 3u);
}

TEST_F(TreeWithDataCtrlTest, AnItemWithoutANodeOnlyMarksItsBranch) {
    // Kept aside because the tree loses the pointer on the next line and can no longer delete the
    // node.
    ProbeNode* node = static_cast<ProbeNode*>(m_Tree.GetItemNode(A));
    m_Tree.SetItemData(A, 0);
    m_Tree.UpdateChecks(A, 1, 1);
    for (HTREEITEM item : {A, A1, A2})
        EXPECT_TRUE(m_Tree.IsChecked(item));
    EXPECT_EQ(Checked(A1), 1u);
    // The amount to pass upwards comes from the node of the item. Without one the ancestors are
    // neither counted nor marked, while the children still count themselves.
    EXPECT_EQ(Checked(R), 0u);
    EXPECT_FALSE(m_Tree.IsChecked(R));
    delete node;
}

TEST_F(TreeWithDataCtrlTest, CheckStatesOtherThanZeroAndOneAreIgnored) {
    // Neither value may set a mark or change a count, in the branch or above it.
    m_Tree.UpdateChecks(A, 2, 1);
    m_Tree.UpdateChecks(A, -1, 1);
    for (HTREEITEM item : {R, A, A1, A2})
        EXPECT_FALSE(m_Tree.IsChecked(item));
    EXPECT_EQ(Checked(A), 0u);
    EXPECT_EQ(Checked(R), 0u);

    // SetCheck bypasses the propagation, so this tests how IsChecked reads a stored 2.
    m_Tree.SetCheck(A, 2);
    EXPECT_FALSE(m_Tree.IsChecked(A)); // only exactly 1 is checked
}

TEST_F(TreeWithDataCtrlTest, WholeTreeOperationsCoverTheFirstTopLevelItemOnly) {
    // The walk starts at the first top-level item and does not go on to its siblings, so S and S1
    // keep their flag.
    m_Tree.ResetDisplay();
    EXPECT_FALSE(N(R).CanDisplayResult());
    EXPECT_FALSE(N(A2).CanDisplayResult());
    EXPECT_TRUE(N(S).CanDisplayResult());
    EXPECT_TRUE(N(S1).CanDisplayResult());

    m_Tree.ClearAllItemData();
    // The five nodes of R, A, A1, A2 and B.
    EXPECT_EQ(m_Deleted, 5);
    // The data must be zeroed along with the deletion, or deleting the items later would delete
    // the same nodes again.
    for (HTREEITEM item : {R, A, A1, A2, B})
        EXPECT_EQ(m_Tree.GetItemData(item), 0u);
    EXPECT_NE(m_Tree.GetItemData(S1), 0u);
    EXPECT_EQ(m_Tree.GetCount(), 7u); // the items stay

    // Deleting the items takes the remaining nodes with them.
    m_Tree.DeleteAllItems();
    // Only S and S1 were left to delete, and 5 + 2 = 7 shows that no node was deleted twice.
    EXPECT_EQ(m_Deleted, 7);
    EXPECT_EQ(m_Tree.GetRootItem(), nullptr);
}

TEST_F(TreeWithDataCtrlTest, OnDestroyDeletesEveryNode) {
    // Unlike the whole-tree operations above, this reaches the second top-level item too. The
    // items go as well, so the tree's destructor finds no node left.
    m_Tree.OnDestroy();
    EXPECT_EQ(m_Deleted, 7);
    EXPECT_EQ(m_Tree.GetCount(), 0u);
}

TEST(TreeWithDataCtrlLifetime, TheControlsDestructorDeletesTheNodesItStillOwns) {
    // Lives outside the block, because the nodes write to it while the tree is being destroyed.
    int deleted = 0;
    {
        TestTree tree;
        HTREEITEM top = tree.Add(L"R", nullptr, new ProbeNode(2, &deleted));
        tree.Add(L"C", top, new ProbeNode(1, &deleted));
        // A second top-level item, which a cleanup that stopped after the first branch would leave
        // behind.
        tree.Add(L"S", nullptr, new ProbeNode(1, &deleted));
    }
    EXPECT_EQ(deleted, 3);
}

TEST_F(TreeWithDataCtrlTest, ResetNodeRunCountsLeavesTheSecondTreeAlone) {
    {
        // The logs may go before the counts are checked, as the nodes keep their own counts. The
        // folder is declared first and so outlives the suite log.
        CTempFolder folder("zt_tree");
        CTestSuiteLog suite(folder / "logs");
        CTestLog* log = suite.AddTestLog("passed");
        log->RecordStatus(TS_PASSED);
        for (HTREEITEM item : {R, A1, S1})
            N(item).IncrementRunCount(*log);
    }

    // Clears the branch of R only, so S1 keeps its one passed run.
    m_Tree.ResetNodeRunCounts();
    EXPECT_EQ(N(R).RunCount(), 0u);
    EXPECT_EQ(N(A1).PassCount(), 0u);
    EXPECT_EQ(N(S1).RunCount(), 1u);
    EXPECT_EQ(N(S1).PassCount(), 1u);

    // Resetting by item works in either branch.
    m_Tree.ResetRunCount(S1);
    EXPECT_EQ(N(S1).PassCount(), 0u);
}

// T (expanded) holds C1 (collapsed, holding G) and C2; T2 is a second top-level item. The visible
// rows are T, C1, C2, T2.
template <class Tree> class KeyTree {
public:
    // Passes its arguments on to the tree's constructor, so the same rows serve the plain tree,
    // which takes none, and the data tree, which takes two flags. The items get no nodes.
    template <class... Args> explicit KeyTree(Args... args) : tree(args...) {
        T = tree.InsertItem(L"T", TVI_ROOT, true);
        C1 = tree.InsertItem(L"C1", T, false);
        G = tree.InsertItem(L"G", C1, false);
        C2 = tree.InsertItem(L"C2", T, false);
        T2 = tree.InsertItem(L"T2");
        // Sets the page size: Page Down from T moves two rows, over C1 to C2.
        tree.SetVisibleCount(2);
    }
    // Selects the starting row first, so the result does not depend on where an earlier key left
    // the selection.
    HTREEITEM Press(HTREEITEM from, unsigned key) {
        tree.SelectItem(from);
        tree.OnKeyDown(key, 1, 0);
        return tree.GetSelectedItem();
    }
    Tree tree;
    HTREEITEM T{}, C1{}, G{}, C2{}, T2{};
};

TEST(TreeModelKeys, DefaultProcessingMovesTheSelectionOverVisibleItems) {
    KeyTree<CTreeCtrl> k;
    // The keys in this table do not expand or collapse anything, so one tree serves all rows.
    // Moves past either end are cut off: from C2 a page of two rows would pass T2 and stops there.
    const struct {
        HTREEITEM from;
        unsigned key;
        HTREEITEM expected;
        const char* what;
    } cases[] = {
        {k.T, VK_DOWN, k.C1, "down into the expanded item"},
        {k.C1, VK_DOWN, k.C2, "down past a collapsed item's child"},
        {k.C2, VK_DOWN, k.T2, "down out of the branch"},
        {k.T2, VK_DOWN, k.T2, "down at the end stays"},
        {k.T2, VK_UP, k.C2, "up into the expanded branch's last visible item"},
        {k.C1, VK_UP, k.T, "up to the parent"},
        {k.T, VK_UP, k.T, "up at the start stays"},
        {k.C2, VK_HOME, k.T, "home"},
        {k.T, VK_END, k.T2, "end"},
        {k.T, VK_NEXT, k.C2, "page down by the visible count"},
        {k.C2, VK_NEXT, k.T2, "page down stops at the end"},
        {k.T2, VK_PRIOR, k.C1, "page up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(k.Press(c.from, c.key), c.expected);
    }
    EXPECT_EQ(k.tree.OnGetDlgCode(), static_cast<unsigned>(DLGC_WANTCHARS));
}

TEST(TreeModelKeys, LeftAndRightExpandAndCollapseInThePlainTree) {
    KeyTree<CTreeCtrl> k;
    // The presses build on each other. The first Right only opens C1, the second steps into G;
    // Left goes back to the parent, and a second Left closes C1.
    EXPECT_EQ(k.Press(k.C1, VK_RIGHT), k.C1);
    EXPECT_TRUE(k.tree.IsExpanded(k.C1));
    EXPECT_EQ(k.Press(k.C1, VK_RIGHT), k.G);
    EXPECT_EQ(k.Press(k.G, VK_LEFT), k.C1);
    EXPECT_EQ(k.Press(k.C1, VK_LEFT), k.C1);
    EXPECT_FALSE(k.tree.IsExpanded(k.C1));
}

// Installs a main window that records the messages it receives, in order.
class KeyForwardingTest : public ::testing::Test {
protected:
    struct Message {
        std::uint32_t message;
        std::uint64_t wParam;
        std::uint64_t lParam;
    };
    void SetUp() override {
        m_Main.SetMessageHandler([this](std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
            m_Messages.push_back({message, wParam, lParam});
        });
        AfxSetMainWnd(&m_Main);
    }
    // The main window is process-wide state, and m_Main is about to be destroyed, so the pointer
    // must not stay behind.
    void TearDown() override { AfxSetMainWnd(nullptr); }

    CWnd m_Main;
    std::vector<Message> m_Messages;
};

TEST_F(KeyForwardingTest, ReadOnlyForwardingTreeHandsNavigationKeysToTheMainWindow) {
    // The first argument turns forwarding on. It takes effect only together with the read-only
    // state set next.
    KeyTree<CTreeWithDataCtrl> k(true, false);
    k.tree.ReadOnly(true);
    // DLGC_WANTARROWS makes a dialog pass the arrow keys to the control rather than use them to
    // move the focus.
    EXPECT_EQ(k.tree.OnGetDlgCode(), static_cast<unsigned>(DLGC_WANTCHARS | DLGC_WANTARROWS));
    const unsigned keys[] = {VK_PRIOR, VK_NEXT, VK_END, VK_HOME, VK_UP, VK_DOWN};
    for (unsigned key : keys) {
        SCOPED_TRACE(key);
        m_Messages.clear();
        k.tree.SelectItem(k.C1);
        k.tree.OnKeyDown(key, 3, 0x0148);
        // The key is handed over instead of being processed, so the tree's own selection must not
        // move.
        EXPECT_EQ(k.tree.GetSelectedItem(), k.C1);
        ASSERT_EQ(m_Messages.size(), 1u);
        EXPECT_EQ(m_Messages[0].message, WM_KEYDOWN);
        EXPECT_EQ(m_Messages[0].wParam, key);
        // The lParam is rebuilt in the WM_KEYDOWN layout, flags in the high word and repeat count
        // in the low one: 0x0148 and 3 give 0x01480003.
        EXPECT_EQ(m_Messages[0].lParam, (0x0148u << 16) | 3u);
    }

    // Without a main window the key is dropped, not processed.
    AfxSetMainWnd(nullptr);
    m_Messages.clear();
    EXPECT_EQ(k.Press(k.C1, VK_DOWN), k.C1);
    EXPECT_TRUE(m_Messages.empty());
}

TEST_F(KeyForwardingTest, WithEitherFlagClearTheTreeMovesItsOwnSelection) {
    // The three combinations in which at least one flag is clear; both set is the forwarding case
    // above.
    const struct {
        bool forwarding;
        bool readOnly;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "forwarding " << c.forwarding << " read-only " << c.readOnly);
        m_Messages.clear();
        KeyTree<CTreeWithDataCtrl> k(c.forwarding, false);
        k.tree.ReadOnly(c.readOnly);
        EXPECT_EQ(k.Press(k.T, VK_DOWN), k.C1);
        EXPECT_EQ(k.Press(k.C1, VK_END), k.T2);
        EXPECT_TRUE(m_Messages.empty());
        EXPECT_EQ(k.tree.OnGetDlgCode(), static_cast<unsigned>(DLGC_WANTCHARS));
    }
}

TEST_F(KeyForwardingTest, LeftAndRightNeverExpandOrCollapse) {
    // Covers both flags clear and both set. Left and Right are not among the forwarded keys, so
    // even the forwarding tree swallows them without sending a message.
    for (bool flags : {false, true}) {
        SCOPED_TRACE(flags);
        KeyTree<CTreeWithDataCtrl> k(flags, false);
        k.tree.ReadOnly(flags);
        EXPECT_EQ(k.Press(k.C1, VK_RIGHT), k.C1);
        EXPECT_FALSE(k.tree.IsExpanded(k.C1));
        EXPECT_EQ(k.Press(k.C1, VK_LEFT), k.C1);
        EXPECT_EQ(k.Press(k.T, VK_LEFT), k.T);
        // T was expanded from the start, and Left must not close it.
        EXPECT_TRUE(k.tree.IsExpanded(k.T));
        EXPECT_TRUE(m_Messages.empty());
    }
}

TEST(TreeWithDataCtrlFlags, DirtyAndReadOnlyStartClear) {
    CTreeWithDataCtrl tree;
    EXPECT_FALSE(tree.IsDirtyFlag());
    EXPECT_FALSE(tree.ReadOnly());
    tree.SetDirtyFlag(true);
    // ReadOnly sets the state when given an argument and reads it when called without one.
    tree.ReadOnly(true);
    EXPECT_TRUE(tree.IsDirtyFlag());
    EXPECT_TRUE(tree.ReadOnly());
    // The default tree does not forward, even when read-only.
    EXPECT_EQ(tree.OnGetDlgCode(), static_cast<unsigned>(DLGC_WANTCHARS));
}

} // namespace
