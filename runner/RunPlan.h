// How many tests a run of a suite's checked part will count, worked out before it starts, for the
// progress figure of the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class CNodeInfo;
class CTreeWithDataCtrl;

// The actual tests (function steps whose type is not "Action") that the run will count: the checked
// ones of the tree, each times the passes of its looping groups, and those of the init and exit groups.
// nullopt when the run itself decides: a condition (outside a debug run), a loop ended by a condition
// or stepped by an expression, loop bounds that name variables, a step that writes a loop's iterator
// variable. A test library may still write an iterator through the variable store; a figure that the
// run then passes is the caller's to drop.
std::optional<std::uint64_t> PlannedTestCount(CTreeWithDataCtrl& tree, const std::vector<CNodeInfo*>& init,
                                              const std::vector<CNodeInfo*>& exit, bool debugRun);
