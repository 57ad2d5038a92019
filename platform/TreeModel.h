// A headless tree control: items with text, a data word, a check mark, an expanded state and one
// selected item, navigated the way a window toolkit's tree is. Nothing is drawn; a redraw is an
// invalidation of the window.
#pragma once

#include "platform/Types.h"
#include "platform/WString.h"
#include "platform/Window.h"

#include <cstdint>

// The parent that stands for the top level in InsertItem.
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));

// Answers to the dialog-code query.
enum : unsigned {
    DLGC_WANTARROWS = 0x0001,
    DLGC_WANTCHARS = 0x0080,
};

// Key codes the tree acts on.
enum : unsigned {
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
};

// The key-down message a tree forwards; wParam is the key, lParam (flags << 16) | repeat count.
constexpr std::uint32_t WM_KEYDOWN = 0x0100;

// Item handles stay valid until DeleteAllItems or the control's destruction; every query on a null
// handle answers null, 0 or the empty text, and every change to a null handle is ignored.
// Each navigation step (child, sibling, parent) costs O(1).
class CTreeCtrl : public CWnd {
public:
    CTreeCtrl();
    ~CTreeCtrl() override;

    // Inserts an item as the last child of parent (TVI_ROOT or null: at top level).
    // Returns the new item's handle.
    HTREEITEM InsertItem(const CString& text, HTREEITEM parent = TVI_ROOT, bool expanded = false,
                         int check = 0);
    // Removes every item. OnDeleteItem is called for each one first, in pre-order.
    void DeleteAllItems();

    HTREEITEM GetRootItem() const; // first top-level item
    HTREEITEM GetChildItem(HTREEITEM item) const;
    // The last item of item's subtree in pre-order (item itself when it has no children), reached in
    // as many steps as the subtree is deep.
    HTREEITEM GetLastDescendantItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    // The item below or above in the displayed order: children of collapsed items are hidden.
    HTREEITEM GetNextVisibleItem(HTREEITEM item) const;
    HTREEITEM GetPrevVisibleItem(HTREEITEM item) const;
    unsigned GetCount() const { return m_Count; }

    std::uint64_t GetItemData(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, std::uint64_t data);
    CString GetItemText(HTREEITEM item) const;
    bool SetItemText(HTREEITEM item, const CString& text);
    // The check state: 0 clear, 1 checked (any other stored value is returned as it is).
    int GetCheck(HTREEITEM item) const;
    bool SetCheck(HTREEITEM item, int check = 1);
    bool IsExpanded(HTREEITEM item) const;
    bool Expand(HTREEITEM item, bool expand);

    HTREEITEM GetSelectedItem() const { return m_pSelected; }
    // A null item clears the selection.
    bool SelectItem(HTREEITEM item);

    // How many rows Page Up and Page Down move; at least 1.
    void SetVisibleCount(unsigned rows) { m_PageRows = rows == 0 ? 1 : rows; }
    unsigned GetVisibleCount() const { return m_PageRows; }

    void RedrawWindow() { Invalidate(true); }

    // Default key processing: Up, Down, Page Up, Page Down, Home and End move the selection over the
    // visible items; Right expands a collapsed item or moves to its first child, Left collapses an
    // expanded item or moves to its parent. Other keys are ignored. Repeats act repeat times.
    virtual void OnKeyDown(unsigned key, unsigned repeat, unsigned flags);
    // The dialog-code answer of a plain tree: it takes character keys.
    virtual unsigned OnGetDlgCode();
    // Destroy handling of a plain tree: every item goes.
    virtual void OnDestroy();

protected:
    // Notification that an item is about to go; its handle and data are still valid here.
    virtual void OnDeleteItem(HTREEITEM item);

private:
    void FreeAll();
    void MoveSelection(unsigned key);
    HTREEITEM LastVisibleItem() const;

    HTREEITEM m_pFirst = nullptr;
    HTREEITEM m_pLast = nullptr;
    HTREEITEM m_pSelected = nullptr;
    unsigned m_Count = 0;
    unsigned m_PageRows = 10;
};
