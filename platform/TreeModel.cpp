// The headless tree control: items are heap nodes linked to parent, siblings and first and last child,
// so that every navigation step and an insertion at the end of a child list cost O(1).
#include "platform/TreeModel.h"

#include <utility>

// Keeps a forest of items with text, data, check state and expansion, and moves a selection
// through it by key. InsertItem links nodes in, and the control holds the first and last top-level
// item, the selection and the count. Navigation follows the links: the visible-item functions skip
// what lies under collapsed items, and MoveSelection builds on them. Items are removed all
// together: DeleteAllItems announces them through OnDeleteItem, then FreeAll deletes the nodes.
struct _TREEITEM {
    CString text;
    std::uint64_t data = 0;
    int check = 0;
    bool expanded = false;
    _TREEITEM* parent = nullptr;
    _TREEITEM* firstChild = nullptr;
    _TREEITEM* lastChild = nullptr;
    _TREEITEM* prev = nullptr;
    _TREEITEM* next = nullptr;
};

namespace {
// The first item after item's subtree in pre-order: its next sibling, or the nearest ancestor's.
HTREEITEM NextAfterSubtree(HTREEITEM item) {
    // Climbs until an ancestor has a next sibling. If A has the single child B and B the single
    // child C, then from C it climbs to A and returns A's next sibling, or null when A is the last
    // top-level item.
    while (item) {
        if (item->next)
            return item->next;
        item = item->parent;
    }
    return nullptr;
}

// Pre-order successor over the whole forest, without recursion so that depth costs no stack.
HTREEITEM PreOrderNext(HTREEITEM item) {
    return item->firstChild ? item->firstChild : NextAfterSubtree(item);
}
} // namespace

CTreeCtrl::CTreeCtrl() = default;

CTreeCtrl::~CTreeCtrl() {
    FreeAll();
}

HTREEITEM CTreeCtrl::InsertItem(const CString& text, HTREEITEM parent, bool expanded, int check) {
    // TVI_ROOT is a marker and not a node, so it must become null before parent is dereferenced
    // below. A null parent also means the top level.
    if (parent == TVI_ROOT)
        parent = nullptr;
    auto* item = new _TREEITEM;
    item->text = text;
    item->expanded = expanded;
    item->check = check;
    item->parent = parent;
    // References to the ends of the list being extended, in the parent or in the control, so that
    // one piece of code updates either.
    HTREEITEM& first = parent ? parent->firstChild : m_pFirst;
    HTREEITEM& last = parent ? parent->lastChild : m_pLast;
    // Must read last before it is overwritten below. In an empty list it is null, and the new item
    // becomes first as well.
    item->prev = last;
    if (last)
        last->next = item;
    else
        first = item;
    last = item;
    ++m_Count;
    return item;
}

void CTreeCtrl::DeleteAllItems() {
    // The hook sees parents before their children while every node is still linked. PreOrderNext
    // reads the item after the hook returns, so the hook must not free it.
    for (HTREEITEM item = m_pFirst; item; item = PreOrderNext(item))
        OnDeleteItem(item);
    FreeAll();
}

void CTreeCtrl::FreeAll() {
    // Children before parents: descend to a leaf, free it, and go on with its sibling or parent.
    HTREEITEM item = m_pFirst;
    while (item) {
        while (item->firstChild)
            item = item->firstChild;
        // Read before the delete, since the links go with the node.
        HTREEITEM following = item->next ? item->next : item->parent;
        // Unhooks the item, so that after its last child is freed the parent has no firstChild and
        // is deleted as a leaf. Otherwise the descent would enter freed nodes. For A with children
        // B and C, the order is B, C, A.
        if (item->parent)
            item->parent->firstChild = item->next;
        delete item;
        item = following;
    }
    m_pFirst = m_pLast = m_pSelected = nullptr;
    m_Count = 0;
}

void CTreeCtrl::OnDeleteItem(HTREEITEM) {}

HTREEITEM CTreeCtrl::GetRootItem() const {
    return m_pFirst;
}
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    return item ? item->firstChild : nullptr;
}

HTREEITEM CTreeCtrl::GetLastDescendantItem(HTREEITEM item) const {
    if (!item)
        return nullptr;
    // Expansion is ignored here, so the result may lie under a collapsed item; an item without
    // children returns itself.
    while (item->lastChild)
        item = item->lastChild;
    return item;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    return item ? item->next : nullptr;
}
HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
    return item ? item->prev : nullptr;
}
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    return item ? item->parent : nullptr;
}

