// A measurement a test function recorded on its step: what was measured, the limits it was held to
// (its own, or the run's [Limits]), and the verdict they gave. Kept on the step's record as a fact
// named kMeasurementFact, in the one text form below, so that the run log keeps it and every view
// reads it back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CStepRecord;

class CIniArgs;

enum class EMeasureKind : std::uint8_t { eNumber, eBool, eText };

// The five comparisons of a number, and a text's two; eNone: no limits.
enum class EComparison : std::uint8_t {
    eNone,
    eBetween,          // low <= value <= high
    eBetweenExclusive, // low < value < high
    eAtLeast,          // low <= value
    eAtMost,           // value <= high
    eNear,             // |value - low| <= high
    eEqual,            // a yes-or-no or a text: equal to the expected one
    ePattern,          // a text: matches the expected shell wildcard pattern
};

enum class EVerdict : std::uint8_t { eNone, ePassed, eFailed };

struct CMeasurement {
    EMeasureKind kind = EMeasureKind::eNumber;
    std::string name;
    double value = 0;  // a number, or 1 and 0 for a yes-or-no
    std::string text;  // a text's value
    std::string unit;
    EComparison comparison = EComparison::eNone;
    double low = 0, high = 0; // a number's limits (eNear: the nominal value and the tolerance)
    std::string expected;     // a text's expected text or pattern; a yes-or-no's "true" or "false"
    EVerdict verdict = EVerdict::eNone;
    // The numbers as NumberText writes them, kept once they are final (read back from a record, or
    // judged by the engine: KeepTexts), so that the views write them without formatting them again.
    // Empty: written from the numbers.
    std::string valueText, lowText, highText;
    void KeepTexts();
    bool operator==(const CMeasurement&) const = default;
};

inline constexpr std::string_view kMeasurementFact = "measurement";
// An earlier attempt's measurement (a step tried again): "measurement.K" for attempt K, so that the
// views that count see the last attempt's alone.
std::string EarlierMeasurementFact(std::uint32_t attempt);

// The verdict of `m` under its limits (eNone without). A NaN never passes; the infinities compare as
// numbers do.
EVerdict Judge(const CMeasurement& m);

// The value as the views write it: a number in its shortest exact form with "." as the decimal point
// ("3.305", "inf", "nan"), a yes-or-no as true or false, a text as it is.
std::string ValueText(const CMeasurement& m);
// A number in that form.
std::string NumberText(double value);
// The low and high limit in that form (the kept texts when there are).
std::string LowText(const CMeasurement& m);
std::string HighText(const CMeasurement& m);
// The limits as the views write them: "[3.25, 3.35]", "(3.25, 3.35)", ">= 3.25", "<= 3.35",
// "3.3 +/- 0.05", "true", "\"OK\"", "like \"ser*\""; empty without limits.
std::string LimitsText(const CMeasurement& m);
// "vout=3.305 V [3.25, 3.35]": the measurement as one line of a view.
std::string MeasurementLine(const CMeasurement& m);
// The comparison's word in measurements.csv and report data: "", "GELE", "GTLT", "GE", "LE", "NEAR",
// "EQ", "LIKE".
const char* ComparisonWord(EComparison c);
// The verdict's word: "", "passed", "failed".
const char* VerdictWord(EVerdict v);

// The measurements a step's record holds, in the order they were recorded (facts that do not read as
// one are left out).
std::vector<CMeasurement> StepMeasurements(const CStepRecord& record);
// Every attempt's measurements, each with its attempt's number (1 for a step called once), in the
// order they were recorded: the earlier attempts' first, then the last attempt's.
struct CAttemptMeasurement {
    std::uint32_t attempt = 1;
    bool last = true; // of the attempt that counts
    CMeasurement m;
};
std::vector<CAttemptMeasurement> AllAttemptsMeasurements(const CStepRecord& record);

// The fact's text and back; Decode is false for a text it cannot read (m is then unspecified).
std::string EncodeMeasurement(const CMeasurement& m);
bool DecodeMeasurement(std::string_view text, CMeasurement& m);

// Limits as the [Limits] section writes them, read into m's comparison, limits and (when m has none)
// unit; false, with `error` saying why, for a value that reads as none of the forms. A number's forms:
// "LOW, HIGH[, UNIT]" or "[LOW, HIGH][, UNIT]" (both inclusive), "(LOW, HIGH)[, UNIT]" (both
// exclusive), ">= LOW[, UNIT]", "<= HIGH[, UNIT]", "NOMINAL +/- TOLERANCE[, UNIT]"; a yes-or-no's
// "true" or "false"; a text's "\"TEXT\"" (exact) or "like PATTERN". Numbers are read with "." as the
// decimal point whatever the locale; blanks around each part are ignored.
bool ReadLimits(std::string_view value, EMeasureKind kind, CMeasurement& m, std::string& error);
// Whether a [Limits] value reads as limits of any kind (for the check of a suite's settings).
bool LimitsReadable(std::string_view value, std::string& error);

// The [Limits] key of `store` for measurement `name` of the step at `stepPath` (its groups' names
// joined by "/", without loop passes): the longest of "STEPPATH/NAME" and its shorter forms down to
// "NAME" that is a key, blanks around keys and letter case ignored. Empty when none is; `value` gets
// the key's value.
std::string FindLimitsKey(const CIniArgs& store, const std::string& stepPath, const std::string& name,
                          std::string& value);
