// The node of a BooleanPopup element: asks the operator a yes/no question and keeps the answer in a
// variable, which becomes a BOOL.
#pragma once

#include "nodes/CallableNode.h"

class CBoolPopupNodeInfo : public CCallableNode {
public:
    // Looks up the variable named by "variable" first; when it is missing, throws the store's
    // CTestSuiteException ("Variable does not exist:  <name>") and takes ownership of nothing.
    // Otherwise takes ownership of condition (may be null). Captions default to "Yes" and "No".
    CBoolPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition);
    ~CBoolPopupNodeInfo() override;

    // The CNodeInfo form, built afresh on every request.
    void GetDiagnosticString(wchar_t** out, bool refresh) override;
    // Unless the condition is false: outside a validation run, a modal Yes/No question; the variable
    // then becomes BOOL with the first byte 1 for Yes, 0 otherwise. A validation run leaves it alone.
    // Failures of the condition pass through.
    void Execute() override;

    const CString& GetText() const { return m_Text; }
    // Stored for the document's sake; the message box shows the platform's own captions.
    const CString& GetYesButton() const { return m_YesButton; }
    const CString& GetNoButton() const { return m_NoButton; }
    CVariable& GetTargetVariable() const { return *m_pVariable; }

private:
    CString m_Text;
    CString m_YesButton;
    CString m_NoButton;
    CVariable* m_pVariable;
};
