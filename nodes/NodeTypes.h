// Which nodes may stand where: the node-type tests the engine and the display share.
#pragma once

#include <string>

class CNodeInfo;

// Function, set, information and question nodes (every self-executing node), groups, and a plain node
// of type "Root". False for null.
bool IsValidNodeType(const CNodeInfo* node);
// The self-executing nodes only.
bool IsValidSimpleGroupNodeType(const CNodeInfo* node);

// The node's part of a step's path, as paths name steps (--only, the terminal's lines, a dialog's
// title): a function's label (else its name), a set's or question's variable, an information popup's
// text, a group's name. UTF-8.
std::string StepSegment(const CNodeInfo& node);
