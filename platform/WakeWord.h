// A 32-bit word that one process waits on and another wakes, through memory both map: the cheapest
// wake-up there is between processes. The operating-system code lives in WakeWord_posix.cpp.
#pragma once

#include <atomic>
#include <cstddef>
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
// The processor the calling thread runs on now (0 when the system does not say); cheap enough to ask
// on every hand-over (the C library reads it from memory the kernel keeps up to date).
unsigned CurrentProcessor();

// A mark in memory two processes map, which one of them holds for as long as it lives: the system lets
// it go when the holder ends, however it ends (a signal, exit, exec), so the other side learns of the
// end by looking at memory, with no system call. kLifeMarkSize bytes, aligned to 64.
constexpr std::size_t kLifeMarkSize = 64;
// Makes the mark at `mark` held by nobody; before the other process starts.
bool InitLifeMark(void* mark);
// The calling thread holds the mark from now on; false when the memory holds no mark.
bool HoldLifeMark(void* mark);
// True while a living holder has the mark; false once it has ended (or never held it). Not for the
// holder itself.
bool LifeMarkHeld(void* mark);

} // namespace platform
