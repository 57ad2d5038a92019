// The node of a Set element: assigns the value of an arithmetic expression to a variable.
#pragma once

#include "nodes/CallableNode.h"

class CArithTree;

class CSetNodeInfo : public CCallableNode {
public:
    // Looks up the variable named by the "variable" attribute first; when it is missing, throws the
    // store's CTestSuiteException ("Variable does not exist:  <name>") and takes ownership of nothing.
    // Otherwise takes ownership of condition and expression (either may be null).
    CSetNodeInfo(const AttributeMap& attributes, CBoolTree* const condition, CArithTree* const expression);
    CSetNodeInfo(const CSetNodeInfo&) = delete;
    CSetNodeInfo& operator=(const CSetNodeInfo&) = delete;
    ~CSetNodeInfo() override;

    // The CNodeInfo form, built afresh on every request.
    void GetDiagnosticString(wchar_t** out, bool refresh) override;
    // Unless the condition is false: stores the expression's value into the variable by the
    // variable's own type (zero-extended; nothing without an expression, nothing in a validation
    // debug run) and, outside a validation run, writes the variable's display text as a verbose line.
    // Failures of the condition and of the expression pass through; the variable is then unchanged.
    void Execute() override;

    CVariable& GetTargetVariable() const { return *m_pVariable; }
    // The owned expression, valid while the node lives; null when there is none.
    CArithTree* GetExpression() const { return m_pExpression; }

private:
    CVariable* m_pVariable;
    CArithTree* m_pExpression = nullptr;
};
