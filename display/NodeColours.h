// The colours the host draws each tree item in: by the node's kind, its check mark, the selection and
// its results, so that the operator sees what will run, what runs now, and what passed or failed.
#pragma once

#include "platform/Types.h"

#include <cstdint>

class CNodeInfo;
class CTreeCtrl;

// The item state bit of a selected item.
constexpr std::uint32_t CDIS_SELECTED = 0x0001;

// Answers of GetDocNodeColor: draw with the control's own colours, or with the colours given.
constexpr std::int64_t CDRF_DODEFAULT = 0;
constexpr std::int64_t CDRF_NEWFONT = 2;

// What the host's tree hands over for one item it is about to draw.
struct NMTVCUSTOMDRAW {
    HTREEITEM hItem = nullptr;    // the item drawn
    std::uint32_t uItemState = 0; // CDIS_SELECTED when it is the selected item
};

// The text and background colour of one item. Returns CDRF_DODEFAULT (text and back then hold the
// default colours, or are unchanged for a null node) or CDRF_NEWFONT (text and back apply). A null draw
// record reads as an unselected item without a handle. Takes no lock; call it on the drawing thread.
std::int64_t GetDocNodeColor(COLORREF& text, COLORREF& back, const bool& enabled, bool noHighlight,
                             CNodeInfo* node, const CTreeCtrl& tree, NMTVCUSTOMDRAW* const draw);

// Reads the system's window text, window background, button text and button face colours into the
// defaults GetDocNodeColor falls back to; they are 0 until the first call.
void UpdateDocObjectDefaultColors();
