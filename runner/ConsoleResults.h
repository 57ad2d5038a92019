// The console's runs and the results database: the upload at each run's end, a unit's latest runs for
// the serial typed in, and the suite's history page, all as the program's own commands do them.
#pragma once

#include "console/ConsoleOptions.h"
#include "runner/RunnerOptions.h"

// Fills console's afterRun, unitRuns and historyPage from --results and --logs. Throws
// std::invalid_argument for a --results the program cannot use, before the console starts.
void ConnectConsoleToResults(CConsoleOptions& console, const CRunnerOptions& options);
