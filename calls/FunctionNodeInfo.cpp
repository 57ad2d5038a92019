// The function node: its construction, flags, slot count and diagnostic line. The dispatcher
// (Invoke, DoCall) is in Dispatcher.cpp.
#include "calls/FunctionNodeInfo.h"

#include "services/AppState.h"

CFunctionNodeInfo::CFunctionNodeInfo(const AttributeMap& attributes, CBoolTree* const condition,
                                     const std::vector<CNodeInfo>& parameters)
    : CCallableNode(attributes, condition, L"Function"), m_Parameters(parameters) {
    SetDisplayResult(false);
    SetPassFailTest(GetAttribute(L"type") == L"PassFailTest");
}

CFunctionNodeInfo::~CFunctionNodeInfo() = default;

void CFunctionNodeInfo::SetExecuting(bool executing) {
    CCallableNode::SetExecuting(executing);
    CAppState::FunctionIsExecuting(executing);
}

void CFunctionNodeInfo::GetDiagnosticString(wchar_t** out, bool refresh) {
    *out = nullptr;
    std::wstring& text = DiagnosticText();
    if (text.empty() || refresh) {
        text.clear();
        CString condition = GetConditionString();
        if (!condition.empty())
            condition = L"\n    " + condition;
        text = L" " + GetAttribute(L"type") + L" Function:  " + GetAttribute(L"name") + L" (" +
               GetAttribute(L"label") + L")" + condition + L"\n";
    }
    *out = text.data();
}

std::size_t CFunctionNodeInfo::GetArgumentSlotCount() const {
    std::size_t count = 0;
    static const CString kTypeKey = L"type", kPassedKey = L"passed";
    for (const CNodeInfo& parameter : m_Parameters) {
        const CString& type = parameter.AttributeRef(kTypeKey);
        if (type == L"LONGLONG" && parameter.AttributeRef(kPassedKey) == L"byVal")
            count += 2;
        else if (type == L"PVOID")
            count += 2;
        else
            count += 1;
    }
    return count;
}
