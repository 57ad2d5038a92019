// The Set node: evaluation, storing by the variable's type, and the verbose trace of the new value.
#include "nodes/SetNodeInfo.h"

#include "services/AppState.h"
#include "services/RunReporter.h"
#include "values/ArithTree.h"
#include "ztsuite/VariableList.h"

#include <string>
#include <string_view>

CSetNodeInfo::CSetNodeInfo(const AttributeMap& attributes, CBoolTree* const condition,
                           CArithTree* const expression)
    : CCallableNode(attributes, nullptr, L"Set"), m_pVariable(&GetVariable(GetAttribute(L"variable"))) {
    // Ownership is taken only once the lookup has succeeded, so that a failed build leaves the
    // caller's trees with the caller.
    AddCondition(condition);
    m_pExpression = expression;
}

CSetNodeInfo::~CSetNodeInfo() {
    delete m_pExpression;
}

void CSetNodeInfo::GetDiagnosticString(wchar_t** out, bool) {
    *out = nullptr;
    ClearDiagnosticText();
    CNodeInfo::GetDiagnosticString(out, false);
}

void CSetNodeInfo::Execute() {
    ExecuteSteps([this] {
        const CAppState& app = *CAppState::m_sTheApp;
        if (!(app.m_Validation != 0 && app.m_RunType == eDebugRun) && m_pExpression != nullptr) {
            const std::uint32_t value = m_pExpression->Evaluate();
            m_pVariable->StoreValue(value);
        }
        if (app.m_Validation == 0) {
            wchar_t* text = nullptr;
            m_pVariable->GetDisplayString(&text, false);
            std::wstring line = text != nullptr ? text : L"";
            line += L"\n";
            CRunReporter::Current().VerboseAt(0, std::wstring_view(line), 0x7F007F);
        }
    });
}
