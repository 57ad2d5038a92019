// The base of the self-executing nodes.
#include "nodes/CallableNode.h"

CCallableNode::CCallableNode(const AttributeMap& attributes, CBoolTree* const condition, const CString& type,
                             bool passFailTest)
    : CNodeInfo(attributes, condition, type), m_PassFailTest(passFailTest) {}

CCallableNode::~CCallableNode() = default;
