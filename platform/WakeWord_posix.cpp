// Wake words as futexes. Not the private kind: the word lives in memory another process maps.
#include "platform/WakeWord.h"

#include <cerrno>
#include <ctime>

#include <linux/futex.h>
#include <pthread.h>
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

unsigned CurrentProcessor() {
    const int processor = ::sched_getcpu();
    return processor < 0 ? 0u : static_cast<unsigned>(processor);
}

// A robust, process-shared mutex: the kernel marks it as its owner's death when the owning thread
// ends, and a try-lock on a held one fails in user space.
static_assert(sizeof(pthread_mutex_t) <= kLifeMarkSize, "the mark holds a mutex");

bool InitLifeMark(void* mark) {
    pthread_mutexattr_t attributes;
    if (::pthread_mutexattr_init(&attributes) != 0)
        return false;
    const bool made = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                      ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                      ::pthread_mutex_init(static_cast<pthread_mutex_t*>(mark), &attributes) == 0;
    ::pthread_mutexattr_destroy(&attributes);
    return made;
}

bool HoldLifeMark(void* mark) { return ::pthread_mutex_lock(static_cast<pthread_mutex_t*>(mark)) == 0; }

bool LifeMarkHeld(void* mark) {
    auto* mutex = static_cast<pthread_mutex_t*>(mark);
    const int rc = ::pthread_mutex_trylock(mutex);
    if (rc == EBUSY)
        return true;
    if (rc == EOWNERDEAD) {
        // Made usable again, so that the next look says the same.
        ::pthread_mutex_consistent(mutex);
        ::pthread_mutex_unlock(mutex);
    } else if (rc == 0) {
        ::pthread_mutex_unlock(mutex);
    }
    return false;
}

} // namespace platform
