// The tree control with node data: ownership, walks, check propagation and key handling.
#include "display/TreeWithDataCtrl.h"

#include "nodes/NodeInfo.h"
#include "platform/Window.h"

#include <cstdint>

// Keeps a tree of check boxes in step with the nodes its items own. An item's data word holds its
// node pointer, which ClearItemData deletes and zeroes. TraverseTree and TraverseChildren step
// with NextOne and call a member function on each item the filter admits; the whole-tree
// operations and UpdateChecks build on them. UpdateChecks also climbs, correcting the ancestors'
// counts and marks. Keys are forwarded only when both the constructor's flag and the read-only
// flag are set.
CTreeWithDataCtrl::CTreeWithDataCtrl(bool keyForwarding, bool) : m_KeyForwarding(keyForwarding) {}

// The items must go here, not in the base destructor, where a virtual call would no longer reach
// this class's OnDeleteItem and the nodes would stay allocated.
CTreeWithDataCtrl::~CTreeWithDataCtrl() {
    DeleteAllItems();
}

CNodeInfo* CTreeWithDataCtrl::GetItemNode(HTREEITEM item) const {
    return reinterpret_cast<CNodeInfo*>(static_cast<std::uintptr_t>(GetItemData(item)));
}

HTREEITEM CTreeWithDataCtrl::NextOne(HTREEITEM current, HTREEITEM const top) {
    if (HTREEITEM child = GetChildItem(current))
        return child;
    if (HTREEITEM sibling = GetNextSiblingItem(current))
        return sibling;
    // The climb begins at the parent, so current must lie below top. Testing for top before
    // looking at its sibling is what keeps the walk from leaving the subtree.
    for (HTREEITEM p = GetParentItem(current); p != nullptr; p = GetParentItem(p)) {
        if (p == top)
            return top;
        if (HTREEITEM sibling = GetNextSiblingItem(p))
            return sibling;
    }
    return nullptr;
}

void CTreeWithDataCtrl::Handle(HTREEITEM item, VisitFn visit, FilterFn filter) {
    if (filter == nullptr || (this->*filter)(item))
        (this->*visit)(item);
}

void CTreeWithDataCtrl::TraverseTree(HTREEITEM start, VisitFn visit, FilterFn filter) {
    if (start == nullptr)
        return;
    Handle(start, visit, filter);
    TraverseChildren(start, visit, filter);
}

void CTreeWithDataCtrl::TraverseChildren(HTREEITEM start, VisitFn visit, FilterFn filter) {
    if (start == nullptr)
        return;
    // NextOne runs after the visit, so a visitor may clear an item's data but must not delete the
    // item. With children B and D of start, and C under B, the order is B, C, D; the climb from D
    // then yields start and ends the loop.
    for (HTREEITEM item = GetChildItem(start); item != nullptr && item != start; item = NextOne(item, start))
        Handle(item, visit, filter);
}

void CTreeWithDataCtrl::ClearItemData(HTREEITEM const item) {
    if (CNodeInfo* node = GetItemNode(item)) {
        delete node;
        // Zeroing the word makes a second call harmless, as when OnDestroy has cleared an item
        // that is deleted later.
        SetItemData(item, 0);
    }
}

void CTreeWithDataCtrl::OnDeleteItem(HTREEITEM item) {
    ClearItemData(item);
}

// Touches this item and its own node only; the subtree and the ancestors are left to UpdateChecks.
void CTreeWithDataCtrl::CheckItem(HTREEITEM const item) {
    SetCheck(item, 1);
    if (CNodeInfo* node = GetItemNode(item))
        node->SetAllChecks();
}

void CTreeWithDataCtrl::UncheckItem(HTREEITEM const item) {
    SetCheck(item, 0);
    if (CNodeInfo* node = GetItemNode(item))
        node->ClearAllChecks();
}

void CTreeWithDataCtrl::ResetRunCount(HTREEITEM const item) {
    if (CNodeInfo* node = GetItemNode(item))
        node->ResetRunCount();
}

void CTreeWithDataCtrl::ResetItemDisplay(HTREEITEM const item) {
    if (CNodeInfo* node = GetItemNode(item))
        node->SetDisplayResult(false);
}

void CTreeWithDataCtrl::ClearAllItemData() {
    TraverseTree(GetRootItem(), &CTreeWithDataCtrl::ClearItemData, nullptr);
}

void CTreeWithDataCtrl::ResetDisplay() {
    TraverseTree(GetRootItem(), &CTreeWithDataCtrl::ResetItemDisplay, nullptr);
}

