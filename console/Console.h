// The browser console: serves a suite's tree, output pane, popups and runs as a page, for as many runs
// as the operator starts, until Ctrl-C or the page's Quit.
#pragma once

#include "console/ConsoleOptions.h"

#include <cstdio>

// Prints the console's address on out (and problems on err), opens the browser when asked and there is
// a display, and serves until the end. Returns the exit status: 0 after Quit or Ctrl-C, 2 when it
// cannot listen.
int RunConsole(const CConsoleOptions& options, std::FILE* out, std::FILE* err);
