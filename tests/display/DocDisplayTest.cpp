// The document display: depth rule, initial check marks, node parents and clearing.
#include "display/DocDisplay.h"

#include "display/TreeWithDataCtrl.h"
#include "nodes/NodeInfo.h"
#include "services/AppState.h"
#include "tests/support/ProcessState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// A node that counts its own destruction, which lets a test see how many nodes the display has
// deleted. The counter must outlive the nodes.
class CountedNode : public CNodeInfo {
public:
    CountedNode(const wchar_t* name, int* deleted)
        : CNodeInfo({{L"name", name}}, nullptr, L"Group"), m_Deleted(deleted) {}
    ~CountedNode() override { ++*m_Deleted; }

private:
    int* m_Deleted;
};

class DocDisplayTest : public ::testing::Test {
protected:
    // AddToDisplay takes the node as an integer, so the pointer travels as one. The display's
    // Clear deletes the node; the test must not.
    std::uint64_t NewNode(const wchar_t* name) {
        return reinterpret_cast<std::uintptr_t>(new CountedNode(name, &m_Deleted));
    }
    // Searches depth first from each top-level item, since the tree may have several. The first
    // match wins, so a test should give its items distinct texts. Returns null when nothing
    // matches.
    HTREEITEM Find(const std::wstring& text) {
        for (HTREEITEM top = m_Tree.GetRootItem(); top; top = m_Tree.GetNextSiblingItem(top)) {
            if (HTREEITEM found = FindUnder(top, text))
                return found;
        }
        return nullptr;
    }
    HTREEITEM FindUnder(HTREEITEM item, const std::wstring& text) {
        if (m_Tree.GetItemText(item) == text)
            return item;
        // The item itself is compared before its children, so a parent is found ahead of a
        // descendant with the same text.
        for (HTREEITEM child = m_Tree.GetChildItem(item); child; child = m_Tree.GetNextSiblingItem(child)) {
            if (HTREEITEM found = FindUnder(child, text))
                return found;
        }
        return nullptr;
    }
    // A top-level item has no parent, and the tests read that as an empty text.
    std::wstring ParentText(const wchar_t* text) {
        return m_Tree.GetItemText(m_Tree.GetParentItem(Find(text)));
    }

    // Declared first, so it is in place before the tree and the display are built and goes away
    // after them. The same order lets m_Deleted outlive the tree, and the tree outlive the display
    // that refers to it.
    CProcessState m_State;
    int m_Deleted = 0;
    CTreeWithDataCtrl m_Tree;
    CDocDisplay m_Display{m_Tree};
};

TEST_F(DocDisplayTest, LevelsMakeChildrenSiblingsAndSiblingsOfAncestors) {
    // The level decides the parent: D at level 1 after C at level 2 climbs back under A, E at
    // level 2 goes under D, the latest level 1 item, and F at level 0 starts a second top-level
    // item.
    const struct {
        const wchar_t* text;
        int level;
    } inserts[] = {{L"A", 0}, {L"B", 1}, {L"C", 2}, {L"D", 1}, {L"E", 2}, {L"F", 0}};
    for (const auto& insert : inserts)
        m_Display.AddToDisplay(insert.text, insert.level, NewNode(insert.text));

    EXPECT_EQ(m_Tree.GetItemText(m_Tree.GetRootItem()), L"A");
    EXPECT_EQ(ParentText(L"A"), L"");
    EXPECT_EQ(ParentText(L"B"), L"A");
    EXPECT_EQ(ParentText(L"C"), L"B");
    EXPECT_EQ(ParentText(L"D"), L"A");
    EXPECT_EQ(ParentText(L"E"), L"D");
    EXPECT_EQ(ParentText(L"F"), L"");
    EXPECT_EQ(m_Tree.GetNextSiblingItem(Find(L"A")), Find(L"F"));
    EXPECT_EQ(m_Tree.GetNextSiblingItem(Find(L"B")), Find(L"D"));
    EXPECT_TRUE(m_Tree.IsExpanded(Find(L"A")));

    // Each node's parent is the parent item's node.
    for (const auto& insert : inserts) {
        SCOPED_TRACE(insert.text);
        HTREEITEM item = Find(insert.text);
        // For A and F the parent item is null, so this also checks that a top-level node has no
        // parent node.
        EXPECT_EQ(m_Tree.GetItemNode(item)->ParentNode(), m_Tree.GetItemNode(m_Tree.GetParentItem(item)));
    }
    EXPECT_EQ(m_Display.GetLastItem(), Find(L"F"));
    EXPECT_EQ(m_Display.GetDepth(), 0); // the depth counts from the first level given
}

