// The record of one step of a run: made once, as the step's test log closes, from what the test log
// holds and what the engine told it (the function it called, whether it was called at all); stored by
// the run log; read by the reports, none of which works a result out again from status bits. Beside,
// never instead of, what the test log and the suite log count.
#pragma once

#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What a step came to. The first six keep the order the reports number them in.
enum class EStepOutcome : std::uint8_t {
    ePassed,
    eWarning, // passed with a warning
    eFailed,
    eAborted,
    eNoResult,  // neither a pass nor a warning, failure or abort
    eSkipped,   // not run: its condition was false (skipReason says so)
    eNotCalled, // its function was never called: the test library does not export it
    // A validation run did not call its function (parameters, none by reference): its status 1 is a
    // pass to the counts, and every view shows it as not called.
    eNotCalledInValidation,
};
constexpr int kStepOutcomes = 8;

// The one rule for a step that ran: an abort (a bit or a counted write), else a failure, else a
// warning, else a pass (bit 0x1 or 0x04000000), else no result.
EStepOutcome StepOutcome(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures,
                         std::uint32_t warnings);

// A write of the step's log: its status, and where its lines end in the record's messages.
struct CStepMessage {
    TEST_STATUS status = 0;
    std::uint32_t end = 0;
    bool operator==(const CStepMessage&) const = default;
};

// A function node's parameters as its calls pass them, in order: made once per node at its first call
// (a node's parameters never change), shared by the records of all its steps and written to the run log
// once per run. type: the parameter's type as the variable list numbers it (0 PVOID, 1 BOOL, 2 BYTE,
// 3 SHORT, 4 LONG, 5 LONGLONG).
struct CArgumentShape {
    std::string name;
    std::uint8_t type = 0;
    bool byReference = false;
    bool operator==(const CArgumentShape&) const = default;
};
struct CArgumentShapes {
    std::uint32_t id = 0; // unique in its process: the run log's records name the shapes by it
    std::vector<CArgumentShape> list;
};
constexpr int kArgumentTypes = 6;

// The arguments a step's call received, as numbers: a step copies a few words, and text is made only
// where a view shows them. By value, `before` is the value passed; by reference, the variable's value
// before the call, and `after` its value once the call returned.
struct CStepArguments {
    std::shared_ptr<const CArgumentShapes> shapes; // null: none recorded (no call, an older run log)
    // before and after of each argument of the shapes, in turn: values[2k] and values[2k + 1].
    std::vector<std::uint64_t> values;
    std::uint32_t nullMask = 0;  // a bit per argument passed by reference without a variable
    std::uint32_t afterMask = 0; // a bit per argument whose `after` is known (the call returned)

    std::size_t Count() const { return values.size() / 2; }
    const CArgumentShape& Shape(std::size_t k) const { return shapes->list[k]; }
    std::uint64_t Before(std::size_t k) const { return values[2 * k]; }
    std::uint64_t After(std::size_t k) const { return values[2 * k + 1]; }
    bool IsNull(std::size_t k) const { return (nullMask >> k & 1) != 0; }
    bool HasAfter(std::size_t k) const { return (afterMask >> k & 1) != 0; }
    void Clear() {
        shapes.reset();
        values.clear();
        nullMask = afterMask = 0;
    }
    bool operator==(const CStepArguments& other) const {
        const bool sameShapes = (shapes == nullptr) == (other.shapes == nullptr) &&
                                (shapes == nullptr || shapes->list == other.shapes->list);
        return sameShapes && values == other.values && nullMask == other.nullMask && afterMask == other.afterMask;
    }
};
// A node passes at most this many arguments (the calling contract's limit): one bit each above.
constexpr std::size_t kMaxRecordedArguments = 32;

// What the step's producers add to its record beyond what its test log counts and writes: the test
// log holds it while the step runs, and the record takes it whole. A new fact of a step is a member
// here (kept in Clear) or an entry of `facts`; its coding is the run log's (RunLog.cpp), and each view
// that shows it reads it from the record: nothing between the producer and the views changes.
struct CStepDetails {
    // The facts later work adds to a step (a measurement, an attempt, the unit under test), by name,
    // until one earns a field of its own: the run log keeps them, and a view shows those it knows.
    std::vector<std::pair<std::string, std::string>> facts;
    // The arguments its call received; none for a step not called, an engine entry, an older run log.
    CStepArguments arguments;

    // Empty for the next step, keeping the lists' room.
    void Clear() {
        facts.clear();
        arguments.Clear();
    }
};

struct CStepRecord : CStepDetails {
    // Unique within its run (the test log's id): a later record with the same id supersedes this one.
    std::uint64_t id = 0;
    // The run's identity, from the run marker the record follows (empty in a run log older than that).
    std::string runId;
    bool actual = true;   // an actual test, not an action or an engine entry
    std::string name;     // its label (its function's name without one), or the engine entry's name
    std::string function; // the function it calls; empty for the engine's entries and older run logs
    // The enclosing groups' names joined by '/' ("InitGroup" and "ExitGroup" for those stages), and each
    // enclosing loop's pass ("channel=3", or "pass 2" without an iterator) joined by ", ".
    std::string path;
    std::string pass;

    EStepOutcome outcome = EStepOutcome::eNoResult;
    std::string skipReason; // for eSkipped
    TEST_STATUS status = 0;
    std::uint32_t aborts = 0, failures = 0, warnings = 0;
    std::string firstError;
    std::string messages; // one line per write, tagged as the test log tags them
    std::vector<CStepMessage> messageStatuses; // one per write, in order; empty in older run logs

    double seconds = 0;
    std::int64_t startUnixMicros = 0;
    // Where the run's output transcript stood when the step started and when it closed.
    std::uint64_t outputFrom = 0, outputTo = 0;

    // What the record is beyond the test log's counts and texts: CStepDetails (its facts, its call's
    // arguments).
};
