// Wake words as futexes. Not the private kind: the word lives in memory another process maps.
#include "platform/WakeWord.h"

#include <cerrno>
#include <ctime>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex is a plain 32-bit word");

bool WaitWord(const std::atomic<std::uint32_t>& word, std::uint32_t expected, int timeoutMs) {
    timespec timeout{};
    timespec* limit = nullptr;
    if (timeoutMs >= 0) {
        timeout.tv_sec = timeoutMs / 1000;
        timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        limit = &timeout;
    }
    const long rc = ::syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&word), FUTEX_WAIT, expected,
                              limit, nullptr, 0);
    return rc == 0 || errno != ETIMEDOUT;
}

void WakeWord(const std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, const_cast<std::atomic<std::uint32_t>*>(&word), FUTEX_WAKE, 0x7fffffff, nullptr,
              nullptr, 0);
}

void YieldProcessor() { ::sched_yield(); }

} // namespace platform
