// A failure that a test library reported through the C interface while one of its functions ran. C
// has no exceptions to carry it out of the call, so it waits here, and the dispatcher ends the call
// as it ends one that a C++ getter's exception left.
#pragma once

#include <string>

// Keeps the first failure of the running call; later ones add nothing (the C++ getter would have
// stopped the function at the first).
void MarkStepFailure(const std::string& message);
// Hands over the failure marked since the last call, if any, and forgets it.
bool TakeStepFailure(std::string& message);
