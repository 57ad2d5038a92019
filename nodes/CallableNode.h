// The base of the nodes that execute themselves: function, set, information and question nodes.
#pragma once

#include "nodes/NodeInfo.h"

class CCallableNode : public CNodeInfo {
public:
    // Takes ownership of condition (may be null), as CNodeInfo does. The display-result flag is false.
    CCallableNode(AttributeMap attributes, CBoolTree* const condition, const CString& type,
                  bool passFailTest = false);
    CCallableNode(CInterned, AttributeList attributes, CBoolTree* const condition, const CString& type,
                  bool passFailTest = false);
    ~CCallableNode() override;

    void SetDisplayResult(bool display) override { m_DisplayResult = display; }
    bool CanDisplayResult() const override { return m_DisplayResult; }

    CCallableNode* AsCallable() override { return this; }
    // True for the node of a call of the test library, which the engine invokes rather than executes.
    virtual bool IsFunctionCall() const { return false; }

    // Executes the node. Failures of its condition and expressions pass through.
    virtual void Execute() = 0;

    bool IsPassFailTest() const { return m_PassFailTest; }
    void SetPassFailTest(bool passFailTest) { m_PassFailTest = passFailTest; }

protected:
    // The steps every self-executing node shares around its action: nothing at all when the condition
    // is false; else the output location, executing while the action runs, then the result may show.
    // An action that throws leaves the display-result flag as it was and the node not executing.
    template <class Action> void ExecuteSteps(Action&& action) {
        if (!Condition())
            return;
        AddOutputLoc();
        SetExecuting(true);
        try {
            action();
        } catch (...) {
            SetExecuting(false);
            throw;
        }
        SetDisplayResult(true);
        SetExecuting(false);
    }

private:
    bool m_DisplayResult = false;
    bool m_PassFailTest = false;
};
