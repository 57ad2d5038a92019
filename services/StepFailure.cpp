// One slot for the whole process: a test library may call back from threads of its own while its
// function runs, so the slot is guarded.
#include "services/StepFailure.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace {

std::mutex& Guard() {
    static std::mutex guard;
    return guard;
}

std::optional<std::string>& Pending() {
    static std::optional<std::string> pending;
    return pending;
}

// Whether the slot holds a message: every step asks, almost always of an empty slot, and that answer
// needs no lock (a mark racing the question is taken at the next one, as it would be under the lock).
std::atomic<bool> s_Marked{false};

} // namespace

void MarkStepFailure(const std::string& message) {
    const std::lock_guard lock(Guard());
    if (!Pending()) {
        Pending() = message;
        s_Marked.store(true, std::memory_order_release);
    }
}

bool TakeStepFailure(std::string& message) {
    if (!s_Marked.load(std::memory_order_acquire))
        return false;
    const std::lock_guard lock(Guard());
    if (!Pending())
        return false;
    message = std::move(*Pending());
    Pending().reset();
    s_Marked.store(false, std::memory_order_relaxed);
    return true;
}
