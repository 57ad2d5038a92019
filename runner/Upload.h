// The results database as the program uses it: where a run's results go, their upload at the run's end
// (bounded in time, pending when the database cannot take them), and `ztsuite upload RUNDIR...`.
#pragma once

#include "runner/RunnerOptions.h"

#include <chrono>
#include <cstdio>
#include <string>

class CIniArgs;

// How long the end of a run waits for the database, its own run and pending earlier ones each.
inline constexpr std::chrono::milliseconds kRunEndUploadBudget{2000};
// How long `ztsuite upload` waits for a busy database, per run folder.
inline constexpr std::chrono::milliseconds kUploadBudget{5000};

// --results, else the setting Zentrak.Results, else results.sqlite in the logs folder; "" for "none".
// Throws std::invalid_argument for a database this program cannot write (a URL of another kind) or
// will not (a postgresql:// URL holding a password).
std::string ResultsTarget(const std::string& option, const CIniArgs* settings, const std::string& logsFolder);

// Sends the finished run in runFolder, then the pending runs of its logs folder, within the budget. A
// run that cannot be sent is marked pending: err and summary.txt say why, and so does the text returned;
// a sent one is not announced ("" is returned), so the end of a run reads as before. Never fails the run.
std::string UploadAtRunEnd(const std::string& runFolder, const std::string& database, std::FILE* err);

// `ztsuite upload RUNDIR...`: 0 when every run is in the database, 1 when one is still pending.
int UploadRuns(const CRunnerOptions& options);
