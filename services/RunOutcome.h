// The one word that says how a run ended, and the exit status that goes with it: what the suite log
// says of the run as it goes and the reports say of it afterwards.
#pragma once

#include <cstdint>

// How a run ended, in order of precedence.
enum class EOutcome {
    eDidNotExecute,      // another suite run held the single-instance claim
    eCancelled,          // a cancel was requested
    ePassed,             // no failure, no abort (a suite of actions alone that completed included)
    ePassedFlaky,        // as ePassed, and a test that did not pass before (in the run a rerun reruns,
                         // or an earlier attempt) passes now; wins over warnings
    ePassedWithWarnings, // as ePassed, with at least one warning
    eFailed,             // otherwise, when tests were counted
    eAborted,            // otherwise, or the run log ends without the run's end (the process died)
};

// "Did not execute", "Cancelled", "Passed", "Passed (flaky)", "Passed with warnings", "Failed", "Aborted".
const char* OutcomeWord(EOutcome outcome);
// flaky: a test has earlier results that did not pass (EarlierResults.h).
EOutcome DecideOutcome(bool executed, bool cancelled, bool passed, bool warnings, std::uint32_t tests,
                       bool flaky = false);
// The exit status of a run that ended so: 0 for a pass, 1 otherwise.
inline int OutcomeExitStatus(EOutcome outcome) {
    return outcome == EOutcome::ePassed || outcome == EOutcome::ePassedFlaky ||
                   outcome == EOutcome::ePassedWithWarnings
               ? 0
               : 1;
}
