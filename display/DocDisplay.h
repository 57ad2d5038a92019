// Fills the tree control from the document parser's nested calls, one item per displayed node at its
// depth, and offers the engine and the host a few operations on the tree as a whole.
#pragma once

#include "platform/Types.h"

#include <cstdint>

class CTreeWithDataCtrl;

class CDocDisplay {
public:
    // The control must outlive the display.
    explicit CDocDisplay(CTreeWithDataCtrl& tree);
    ~CDocDisplay() = default;
    CDocDisplay(const CDocDisplay&) = delete;
    CDocDisplay& operator=(const CDocDisplay&) = delete;

    // Inserts an item at `level`: one deeper than the last item makes a child (deeper still counts as
    // one deeper), the same level a sibling, a smaller one a sibling of the ancestor at that level.
    // data is a CNodeInfo* or 0; the tree owns the node from here on and the node's parent becomes the
    // parent item's node. The item starts checked, except in a debug run outside a validation run.
    void AddToDisplay(const wchar_t* text, int level, std::uint64_t data);
    // Deletes every node and every item; the depth is kept.
    void Clear();
    // Redraws the whole tree (invalidates it with background erase).
    void UpdateDisplay();
    int GetCheck(HTREEITEM const item) const;
    void ReadOnly(bool readOnly);
    bool ReadOnly() const;

    CTreeWithDataCtrl& GetTree() const { return m_Tree; }
    int GetDepth() const { return m_Depth; }
    HTREEITEM GetLastItem() const { return m_LastItem; }

private:
    CTreeWithDataCtrl& m_Tree;
    int m_Depth = 0;
    HTREEITEM m_LastItem = nullptr;
};
