// How a call of the C interface fails: the error ZTGetLastError() gives on this thread, and the mark
// that ends the running test function aborted.
#pragma once

#include "ztsuite/VariableAccess.h"

#include <string>

ZT_RESULT FailCall(ZT_RESULT code, std::string message);
// A call that succeeded: ZTGetLastError() gives the empty text.
void ClearCallError();
