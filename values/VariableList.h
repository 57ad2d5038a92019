// The variable store, as the engine includes it. The declarations are public so that test libraries
// and the engine share exactly one definition.
#pragma once

#include "ztsuite/VariableList.h"
