// The suite's tree of check boxes: a tree control whose items each own the node they show, kept in
// step with the nodes' checked counts, and walked in pre-order for the engine.
#pragma once

#include "platform/TreeModel.h"

class CNodeInfo;

class CTreeWithDataCtrl : public CTreeCtrl {
public:
    using VisitFn = void (CTreeWithDataCtrl::*)(HTREEITEM const);
    using FilterFn = bool (CTreeWithDataCtrl::*)(HTREEITEM const);

    CTreeWithDataCtrl() : CTreeWithDataCtrl(false, false) {}
    // keyForwarding: with the read-only flag, navigation keys go to the application's main window.
    // The second argument is not used.
    CTreeWithDataCtrl(bool keyForwarding, bool unused);
    // Deletes every item and with it every node the items still own.
    ~CTreeWithDataCtrl() override;

    void SetDirtyFlag(bool dirty) { m_Dirty = dirty; }
    bool IsDirtyFlag() const { return m_Dirty; }
    void ReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
    bool ReadOnly() const { return m_ReadOnly; }

    // The node an item owns, or null; valid until the item's data is cleared.
    CNodeInfo* GetItemNode(HTREEITEM item) const;

    // Pre-order walk of start and its subtree (TraverseChildren: without start itself). An item is
    // visited when filter is null or returns true for it; the descendants of a rejected item are
    // walked all the same. A null start does nothing.
    void TraverseTree(HTREEITEM start, VisitFn visit, FilterFn filter);
    void TraverseChildren(HTREEITEM start, VisitFn visit, FilterFn filter);

    // Sets (clears) the check mark, and the item's node's checked count to its total (to 0).
    void CheckItem(HTREEITEM const item);
    void UncheckItem(HTREEITEM const item);
    // The run and result counts of the item's node go to 0.
    void ResetRunCount(HTREEITEM const item);
    // The whole-tree walks cover the first top-level item and its subtree.
    void ClearAllItemData();
    void ResetDisplay();
    void ResetNodeRunCounts();
    // Propagates a check change of item to its subtree and its ancestors' counts and marks.
    // newState: 1 checks the branch, 0 clears it; any other value is ignored. includeItem 1: the
    // item's own mark is set as well; otherwise the caller has set it.
    void UpdateChecks(HTREEITEM item, int newState, int includeItem);
    bool IsChecked(HTREEITEM const item) const { return GetCheck(item) == 1; }

    unsigned OnGetDlgCode() override;
    void OnKeyDown(unsigned key, unsigned repeat, unsigned flags) override;
    void OnDestroy() override;

protected:
    // The engine's walk steps through the tree with NextOne.
    friend class CCallTree;

    // The pre-order successor of current inside the subtree of top; null when the walk is over
    // (top itself when it climbs back to top).
    HTREEITEM NextOne(HTREEITEM current, HTREEITEM const top);
    // Deletes the item's node, if any, and sets its data word to 0.
    void ClearItemData(HTREEITEM const item);
    void ResetItemDisplay(HTREEITEM const item);
    // Items going away take their nodes with them.
    void OnDeleteItem(HTREEITEM item) override;

private:
    void Handle(HTREEITEM item, VisitFn visit, FilterFn filter);

    bool m_Dirty = false;
    bool m_ReadOnly = false;
    bool m_KeyForwarding;
};
