// One slot for the whole process: a test library may call back from threads of its own while its
// function runs, so the slot is guarded.
#include "services/StepFailure.h"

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

} // namespace

void MarkStepFailure(const std::string& message) {
    const std::lock_guard lock(Guard());
    if (!Pending())
        Pending() = message;
}

bool TakeStepFailure(std::string& message) {
    const std::lock_guard lock(Guard());
    if (!Pending())
        return false;
    message = std::move(*Pending());
    Pending().reset();
    return true;
}
