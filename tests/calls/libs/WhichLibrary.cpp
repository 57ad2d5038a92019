// Built twice with different ZT_WHICH values: copies of the two under one file name tell the tests
// which of them the loader picked.
#include "ztsuite/TestStatus.h"

extern "C" TEST_STATUS Which() { return ZT_WHICH; }
