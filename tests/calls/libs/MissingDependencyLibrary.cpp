// Needs a library that cannot be found at load time, so its own loading fails before any of its
// code runs.
#include "ztsuite/TestStatus.h"

extern "C" TEST_STATUS zt_calls_from_absent();

extern "C" TEST_STATUS CallsTheAbsent() { return zt_calls_from_absent(); }
