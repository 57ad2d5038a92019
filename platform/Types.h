// Small value types shared by every layer: colours, character ranges, window messages.
#pragma once

#include <cstdint>

// A colour as 0x00BBGGRR: red in the low byte, blue in the third.
using COLORREF = std::uint32_t;

// A range of characters of a text pane; -1 as cpMax means "to the end".
struct _charrange {
    std::int32_t cpMin = 0;
    std::int32_t cpMax = 0;
    friend bool operator==(const _charrange&, const _charrange&) = default;
};
using CHARRANGE = _charrange;

// Tree item handle: opaque, owned by the tree model that hands it out.
struct _TREEITEM;
using HTREEITEM = _TREEITEM*;

// Module handle of a loaded shared object; null when nothing is loaded.
using HMODULE = void*;
