// The document display: depth bookkeeping for the parser's inserts.
#include "display/DocDisplay.h"

#include "display/TreeWithDataCtrl.h"
#include "nodes/NodeInfo.h"
#include "services/AppState.h"

// Builds the tree in document order from two pieces of state, the current depth and the last
// inserted item. AddToDisplay climbs from that item to the new item's parent, inserts there and
// links the two nodes. The other methods act on the control as a whole or on a given item.
CDocDisplay::CDocDisplay(CTreeWithDataCtrl& tree) : m_Tree(tree) {}

void CDocDisplay::AddToDisplay(const wchar_t* text, int level, std::uint64_t data) {
    // At depth 3, level 2 climbs twice to the ancestor at depth 1; the increment below then gives
    // the new item depth 2.
    if (level <= m_Depth) {
        for (int climb = m_Depth - level + 1; climb > 0; --climb) {
            m_LastItem = m_Tree.GetParentItem(m_LastItem);
            --m_Depth;
        }
    }
    ++m_Depth;

    const HTREEITEM parent = m_LastItem;
    m_LastItem = m_Tree.InsertItem(text != nullptr ? text : L"", parent ? parent : TVI_ROOT, true, 0);

    const CAppState& app = *CAppState::m_sTheApp;
    const bool unchecked = app.m_RunType == eDebugRun && app.m_Validation == 0;
    m_Tree.SetCheck(m_LastItem, unchecked ? 0 : 1);

    if (data != 0) {
        auto* node = reinterpret_cast<CNodeInfo*>(static_cast<std::uintptr_t>(data));
        // A top-level item has no parent item, so its node's parent is left untouched.
        if (parent != nullptr)
            node->ParentNode(m_Tree.GetItemNode(parent));
        m_Tree.SetItemData(m_LastItem, data);
    }
}

void CDocDisplay::Clear() {
    m_Tree.ClearAllItemData();
    m_Tree.DeleteAllItems();
    m_LastItem = nullptr;
}

void CDocDisplay::UpdateDisplay() {
    m_Tree.Invalidate(true);
}

int CDocDisplay::GetCheck(HTREEITEM const item) const {
    return m_Tree.GetCheck(item);
}

void CDocDisplay::ReadOnly(bool readOnly) {
    m_Tree.ReadOnly(readOnly);
}

bool CDocDisplay::ReadOnly() const {
    return m_Tree.ReadOnly();
}
