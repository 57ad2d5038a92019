// Node colours: six fixed tables (group, plain callable and pass/fail function, each in a normal and a
// selected variant) and four system defaults.
#include "display/NodeColours.h"

#include "nodes/CallableNode.h"
#include "nodes/NodeInfo.h"
#include "nodes/NodeTypes.h"
#include "platform/System.h"
#include "platform/TreeModel.h"

#include <array>
#include <atomic>

namespace {

// Picks the text and background colour for one tree item and tells the caller whether to use them.
// GetDocNodeColor first settles a missing or an executing node; after that the item's kind, check
// mark, selection and result choose a table and one of its six entries. The tables stay constant
// once built, while the four fallback colours are shared atomics that UpdateDocObjectDefaultColors
// refreshes. Colours are COLORREF values with red in the lowest byte: 0x00009F is a dark red,
// 0xBFFFFF a light yellow.
struct CColourPair {
    COLORREF text;
    COLORREF back;
};

// Entries E0 to E5 of one table.
using CColourTable = std::array<CColourPair, 6>;

// An entry's index means the same in each table: 0 is checked without a result, 1 the same under
// noHighlight, 2 and 3 passed and not passed under noHighlight, 4 and 5 passed and not passed
// otherwise.
struct CColourTables {
    CColourTable group;
    CColourTable groupSelected;
    CColourTable plain;
    CColourTable plainSelected;
    CColourTable passFail;
    CColourTable passFailSelected;
};

// Built once, on first use; the static initialisation guard is the "ready" flag.
const CColourTables& Tables() {
    static const CColourTables tables = [] {
        CColourTables t{};
        // Groups never show a result, so only E0 and E1 are reached; the rest repeat E0.
        t.group = {{{0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF}}};
        t.groupSelected = {{{0x5F5F5F, 0x6FFFFF},
                            {0x5F5F5F, 0xBFFFFF},
                            {0x5F5F5F, 0x6FFFFF},
                            {0x5F5F5F, 0x6FFFFF},
                            {0x5F5F5F, 0x6FFFFF},
                            {0x5F5F5F, 0x6FFFFF}}};
        t.plain = {{{0x5F5F5F, 0xBFFFFF},
                    {0x5F5F5F, 0xBFFFFF},
                    {0x3F3F3F, 0xCFBF7F},
                    {0x3F3F3F, 0xCFBF7F},
                    {0x3F3F3F, 0xCFBF7F},
                    {0x3F3F3F, 0xCFBF7F}}};
        t.plainSelected = {{{0x5F5F5F, 0x6FFFFF},
                            {0x5F5F5F, 0xBFFFFF},
                            {0x3F3F3F, 0xCFBF7F},
                            {0x3F3F3F, 0xCFBF7F},
                            {0x1F1F1F, 0xEFDF9F},
                            {0x1F1F1F, 0xEFDF9F}}};
        t.passFail = {{{0x000000, 0xBFFFFF},
                       {0x000000, 0xBFFFFF},
                       {0x1F1F1F, 0x009F00},
                       {0xDFDFDF, 0x00009F},
                       {0x1F1F1F, 0x00BF00},
                       {0xDFDFDF, 0x0000BF}}};
        // Entries 1 to 3 repeat those of passFail: they serve noHighlight, under which a selected
        // item must look like an unselected one. plainSelected keeps the same rule.
        t.passFailSelected = {{{0x000000, 0x6FFFFF},
                               {0x000000, 0xBFFFFF},
                               {0x1F1F1F, 0x009F00},
                               {0xDFDFDF, 0x00009F},
                               {0x7F0000, 0x00FF00},
                               {0x00FFFF, 0x0000FF}}};
        return t;
    }();
    return tables;
}

// The system colours; written by UpdateDocObjectDefaultColors, read by every drawing call.
std::atomic<COLORREF> s_WindowText{0};
std::atomic<COLORREF> s_WindowBack{0};
std::atomic<COLORREF> s_ButtonText{0};
std::atomic<COLORREF> s_ButtonFace{0};

enum class EKind { eGroupLike, ePlain, ePassFail, eOther };

// Stands for an item that is selected but not checked. It is no index and must be handled before
// the table lookup, where the cast would turn -1 into a huge value.
constexpr int kSelectionEntry = -1;

} // namespace

