/* What a test library may call while one of its functions runs: write to the function's test log and
   to the output pane. Texts are UTF-8 and plain (never a format). */
#pragma once

#include "ztsuite/TestStatus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adds a message to the test log of the function that is running; its status bits count (0x40000000
   abort, 0x80000000 failure, 0x08000000 warning; 1 or 0 for information). Also shows the text in the
   output pane. Does nothing when no test log is open. */
void ZTLogMessage(TEST_STATUS status, const char* text);

/* Shows a text in the output pane (a line break is not added). */
void ZTOutputText(const char* text);

#ifdef __cplusplus
}
#endif
