// The BooleanPopup node.
#include "nodes/BoolPopupNodeInfo.h"

#include "platform/Dialogs.h"
#include "services/AppState.h"
#include "ztsuite/VariableList.h"

namespace {
CString OrDefault(const CString& text, const wchar_t* fallback) {
    return text.empty() ? CString(fallback) : text;
}
} // namespace

CBoolPopupNodeInfo::CBoolPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition)
    : CCallableNode(attributes, nullptr, L"BooleanPopup"),
      m_pVariable(&GetVariable(GetAttribute(L"variable"))) {
    // As for the set node: the condition is taken only after the lookup has succeeded.
    AddCondition(condition);
    m_Text = GetAttribute(L"text");
    m_YesButton = OrDefault(GetAttribute(L"yesButton"), L"Yes");
    m_NoButton = OrDefault(GetAttribute(L"noButton"), L"No");
}

CBoolPopupNodeInfo::~CBoolPopupNodeInfo() = default;

void CBoolPopupNodeInfo::GetDiagnosticString(wchar_t** out, bool) {
    *out = nullptr;
    ClearDiagnosticText();
    CNodeInfo::GetDiagnosticString(out, false);
}

void CBoolPopupNodeInfo::Execute() {
    ExecuteSteps([this] {
        if (CAppState::m_sTheApp->m_Validation != 0)
            return;
        const bool yes = AfxMessageBox(m_Text, MB_ICONQUESTION | MB_YESNO) == IDYES;
        m_pVariable->SetType(eBool);
        // Only the first byte: the rest of the slot keeps what the variable held before.
        static_cast<unsigned char*>(m_pVariable->ValueSlot())[0] = yes ? 1 : 0;
    });
}
