// A 32-bit word that one process waits on and another wakes, through memory both map: the cheapest
// wake-up there is between processes. The operating-system code lives in WakeWord_posix.cpp.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Blocks while `word` holds `expected`, at most `timeoutMs` milliseconds (negative: no limit).
// Returns true when the word was seen to change (or a wake-up came), false on timeout. A signal
// handled meanwhile also returns true: callers always look at the word again.
bool WaitWord(const std::atomic<std::uint32_t>& word, std::uint32_t expected, int timeoutMs);
// Wakes every process waiting on `word`.
void WakeWord(const std::atomic<std::uint32_t>& word);
// Lets another runnable thread of this processor run (the side that is to answer, when both share
// one); returns at once when there is none.
void YieldProcessor();

} // namespace platform
