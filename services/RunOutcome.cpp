// How a run ended.
#include "services/RunOutcome.h"

const char* OutcomeWord(EOutcome outcome) {
    switch (outcome) {
    case EOutcome::eDidNotExecute:
        return "Did not execute";
    case EOutcome::eCancelled:
        return "Cancelled";
    case EOutcome::ePassed:
        return "Passed";
    case EOutcome::ePassedFlaky:
        return "Passed (flaky)";
    case EOutcome::ePassedWithWarnings:
        return "Passed with warnings";
    case EOutcome::eFailed:
        return "Failed";
    case EOutcome::eAborted:
        return "Aborted";
    }
    // Reached only by a value outside the enumerators, which then reads as an abort instead of
    // leaving the caller without a word.
    return "Aborted";
}

// The first condition that holds decides, so a cancelled run stays eCancelled even when passed is
// true.
EOutcome DecideOutcome(bool executed, bool cancelled, bool passed, bool warnings, std::uint32_t tests,
                       bool flaky) {
    if (!executed)
        return EOutcome::eDidNotExecute;
    if (cancelled)
        return EOutcome::eCancelled;
    if (passed)
        return flaky ? EOutcome::ePassedFlaky : warnings ? EOutcome::ePassedWithWarnings : EOutcome::ePassed;
    // Not passed with 3 tests counted gives eFailed; with 0, as when only actions ran, eAborted.
    return tests > 0 ? EOutcome::eFailed : EOutcome::eAborted;
}
