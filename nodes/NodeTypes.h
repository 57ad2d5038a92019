// Which nodes may stand where: the node-type tests the engine and the display share.
#pragma once

class CNodeInfo;

// Function, set, information and question nodes (every self-executing node), groups, and a plain node
// of type "Root". False for null.
bool IsValidNodeType(const CNodeInfo* node);
// The self-executing nodes only.
bool IsValidSimpleGroupNodeType(const CNodeInfo* node);