HTREEITEM CTreeCtrl::GetNextVisibleItem(HTREEITEM item) const {
    if (!item)
        return nullptr;
    return item->expanded && item->firstChild ? item->firstChild : NextAfterSubtree(item);
}

HTREEITEM CTreeCtrl::GetPrevVisibleItem(HTREEITEM item) const {
    if (!item)
        return nullptr;
    // A first child is shown directly below its parent. For the first top-level item the parent is
    // null, so nothing precedes it.
    if (!item->prev)
        return item->parent;
    item = item->prev;
    // The row above is the deepest last item shown under the previous sibling, or that sibling
    // itself when it is collapsed or has no children.
    while (item->expanded && item->lastChild)
        item = item->lastChild;
    return item;
}

HTREEITEM CTreeCtrl::LastVisibleItem() const {
    HTREEITEM item = m_pLast;
    while (item && item->expanded && item->lastChild)
        item = item->lastChild;
    return item;
}

std::uint64_t CTreeCtrl::GetItemData(HTREEITEM item) const {
    return item ? item->data : 0;
}

bool CTreeCtrl::SetItemData(HTREEITEM item, std::uint64_t data) {
    if (!item)
        return false;
    item->data = data;
    return true;
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const {
    return item ? item->text : CString();
}

bool CTreeCtrl::SetItemText(HTREEITEM item, const CString& text) {
    if (!item)
        return false;
    item->text = text;
    return true;
}

int CTreeCtrl::GetCheck(HTREEITEM item) const {
    return item ? item->check : 0;
}

bool CTreeCtrl::SetCheck(HTREEITEM item, int check) {
    if (!item)
        return false;
    item->check = check;
    return true;
}

bool CTreeCtrl::IsExpanded(HTREEITEM item) const {
    return item && item->expanded;
}

bool CTreeCtrl::Expand(HTREEITEM item, bool expand) {
    if (!item)
        return false;
    item->expanded = expand;
    return true;
}

bool CTreeCtrl::SelectItem(HTREEITEM item) {
    // Null clears the selection, after which the arrow keys Up and Down start at the first item.
    m_pSelected = item;
    return true;
}

void CTreeCtrl::MoveSelection(unsigned key) {
    HTREEITEM sel = m_pSelected;
    // Stays null when a key has nowhere to go, which leaves the selection where it is.
    HTREEITEM target = nullptr;
    switch (key) {
    case VK_UP:
        target = sel ? GetPrevVisibleItem(sel) : m_pFirst;
        break;
    case VK_DOWN:
        target = sel ? GetNextVisibleItem(sel) : m_pFirst;
        break;
    case VK_PRIOR:
    case VK_NEXT: {
        target = sel ? sel : m_pFirst;
        // Stops at the first or last visible item and keeps what it reached: with m_PageRows at 10
        // and 3 rows left, it moves 3.
        for (unsigned row = 0; target && row < m_PageRows; ++row) {
            HTREEITEM step = key == VK_NEXT ? GetNextVisibleItem(target) : GetPrevVisibleItem(target);
            if (!step)
                break;
            target = step;
        }
        break;
    }
    case VK_HOME:
        target = m_pFirst;
        break;
    case VK_END:
        target = LastVisibleItem();
        break;
    case VK_LEFT:
        // An open item with children is closed and stays selected; only the next press moves to
        // its parent.
        if (sel && sel->expanded && sel->firstChild)
            sel->expanded = false;
        else if (sel)
            target = sel->parent;
        break;
    case VK_RIGHT:
        // The reverse of VK_LEFT: the first press opens the item, the next goes to its first
        // child.
        if (sel && sel->firstChild && !sel->expanded)
            sel->expanded = true;
        else if (sel)
            target = sel->firstChild;
        break;
    default:
        break;
    }
    if (target)
        m_pSelected = target;
}

void CTreeCtrl::OnKeyDown(unsigned key, unsigned repeat, unsigned) {
    // A repeat count of 0 still counts as one key press.
    for (unsigned n = 0; n < (repeat == 0 ? 1u : repeat); ++n)
        MoveSelection(key);
}

unsigned CTreeCtrl::OnGetDlgCode() {
    return DLGC_WANTCHARS;
}

void CTreeCtrl::OnDestroy() {
    // Goes through DeleteAllItems so that OnDeleteItem is called for the items; the destructor
    // calls FreeAll alone, which does nothing on an already empty tree.
    DeleteAllItems();
}
