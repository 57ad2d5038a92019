// What a step came to.
#include "services/StepRecord.h"

// The first match wins, so the order ranks severity: TS_PASSED with two counted failures and no
// aborts gives eFailed. Skipped and not-called outcomes never come from here.
EStepOutcome StepOutcome(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures,
                         std::uint32_t warnings) {
    if ((status & TS_ABORTED) || aborts)
        return EStepOutcome::eAborted;
    if ((status & TS_FAILED) || failures)
        return EStepOutcome::eFailed;
    if ((status & TS_WARNING) || warnings)
        return EStepOutcome::eWarning;
    if (status & (TS_PASSED | TS_PASSED_ALT))
        return EStepOutcome::ePassed;
    // Status 0 with all counts zero ends here.
    return EStepOutcome::eNoResult;
}
