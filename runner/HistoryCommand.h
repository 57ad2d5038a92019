// `ztsuite history`: the results database read across runs, as tables and, with --html, a page.
#pragma once

#include "runner/RunnerOptions.h"

#include <cstdint>
#include <optional>
#include <string>

// A date of --since or --until as microseconds since 1970 (UTC): YYYY-MM-DD, or YYYY-MM-DDTHH:MM[:SS].
// endOfIt: the first moment after it (the next day for a day alone, the next second or minute else).
// Throws std::invalid_argument naming the option.
std::int64_t HistoryDate(const std::string& option, const std::string& text, bool endOfIt);

// 0 when shown, 1 when the database cannot be read or the page not written, 2 for a wrong option.
int ShowHistory(const CRunnerOptions& options);