void CTreeWithDataCtrl::ResetNodeRunCounts() {
    TraverseTree(GetRootItem(), &CTreeWithDataCtrl::ResetRunCount, nullptr);
}

void CTreeWithDataCtrl::UpdateChecks(HTREEITEM item, int newState, int includeItem) {
    if (newState != 0 && newState != 1)
        return;
    const bool checking = newState == 1;

    // The change in checked items must be taken before SetAllChecks or ClearAllChecks overwrites
    // the count. A branch of 3 with 1 checked gives +2 when checking and -1 when clearing.
    std::int32_t delta = 0;
    if (CNodeInfo* node = GetItemNode(item)) {
        if (checking) {
            delta = static_cast<std::int32_t>(node->GetTotalDescendents() - node->GetCheckedDescendents());
            node->SetAllChecks();
        } else {
            delta = -static_cast<std::int32_t>(node->GetCheckedDescendents());
            node->ClearAllChecks();
        }
    }

    const VisitFn mark = checking ? &CTreeWithDataCtrl::CheckItem : &CTreeWithDataCtrl::UncheckItem;
    if (includeItem == 1)
        TraverseTree(item, mark, nullptr);
    else
        TraverseChildren(item, mark, nullptr);

    if (delta == 0)
        return;
    // An ancestor whose own mark changes on the way up also changes the counts of every ancestor
    // above it: `changed` carries those changes (+1 each when checking, -1 each when clearing).
    std::int64_t changed = 0;
    for (HTREEITEM a = GetParentItem(item); a != nullptr; a = GetParentItem(a)) {
        CNodeInfo* node = GetItemNode(a);
        if (node == nullptr)
            continue;
        if (checking) {
            node->SetCheckedDescendents(node->GetCheckedDescendents() +
                                        static_cast<std::uint64_t>(delta + changed));
            // One short of the total means that only the ancestor's own mark is missing. With a
            // total of 4 and 2 checked, a delta of 1 gives 3, so the ancestor is marked and
            // becomes 4, and the next one up gains 2.
            if (node->GetCheckedDescendents() == node->GetTotalDescendents() - 1) {
                ++changed;
                node->SetCheckedDescendents(node->GetCheckedDescendents() + 1);
                SetCheck(a, 1);
            }
        } else {
            // A full count means the ancestor was marked itself, so its own mark is lost too; this
            // must be tested before the count changes. From 4 of 4, a delta of -1 gives 4 - 2 = 2.
            // The negative sum works because unsigned addition wraps.
            if (node->GetCheckedDescendents() == node->GetTotalDescendents())
                --changed;
            node->SetCheckedDescendents(node->GetCheckedDescendents() +
                                        static_cast<std::uint64_t>(delta + changed));
            SetCheck(a, 0);
        }
    }
}

// Without DLGC_WANTARROWS a dialog would use the arrow keys to move the focus, and OnKeyDown could
// not forward them.
unsigned CTreeWithDataCtrl::OnGetDlgCode() {
    unsigned code = CTreeCtrl::OnGetDlgCode();
    if (m_KeyForwarding && m_ReadOnly)
        code |= DLGC_WANTARROWS;
    return code;
}

// The forwarded message packs its argument as WM_KEYDOWN does, with the repeat count in the low 16
// bits and the flags above: repeat 1 and flags 0x148 give 0x01480001.
void CTreeWithDataCtrl::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    if (m_KeyForwarding && m_ReadOnly) {
        switch (key) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_UP:
        case VK_DOWN:
            // A read-only tree in a viewer scrolls the main window's view instead of its selection.
            if (CWnd* main = AfxGetMainWnd())
                main->SendMessage(WM_KEYDOWN, key,
                                  (static_cast<std::uint64_t>(flags & 0xFFFFu) << 16) | (repeat & 0xFFFFu));
            // Reached even without a main window, so these keys never move the selection of a
            // read-only forwarding tree.
            return;
        default:
            break;
        }
    }
    // Branches never expand or collapse from the keyboard.
    if (key == VK_LEFT || key == VK_RIGHT)
        return;
    CTreeCtrl::OnKeyDown(key, repeat, flags);
}

// The nodes are freed before the base class handles the destruction, while the items can still be
// walked. Nodes under further top-level items stay until their items are deleted.
void CTreeWithDataCtrl::OnDestroy() {
    ClearAllItemData();
    CTreeCtrl::OnDestroy();
}
