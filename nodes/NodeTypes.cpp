// The node-type tests.
#include "nodes/NodeTypes.h"

#include "nodes/CallableNode.h"
#include "nodes/GroupNodeInfo.h"

bool IsValidNodeType(const CNodeInfo* node) {
    // A dynamic_cast of null just yields null, so without this test the GetType call below would
    // run on a null node.
    if (node == nullptr)
        return false;
    if (dynamic_cast<const CCallableNode*>(node) != nullptr || dynamic_cast<const CGroupNodeInfo*>(node) != nullptr)
        return true;
    return node->GetType() == L"Root";
}

// Null needs no test of its own here: its cast is null, which gives false.
bool IsValidSimpleGroupNodeType(const CNodeInfo* node) {
    return dynamic_cast<const CCallableNode*>(node) != nullptr;
}
