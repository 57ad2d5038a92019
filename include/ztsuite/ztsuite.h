// Everything a C++ test library includes: status bits, the exception family, the variable store and
// the log calls. Link the library against libztsuite.so.
#pragma once

#include "ztsuite/Exceptions.h"
#include "ztsuite/TestLibrary.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"
