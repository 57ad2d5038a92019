// The measurement calls of the C interface: each builds the measurement and hands it to where this
// process's library calls go (the engine's reporter, or the worker's route to it), behind the same
// wall as the variable store's calls.
#include "ztsuite/Measurements.h"

#include "services/LibraryCalls.h"
#include "services/Measurement.h"
#include "services/RunReporter.h"
#include "values/CallError.h"
#include "ztsuite/Exceptions.h"

#include <new>
#include <string>

namespace {

// Sends the measurement to the route if one is set, otherwise to the current reporter, and returns
// the answer it gets. The error text is cleared only once that call has returned, so a false with
// an empty error is that answer, while a false with an error text means the call threw. No
// exception passes this point, since the caller may be C code.
bool Record(CMeasurement& m) {
    try {
        CLibraryCalls* route = LibraryCallsRoute();
        const bool passed = route != nullptr ? route->Measure(m) : CRunReporter::Current().LibraryMeasurement(m);
        ClearCallError();
        return passed;
    } catch (const std::bad_alloc&) {
        FailCall(ZT_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        FailCall(ZT_E_INTERNAL, e.what());
    } catch (...) {
        FailCall(ZT_E_INTERNAL, "unexpected error while recording a measurement");
    }
    return false;
}

// A bad argument of the call itself: refused before anything is recorded.
bool Refuse(const std::string& message) {
    // The constant false lets a caller refuse and return in one statement, before Record is
    // reached.
    FailCall(ZT_E_ARGUMENT, message);
    return false;
}

} // namespace

extern "C" {

bool ZTMeasureNumber(const char* name, double value, const char* unit, ZT_COMPARISON comparison, double low,
                     double high) {
    if (name == nullptr)
        return Refuse("a null pointer was passed for the measurement's name");
    // Checked before the cast below, because a C caller can pass any integer as the enumeration.
    if (comparison < ZT_CMP_NONE || comparison > ZT_CMP_NEAR)
        return Refuse("Measurement " + std::string(name) + ": " + std::to_string(comparison) +
                      " is not a comparison (ZT_CMP_NONE to ZT_CMP_NEAR)");
    // Covers allocation failures while m is filled; Record handles its own exceptions.
    try {
        CMeasurement m;
        m.kind = EMeasureKind::eNumber;
        m.name = name;
        m.value = value;
        m.unit = unit != nullptr ? unit : "";
        // The cast keeps the number, so both enumerations must number the comparisons alike.
        m.comparison = static_cast<EComparison>(comparison);
        // A one-sided comparison drops the bound it does not use: ZT_CMP_AT_MOST with low 7 and
        // high 10 stores 0 and 10.
        m.low = comparison == ZT_CMP_AT_MOST ? 0 : low;
        m.high = comparison == ZT_CMP_AT_LEAST ? 0 : high;
        return Record(m);
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory");
    }
}

bool ZTMeasureBool(const char* name, bool value, int expected) {
    if (name == nullptr)
        return Refuse("a null pointer was passed for the measurement's name");
    // An int rather than a bool, so that "no expectation" can be told from an expected false; a 2
    // is refused.
    if (expected != ZT_EXPECT_NONE && expected != 0 && expected != 1)
        return Refuse("Measurement " + std::string(name) + ": the expected value " + std::to_string(expected) +
                      " is none of 1, 0 and ZT_EXPECT_NONE");
    try {
        CMeasurement m;
        m.kind = EMeasureKind::eBool;
        m.name = name;
        // The value is stored as a number but the expectation as text: true with expected 0 gives
        // value 1, eEqual and "false".
        m.value = value ? 1 : 0;
        if (expected != ZT_EXPECT_NONE) {
            m.comparison = EComparison::eEqual;
            m.expected = expected != 0 ? "true" : "false";
        }
        return Record(m);
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory");
    }
}

bool ZTMeasureText(const char* name, const char* value, const char* expected, int match) {
    // Only name and value must be given; a null expected text is allowed and leaves the comparison
    // unset.
    if (name == nullptr || value == nullptr)
        return Refuse(name == nullptr ? "a null pointer was passed for the measurement's name"
                                      : "a null pointer was passed for the measurement's text");
    // Checked even when expected is null and match would go unused.
    if (match != ZT_TEXT_EXACT && match != ZT_TEXT_PATTERN)
        return Refuse("Measurement " + std::string(name) + ": " + std::to_string(match) +
                      " is neither ZT_TEXT_EXACT nor ZT_TEXT_PATTERN");
    try {
        CMeasurement m;
        m.kind = EMeasureKind::eText;
        m.name = name;
        m.text = value;
        if (expected != nullptr) {
            m.comparison = match == ZT_TEXT_PATTERN ? EComparison::ePattern : EComparison::eEqual;
            m.expected = expected;
        }
        return Record(m);
    } catch (const std::bad_alloc&) {
        return Refuse("out of memory");
    }
}

} // extern "C"
