// The node of an InfoPopup element: shows the operator a message and waits until it is closed.
#pragma once

#include "nodes/CallableNode.h"

class CInfoPopupNodeInfo : public CCallableNode {
public:
    // Takes ownership of condition (may be null). An empty button caption reads "OK".
    CInfoPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition, const CString& text,
                       const CString& button);
    // Reads the message from "text" and the caption from "button".
    CInfoPopupNodeInfo(const AttributeMap& attributes, CBoolTree* const condition);
    ~CInfoPopupNodeInfo() override;

    // Unless the condition is false: outside a validation run, a modal information box with the text.
    // Failures of the condition pass through.
    void Execute() override;

    const CString& GetText() const { return m_Text; }
    // Stored for the document's sake; the message box shows the platform's own OK caption.
    const CString& GetButton() const { return m_Button; }

private:
    CString m_Text;
    CString m_Button;
};
