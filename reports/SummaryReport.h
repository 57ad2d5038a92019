// summary.txt, the run in a few lines a person or a script reads.
#pragma once

#include "reports/RunFacts.h"

#include <string>

// Complete under path or not at all; throws std::ios_base::failure naming the file and the reason.
void WriteSummary(const CRunFacts& facts, const std::string& title, const std::string& path);