std::int64_t GetDocNodeColor(COLORREF& text, COLORREF& back, const bool& enabled, bool noHighlight,
                             CNodeInfo* node, const CTreeCtrl& tree, NMTVCUSTOMDRAW* const draw) {
    if (node == nullptr)
        return CDRF_DODEFAULT;

    auto* callable = dynamic_cast<CCallableNode*>(node);
    // Execution outranks all that follows, so a running node shows even when it is unchecked or
    // disabled.
    if (node->IsExecuting()) {
        text = 0x000000;
        back = callable != nullptr ? 0xFFFFFF : 0xDFDFDF;
        return CDRF_NEWFONT;
    }

    const CColourTables& tables = Tables();
    // Set before the early returns below, so that a CDRF_DODEFAULT answer also leaves the default
    // colours in text and back.
    text = enabled ? s_WindowText.load() : s_ButtonText.load();
    back = enabled ? s_WindowBack.load() : s_ButtonFace.load();

    HTREEITEM const item = draw != nullptr ? draw->hItem : nullptr;
    const bool checked = tree.GetCheck(item) == 1;
    const bool selected = draw != nullptr && (draw->uItemState & CDIS_SELECTED) != 0;

    EKind kind = EKind::eOther;
    if (callable == nullptr && IsValidNodeType(node))
        kind = EKind::eGroupLike;
    else if (callable != nullptr && callable->IsPassFailTest()) // only function nodes are pass/fail tests
        kind = EKind::ePassFail;
    else if (callable != nullptr)
        kind = EKind::ePlain;
    const bool resultShown = callable != nullptr && callable->CanDisplayResult();
    // A plain callable never counts as passed and takes entry 3 or 5, which in its tables equal 2
    // and 4. For a pass/fail test, no failure and one abort give 0 + 1 = 1, hence not passed.
    const bool passed = kind == EKind::ePassFail && node->FailCount() + node->AbortCount() == 0;

    // Past this test, an unchecked item is known to be selected with noHighlight off.
    if (!checked && (!selected || noHighlight))
        return CDRF_DODEFAULT;
    if (!enabled && kind == EKind::eGroupLike)
        return CDRF_DODEFAULT;

    int entry = kSelectionEntry;
    if (checked && noHighlight) {
        entry = resultShown ? (passed ? 2 : 3) : 1;
    } else if (checked) {
        if (resultShown)
            entry = passed ? 4 : 5;
        else if (enabled)
            entry = 0;
        else
            return CDRF_DODEFAULT;
    }

    const bool selectedVariant = selected && enabled;
    const CColourTable* table = nullptr;
    switch (kind) {
    case EKind::eGroupLike:
        table = selectedVariant ? &tables.groupSelected : &tables.group;
        break;
    case EKind::ePlain:
        table = selectedVariant ? &tables.plainSelected : &tables.plain;
        break;
    case EKind::ePassFail:
        table = selectedVariant ? &tables.passFailSelected : &tables.passFail;
        break;
    // Neither a callable nor a valid node type: fixed colours, whatever the entry.
    case EKind::eOther:
        text = 0x0000FF;
        back = 0x7F7FCF;
        return CDRF_NEWFONT;
    }

    if (entry == kSelectionEntry) {
        // Selection without a check mark only shades the default background: 0xFFFFFF becomes
        // 0xCFCFCF. A disabled item keeps the button colours unshaded.
        if (selected && enabled)
            back ^= 0x303030;
        return CDRF_NEWFONT;
    }
    text = (*table)[static_cast<std::size_t>(entry)].text;
    back = (*table)[static_cast<std::size_t>(entry)].back;
    return CDRF_NEWFONT;
}

// The values are cached, so a later change of the system colours shows only after another call.
void UpdateDocObjectDefaultColors() {
    s_WindowText = GetSysColor(COLOR_WINDOWTEXT);
    s_WindowBack = GetSysColor(COLOR_WINDOW);
    s_ButtonText = GetSysColor(COLOR_BTNTEXT);
    s_ButtonFace = GetSysColor(COLOR_BTNFACE);
}
