// A library with a reference nothing defines. Bound lazily it would load and fail at the first call;
// the loader must refuse it at load instead.
#include "ztsuite/TestStatus.h"

extern "C" TEST_STATUS zt_calls_never_defined();

extern "C" TEST_STATUS CallsTheUndefined() { return zt_calls_never_defined(); }
