// The base of the self-executing nodes.
#include "nodes/CallableNode.h"

#include <utility>

// Condition goes straight to CNodeInfo, whose destructor deletes it, so the caller must not.
CCallableNode::CCallableNode(AttributeMap attributes, CBoolTree* const condition, const CString& type,
                             bool passFailTest)
    : CNodeInfo(std::move(attributes), condition, type), m_PassFailTest(passFailTest) {}

// The list may arrive unsorted: the base sorts it by name and keeps the last value of a repeated
// name.
CCallableNode::CCallableNode(CInterned, AttributeList attributes, CBoolTree* const condition, const CString& type,
                             bool passFailTest)
    : CNodeInfo(CInterned(), std::move(attributes), condition, type), m_PassFailTest(passFailTest) {}

CCallableNode::~CCallableNode() = default;
