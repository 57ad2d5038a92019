/* Everything a test library includes: status bits, the log calls, the measurements, the run's settings and the
   variable store, in C and in C++; C++ also gets the exception family and the store's classes. Link the
   library against libztsuite.so. */
#pragma once

#include "ztsuite/Measurements.h"
#include "ztsuite/TestLibrary.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/Settings.h"
#include "ztsuite/VariableAccess.h"

#ifdef __cplusplus
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"
#endif
