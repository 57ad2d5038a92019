// The function node: its construction, flags, slot count and diagnostic line. The dispatcher
// (Invoke, DoCall) is in Dispatcher.cpp.
#include "calls/FunctionNodeInfo.h"

#include "services/AppState.h"

#include <string_view>
#include <utility>

using namespace std::string_view_literals;

namespace {
// Builds function nodes and answers questions about them from their attributes and parameter
// records. Both constructors pass the attributes and condition to CCallableNode first, then set
// the flags from what the base holds. The diagnostic line is cached between calls, while the slot
// count is worked out afresh each time.
const CString kFunctionType = L"Function";
} // namespace

CFunctionNodeInfo::CFunctionNodeInfo(AttributeMap attributes, CBoolTree* const condition,
                                     std::vector<CNodeInfo> parameters)
    : CCallableNode(std::move(attributes), condition, kFunctionType), m_Parameters(std::move(parameters)) {
    SetDisplayResult(false);
    // Read through Known, because `attributes` has already been moved into the base.
    SetPassFailTest(Known(EKnown::Type) == L"PassFailTest");
}

CFunctionNodeInfo::CFunctionNodeInfo(CInterned, AttributeList attributes, CBoolTree* const condition,
                                     std::vector<CNodeInfo> parameters)
    : CCallableNode(CInterned(), std::move(attributes), condition, kFunctionType),
      m_Parameters(std::move(parameters)) {
    SetDisplayResult(false);
    SetPassFailTest(Known(EKnown::Type) == L"PassFailTest");
}

CFunctionNodeInfo::~CFunctionNodeInfo() = default;

void CFunctionNodeInfo::SetExecuting(bool executing) {
    CCallableNode::SetExecuting(executing);
    CAppState::FunctionIsExecuting(executing);
}

void CFunctionNodeInfo::GetDiagnosticString(wchar_t** out, bool refresh) {
    *out = nullptr;
    std::wstring& text = DiagnosticText();
    // Without refresh, a non-empty text is returned as it stands, even if an attribute has changed
    // since.
    if (text.empty() || refresh) {
        text.clear();
        CString condition = GetConditionString();
        // An empty condition adds no line break or indent, so the text then ends right after the
        // label's bracket.
        if (!condition.empty())
            condition = L"\n    " + condition;
        text = L" " + Known(EKnown::Type) + L" Function:  " + Known(EKnown::Name) + L" (" + Known(EKnown::Label) +
               L")" + condition + L"\n";
    }
    *out = text.data();
}

std::size_t CFunctionNodeInfo::GetArgumentSlotCount() const {
    std::size_t count = 0;
    for (const CNodeInfo& parameter : m_Parameters) {
        const CString& type = parameter.Known(EKnown::Type);
        // A "LONGLONG" not passed "byVal" falls through to one slot: with one of those, one
        // "byVal" and a "PVOID", the count is 1 + 2 + 2 = 5.
        if (type == L"LONGLONG"sv && parameter.Known(EKnown::Passed) == L"byVal"sv)
            count += 2;
        else if (type == L"PVOID"sv)
            count += 2;
        else
            count += 1;
    }
    return count;
}
