// `ztsuite run SUITE --units SN1,SN2,...`: a unit per test socket, each in an engine process of its own
// (this program again, as `run SUITE --serial SN --socket N`), watched through its line stream
// (runner/UnitStream.h): status lines or a line per test, questions asked one at a time, Ctrl-C passed on
// to every unit, and at the end a table of the units and a combined report.
#pragma once

#include "runner/RunnerOptions.h"

#include <cstdio>
#include <string>
#include <vector>

// The worst of the units' exit statuses, in the order 130 > 3 > 2 > 1 > 0 (an unknown one counts as 1).
int WorstExitStatus(const std::vector<int>& statuses);

// The command line of the unit in `socket` (from 1): the operator's words without --units and --junit,
// with --serial and --socket.
std::vector<std::string> UnitArguments(const std::vector<std::string>& words, unsigned socket,
                                       const std::string& serial);

// Runs every unit of options.units to its end; returns the worst exit status.
int RunUnits(const CRunnerOptions& options, std::FILE* out, std::FILE* err);
