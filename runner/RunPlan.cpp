// The passes of a loop are counted by stepping the group's own iterator (InitIterator, IsLoopDone,
// StepIterator) over its literal bounds, so the count follows the engine's loop rules rather than a
// second copy of them; the iterator variable is restored afterwards.
#include "runner/RunPlan.h"

#include "calls/FunctionNodeInfo.h"
#include "display/TreeWithDataCtrl.h"
#include "nodes/GroupNodeInfo.h"
#include "values/ValueText.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

namespace {

// Past this many passes a loop is counted as unknown rather than stepped on.
constexpr std::uint64_t kMostPasses = 10'000'000;

bool IsActualTest(const CNodeInfo& node) {
    return node.GetType() == L"Function" && node.Known(CNodeInfo::EKnown::Type) != L"Action";
}

// Whether anything under item writes the variable: a set or a question storing into it, or a function
// passing it by reference.
bool Writes(CTreeWithDataCtrl& tree, HTREEITEM item, const std::wstring& variable) {
    for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child)) {
        const CNodeInfo* node = tree.GetItemNode(child);
        if (!node)
            continue;
        const CString& type = node->GetType();
        if ((type == L"Set" || type == L"BooleanPopup") && node->AttributeRef(L"variable") == variable)
            return true;
        if (const auto* function = dynamic_cast<const CFunctionNodeInfo*>(node)) {
            for (const CNodeInfo& parameter : function->GetParameters())
                if (parameter.Known(CNodeInfo::EKnown::Passed) != L"byVal" &&
                    parameter.Known(CNodeInfo::EKnown::Value) == variable)
                    return true;
        }
        if (Writes(tree, child, variable))
            return true;
    }
    return false;
}

std::optional<std::uint64_t> Passes(CTreeWithDataCtrl& tree, HTREEITEM item, CGroupNodeInfo& group) {
    if (group.GetLoopTerminate() || group.GetNextIteration())
        return std::nullopt;
    // A bound that names a variable is known only as the run goes; one that is neither a variable nor
    // a number is the run's to name when it reads it, not the plan's.
    for (const wchar_t* bound : {L"from", L"to", L"interval"}) {
        const CString& text = group.AttributeRef(bound);
        std::uint64_t ignored = 0;
        if (!text.empty() && (CVariableList::VariableExists(text) || !CValueText::LiteralValue(eLong, text, ignored)))
            return std::nullopt;
    }
    const CString& iterator = group.AttributeRef(L"iterator");
    if (!iterator.empty() && (!CVariableList::VariableExists(iterator) || Writes(tree, item, iterator)))
        return std::nullopt;
    CVariable* variable =
        iterator.empty() ? group.GetIteratorVariable() : &CVariableList::GetVariable(iterator);
    const std::uint64_t saved = variable ? variable->GetRawValue() : 0;
    std::optional<std::uint64_t> passes = 0;
    try {
        group.InitIterator();
        while (!group.IsLoopDone()) {
            if (++*passes > kMostPasses) {
                passes.reset();
                break;
            }
            group.StepIterator();
        }
    } catch (const CZTException&) {
        passes.reset(); // the run will report it; the count is simply not known
    }
    if (variable)
        variable->SetRawValue(saved);
    return passes;
}

std::optional<std::uint64_t> Count(CTreeWithDataCtrl& tree, HTREEITEM first, bool debugRun) {
    std::uint64_t total = 0;
    for (HTREEITEM item = first; item; item = tree.GetNextSiblingItem(item)) {
        CNodeInfo* node = tree.GetItemNode(item);
        if (!node || node->GetCheckedDescendents() == 0)
            continue; // nothing of it runs (a group without checked steps runs no test)
        if (!debugRun && node->GetCondition())
            return std::nullopt;
        if (IsActualTest(*node)) {
            ++total;
            continue;
        }
        auto* group = dynamic_cast<CGroupNodeInfo*>(node);
        const bool root = node->GetType() == L"Root";
        if (!group && !root)
            continue;
        const std::optional<std::uint64_t> inside = Count(tree, tree.GetChildItem(item), debugRun);
        const std::optional<std::uint64_t> passes = debugRun || root ? 1 : Passes(tree, item, *group);
        if (!inside || !passes)
            return std::nullopt;
        total += *inside * *passes;
    }
    return total;
}

} // namespace

std::optional<std::uint64_t> PlannedTestCount(CTreeWithDataCtrl& tree, const std::vector<CNodeInfo*>& init,
                                              const std::vector<CNodeInfo*>& exit, bool debugRun) {
    std::uint64_t total = 0;
    for (const std::vector<CNodeInfo*>* group : {&init, &exit}) {
        for (const CNodeInfo* node : *group) {
            if (!node || !IsActualTest(*node))
                continue;
            if (!debugRun && node->GetCondition())
                return std::nullopt;
            ++total;
        }
    }
    const std::optional<std::uint64_t> tree_ = Count(tree, tree.GetRootItem(), debugRun);
    if (!tree_)
        return std::nullopt;
    return total + *tree_;
}