TEST_F(DocDisplayTest, ALevelMoreThanOneDeeperIsOneDeeper) {
    // Level 3 in an empty tree still makes a top-level item and moves the depth by one step, to 1.
    // Level 7 after it is again taken as one step, to 2, and the item lands directly under
    // "first".
    m_Display.AddToDisplay(L"first", 3, 0);
    EXPECT_EQ(m_Tree.GetParentItem(Find(L"first")), nullptr);
    EXPECT_EQ(m_Display.GetDepth(), 1);
    m_Display.AddToDisplay(L"deep", 7, 0);
    EXPECT_EQ(ParentText(L"deep"), L"first");
    EXPECT_EQ(m_Display.GetDepth(), 2);
    // A node value of 0 means an item without a node, and it is stored as given.
    EXPECT_EQ(m_Tree.GetItemData(Find(L"deep")), 0u);
}

TEST_F(DocDisplayTest, ItemsStartUncheckedOnlyInADebugRunOutsideValidation) {
    // Expected is the check state of new items. Only a debug run with validation 0 gives 0; a
    // debug run with validation 1 starts checked like a normal run.
    const struct {
        ERunType runType;
        std::uint8_t validation;
        int expected;
    } cases[] = {
        {eNormalRun, 0, 1},
        {eNormalRun, 1, 1},
        {eDebugRun, 0, 0},
        {eDebugRun, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "run type " << c.runType << " validation " << int(c.validation));
        // The run type and validation flag are process-wide and decide the mark an item starts
        // with, so they are set before the items are added.
        CAppState::m_sTheApp->m_RunType = c.runType;
        CAppState::m_sTheApp->m_Validation = c.validation;
        // Removes the items of the round before, which have the same texts; otherwise Find would
        // return the old ones.
        m_Display.Clear();
        m_Display.AddToDisplay(L"root", 0, 0);
        m_Display.AddToDisplay(L"child", 1, 0);
        EXPECT_EQ(m_Display.GetCheck(Find(L"root")), c.expected);
        EXPECT_EQ(m_Display.GetCheck(Find(L"child")), c.expected);
    }
}

TEST_F(DocDisplayTest, ClearDeletesEveryNodeAndItemButKeepsTheDepth) {
    m_Display.AddToDisplay(L"A", 0, NewNode(L"A"));
    m_Display.AddToDisplay(L"B", 1, NewNode(L"B"));
    m_Display.AddToDisplay(L"F", 0, NewNode(L"F")); // a second top-level item
    m_Display.AddToDisplay(L"G", 1, NewNode(L"G"));
    m_Display.Clear();
    // Four nodes under two top-level items: Clear has to go on past the first root and its
    // children, and delete each node once.
    EXPECT_EQ(m_Deleted, 4);
    EXPECT_EQ(m_Tree.GetRootItem(), nullptr);
    EXPECT_EQ(m_Display.GetLastItem(), nullptr);
    // The last insert, G, was at level 1, and Clear leaves that depth standing although the tree
    // is empty.
    EXPECT_EQ(m_Display.GetDepth(), 1);

    // With the depth still at 1, level 0 must not look for a sibling or an ancestor among the
    // deleted items; it makes a new root. The next item at level 1 then goes under it as usual.
    m_Display.AddToDisplay(L"again", 0, 0);
    EXPECT_EQ(m_Tree.GetRootItem(), Find(L"again"));
    m_Display.AddToDisplay(L"under", 1, 0);
    EXPECT_EQ(ParentText(L"under"), L"again");
}

TEST_F(DocDisplayTest, UpdateDisplayRedrawsWithEraseAndReadOnlyIsTheTrees) {
    std::vector<bool> erases;
    m_Tree.SetInvalidateHandler([&](bool erase) { erases.push_back(erase); });
    m_Display.UpdateDisplay();
    // Compares the whole list, so it demands exactly one redraw, and that one with erase.
    EXPECT_EQ(erases, std::vector<bool>{true});

    EXPECT_FALSE(m_Display.ReadOnly());
    // Set through the display and read back from the tree, which shows that the display passes the
    // flag on.
    m_Display.ReadOnly(true);
    EXPECT_TRUE(m_Tree.ReadOnly());
    EXPECT_TRUE(m_Display.ReadOnly());
}

} // namespace
