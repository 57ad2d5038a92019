// The InfoPopup node.
#include "nodes/InfoPopupNodeInfo.h"

#include "platform/Dialogs.h"
#include "services/AppState.h"

CInfoPopupNodeInfo::CInfoPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition,
                                       const CString& text, const CString& button)
    : CCallableNode(attributes, condition, L"InfoPopup"), m_Text(text),
      m_Button(button.empty() ? CString(L"OK") : button) {}

// Delegating with empty strings first sets the caption to "OK"; the body then replaces the text.
CInfoPopupNodeInfo::CInfoPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition)
    : CInfoPopupNodeInfo(attributes, condition, CString(), CString()) {
    m_Text = GetAttribute(L"text");
    const CString button = GetAttribute(L"button");
    // A missing or empty "button" leaves that "OK" in place.
    if (!button.empty())
        m_Button = button;
}

CInfoPopupNodeInfo::~CInfoPopupNodeInfo() = default;

void CInfoPopupNodeInfo::Execute() {
    ExecuteSteps([this] {
        // Tested inside the action, so a validation run still passes through the condition, output
        // location and display-result steps and skips only the blocking box.
        if (CAppState::m_sTheApp->m_Validation == 0)
            AfxMessageBox(m_Text, MB_ICONINFORMATION | MB_OK);
    });
}
