/* Measurements a test function records on its step: a number with its unit, a yes-or-no, a text; each
   with the limits it must meet, given here or, when none are given, found in the run's INI files
   (section [Limits]). A measurement outside its limits writes a failure to the function's test log and
   one inside them an information line, so the step's result comes out as for any failure the
   function logs; one without limits anywhere writes nothing and has no verdict.

   Each call returns true when the measurement passed or has no limits, false when it is outside its
   limits, is not a number (NaN never passes), or the call failed. A failed call (a null or empty name,
   a name already recorded in this step, limits that contradict each other, no test function running)
   records nothing; ZTGetLastError() says why and the running function ends aborted, as after any
   other failed call of the C interface. Texts are UTF-8. */
#pragma once

#include "ztsuite/VariableAccess.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZT_COMPARISON;

#define ZT_CMP_NONE 0              /* no limits of its own: those of the run's [Limits], if any */
#define ZT_CMP_BETWEEN 1           /* low <= value <= high */
#define ZT_CMP_BETWEEN_EXCLUSIVE 2 /* low < value < high */
#define ZT_CMP_AT_LEAST 3          /* low <= value (high unused) */
#define ZT_CMP_AT_MOST 4           /* value <= high (low unused) */
#define ZT_CMP_NEAR 5              /* |value - low| <= high: low the nominal value, high the tolerance */

bool ZTMeasureNumber(const char* name, double value, const char* unit, ZT_COMPARISON comparison, double low,
                     double high);

#define ZT_EXPECT_NONE (-1) /* for ZTMeasureBool: no expected value of its own */

/* expected: 1 (true), 0 (false) or ZT_EXPECT_NONE. */
bool ZTMeasureBool(const char* name, bool value, int expected);

#define ZT_TEXT_EXACT 0   /* the text must equal the expected one */
#define ZT_TEXT_PATTERN 1 /* the expected text is a shell wildcard pattern (*, ?, [...]), as --only takes */

/* expected: null for no expected text of its own. */
bool ZTMeasureText(const char* name, const char* value, const char* expected, int match);

#ifdef __cplusplus
}

namespace ztsuite {

// The limits of a numeric measurement, for the C++ form of ZTMeasureNumber.
struct Limits {
    ZT_COMPARISON comparison = ZT_CMP_NONE;
    double low = 0;
    double high = 0;

    static Limits Between(double low, double high) { return {ZT_CMP_BETWEEN, low, high}; }
    static Limits BetweenExclusive(double low, double high) { return {ZT_CMP_BETWEEN_EXCLUSIVE, low, high}; }
    static Limits AtLeast(double low) { return {ZT_CMP_AT_LEAST, low, 0}; }
    static Limits AtMost(double high) { return {ZT_CMP_AT_MOST, 0, high}; }
    static Limits Near(double nominal, double tolerance) { return {ZT_CMP_NEAR, nominal, tolerance}; }
};

inline bool Measure(const char* name, double value, const char* unit = "", Limits limits = {}) {
    return ZTMeasureNumber(name, value, unit, limits.comparison, limits.low, limits.high);
}
inline bool MeasureBool(const char* name, bool value) { return ZTMeasureBool(name, value, ZT_EXPECT_NONE); }
inline bool MeasureBool(const char* name, bool value, bool expected) {
    return ZTMeasureBool(name, value, expected ? 1 : 0);
}
inline bool MeasureText(const char* name, const char* value) {
    return ZTMeasureText(name, value, nullptr, ZT_TEXT_EXACT);
}
inline bool MeasureText(const char* name, const char* value, const char* expected) {
    return ZTMeasureText(name, value, expected, ZT_TEXT_EXACT);
}
inline bool MeasureTextLike(const char* name, const char* value, const char* pattern) {
    return ZTMeasureText(name, value, pattern, ZT_TEXT_PATTERN);
}

} // namespace ztsuite
#endif
