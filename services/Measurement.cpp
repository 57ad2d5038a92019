// Measurements: their verdict, their text in the views and in the run log, and limits as the [Limits]
// section writes them.
#include "services/Measurement.h"

#include "platform/Terminal.h"
#include "services/IniArgs.h"
#include "services/StepRecord.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Turns limits written as text into a comparison with its bounds, judges a value against them, and
// packs the result into a single string that can be unpacked again. FindLimitsKey picks the
// settings key, ReadLimits parses its value into a CMeasurement, and Judge returns the verdict
// without storing it. KeepTexts then fixes the number texts, and EncodeMeasurement writes the
// fields as they stand, so limits, verdict and texts must be final before it runs.
// StepMeasurements and AllAttemptsMeasurements go the other way, decoding a record's facts and
// passing over those that do not read.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A text shorter than the prefix gives false: substr cuts at the end of s instead of throwing.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// An attempt's number as the record's facts write it.
bool ReadUnsigned(std::string_view text, std::uint32_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// A whole text as a number, "." the decimal point whatever the locale (from_chars reads no locale).
bool ReadDouble(std::string_view text, double& out) {
    text = Trim(text);
    if (text.empty())
        return false;
    // from_chars takes a leading minus but no plus, so the plus is dropped first.
    if (text.front() == '+')
        text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The number must use up the whole text: "3.3V" stops at the V and is refused, as is "1e999",
    // which is out of a double's range.
    return error == std::errc() && end == text.data() + text.size();
}

// "A, B[, UNIT]" into a and b, the rest into unit.
bool ReadPair(std::string_view text, double& a, double& b, std::string& unit) {
    // The comma is the separator here, never a decimal sign. Whatever follows a second comma is
    // the unit: "3.25, 3.35, V" gives 3.25, 3.35 and "V".
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || !ReadDouble(text.substr(0, comma), a))
        return false;
    std::string_view rest = text.substr(comma + 1);
    const std::size_t second = rest.find(',');
    if (second != std::string_view::npos) {
        unit = std::string(Trim(rest.substr(second + 1)));
        rest = rest.substr(0, second);
    }
    return ReadDouble(rest, b);
}

// "NUMBER[, UNIT]".
bool ReadOne(std::string_view text, double& a, std::string& unit) {
    const std::size_t comma = text.find(',');
    if (comma != std::string_view::npos)
        unit = std::string(Trim(text.substr(comma + 1)));
    // Without a comma the count is npos, and substr then takes the whole text.
    return ReadDouble(text.substr(0, comma), a);
}

// Expects a trimmed, non-empty v, since it looks at v.front(); ReadLimits sees to both. The form
// is chosen by the opening characters, then by a "+/-" anywhere, and a plain pair is what remains.
// The comparison is set before the outcome is known, so after a false return m may hold a
// comparison that must not be judged.
bool ReadNumberLimits(std::string_view v, CMeasurement& m, std::string& unit, std::string& error) {
    double a = 0, b = 0;
    bool read = false;
    if (StartsWith(v, ">=")) {
        read = ReadOne(v.substr(2), a, unit);
        m.comparison = EComparison::eAtLeast;
    } else if (StartsWith(v, "<=")) {
        read = ReadOne(v.substr(2), b, unit);
        m.comparison = EComparison::eAtMost;
    } else if (v.front() == '[' || v.front() == '(') {
        const char close = v.front() == '[' ? ']' : ')';
        const std::size_t end = v.find(close);
        if (end != std::string_view::npos) {
            std::string none;
            // The pair inside the brackets may not carry a unit: "[1, 2, V]" is refused, while
            // "[1, 2], V" reads as 1, 2 and "V". Text after the bracket has to start with a comma.
            read = ReadPair(v.substr(1, end - 1), a, b, none) && none.empty();
            std::string_view after = Trim(v.substr(end + 1));
            if (!after.empty()) {
                read = read && after.front() == ',';
                unit = std::string(Trim(after.substr(1)));
            }
        }
        m.comparison = close == ']' ? EComparison::eBetween : EComparison::eBetweenExclusive;
    } else if (const std::size_t pm = v.find("+/-"); pm != std::string_view::npos) {
        // The nominal value goes into a and the tolerance into b, hence into low and high: "3.3
        // +/- 0.05, V" gives low 3.3, high 0.05 and unit "V".
        read = ReadDouble(v.substr(0, pm), a) && ReadOne(v.substr(pm + 3), b, unit);
        m.comparison = EComparison::eNear;
    } else {
        read = ReadPair(v, a, b, unit);
        m.comparison = EComparison::eBetween;
    }
    if (!read) {
        error = "\"" + std::string(v) +
                "\" is none of \"LOW, HIGH[, UNIT]\", \"[LOW, HIGH]\", \"(LOW, HIGH)\", \">= LOW\", \"<= HIGH\", "
                "\"NOMINAL +/- TOLERANCE\"";
        return false;
    }
    // A comment after the value is part of it to the INI reader: said here rather than met later as a
    // unit no measurement has.
    if (unit.find(';') != std::string::npos) {
        error = "the unit \"" + unit + "\" holds a ';': a comment stands on a line of its own";
        return false;
    }
    // A one-sided form leaves the other limit at 0; the comparison tells which of the two counts.
    m.low = a;
    m.high = b;
    // from_chars accepts "nan" as a number. It is caught here because a > b is false for a NaN and
    // would let it through.
    if (std::isnan(a) || std::isnan(b)) {
        error = "a limit is not a number";
        return false;
    }
    if ((m.comparison == EComparison::eBetween || m.comparison == EComparison::eBetweenExclusive) && a > b) {
        error = "the low limit " + NumberText(a) + " is above the high limit " + NumberText(b);
        return false;
    }
    if (m.comparison == EComparison::eNear && !(b >= 0)) {
        error = "the tolerance " + NumberText(b) + " is negative";
        return false;
    }
    return true;
}

// Writes the length in bytes, a space, then the bytes themselves. As the reader goes by the
// length, a part may hold blanks, digits or quotes without any escaping.
void AppendFramed(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out += ' ';
    out += part;
}

// Takes one framed part off the front of `in`; when it returns false, both `in` and `part` are as
// they were. The length is compared with what is left after the space, so a text cut short is
// refused.
bool TakeFramed(std::string_view& in, std::string& part) {
    const std::size_t space = in.find(' ');
    std::size_t size = 0;
    if (space == std::string_view::npos ||
        std::from_chars(in.data(), in.data() + space, size).ptr != in.data() + space ||
        size > in.size() - space - 1)
        return false;
    part = std::string(in.substr(space + 1, size));
    in.remove_prefix(space + 1 + size);
    return true;
}

} // namespace

EVerdict Judge(const CMeasurement& m) {
    const auto given = [](bool passed) { return passed ? EVerdict::ePassed : EVerdict::eFailed; };
    const double v = m.value;
    switch (m.comparison) {
    case EComparison::eNone:
        return EVerdict::eNone;
    case EComparison::eBetween:
        return given(m.low <= v && v <= m.high);
    case EComparison::eBetweenExclusive:
        return given(m.low < v && v < m.high);
    case EComparison::eAtLeast:
        return given(m.low <= v);
    case EComparison::eAtMost:
        return given(v <= m.high);
    case EComparison::eNear:
        // Written so that a NaN fails and an infinite value fails against a finite nominal one.
        return given(std::fabs(v - m.low) <= m.high);
    case EComparison::eEqual:
        // A yes-or-no is compared as a truth value with the word in `expected`, a text byte for
        // byte, letter case included.
        return given(m.kind == EMeasureKind::eBool ? (v != 0) == (m.expected == "true") : m.text == m.expected);
    case EComparison::ePattern:
        return given(platform::WildcardMatch(m.expected, m.text));
    }
    return EVerdict::eNone;
}

// to_chars without a precision gives the shortest text that reads back as the same double, which
// may be in exponent form: 100000 becomes "1e+05". NaN and the infinities are spelled out first,
// so that DecodeMeasurement can look for exactly these three words.
std::string NumberText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the string is built from the two ends.
    return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

namespace {

// An empty text means none was kept, as NumberText never returns an empty one.
std::string Kept(const std::string& text, double value) { return text.empty() ? NumberText(value) : text; }

} // namespace

// Call again after changing value, low or high: the views and EncodeMeasurement prefer the kept
// texts and would go on writing the old numbers. The texts also take part in operator==.
void CMeasurement::KeepTexts() {
    valueText = NumberText(value);
    lowText = NumberText(low);
    highText = NumberText(high);
}

std::string LowText(const CMeasurement& m) { return Kept(m.lowText, m.low); }
std::string HighText(const CMeasurement& m) { return Kept(m.highText, m.high); }

std::string ValueText(const CMeasurement& m) {
    switch (m.kind) {
    // The kept text is passed over for a yes-or-no, since it would read "1" or "0".
    case EMeasureKind::eBool:
        return m.value != 0 ? "true" : "false";
    case EMeasureKind::eText:
        return m.text;
    case EMeasureKind::eNumber:
        break;
    }
    return Kept(m.valueText, m.value);
}

std::string LimitsText(const CMeasurement& m) {
    switch (m.comparison) {
    case EComparison::eNone:
        return "";
    case EComparison::eBetween:
        return "[" + LowText(m) + ", " + HighText(m) + "]";
    case EComparison::eBetweenExclusive:
        return "(" + LowText(m) + ", " + HighText(m) + ")";
    case EComparison::eAtLeast:
        return ">= " + LowText(m);
    case EComparison::eAtMost:
        return "<= " + HighText(m);
    case EComparison::eNear:
        return LowText(m) + " +/- " + HighText(m);
    case EComparison::eEqual:
        // The quotes match what ReadLimits expects: a text's exact limit is quoted, a yes-or-no's
        // is a bare word.
        return m.kind == EMeasureKind::eBool ? m.expected : "\"" + m.expected + "\"";
    case EComparison::ePattern:
        return "like \"" + m.expected + "\"";
    }
    return "";
}

std::string MeasurementLine(const CMeasurement& m) {
    std::string line = m.name + "=" + ValueText(m);
    if (!m.unit.empty())
        line += " " + m.unit;
    if (m.comparison != EComparison::eNone)
        line += " " + LimitsText(m);
    return line;
}

const char* ComparisonWord(EComparison c) {
    // Indexed by the enumerator's value, so the words must stay in the order of EComparison, with
    // one for each enumerator.
    static const char* const words[] = {"", "GELE", "GTLT", "GE", "LE", "NEAR", "EQ", "LIKE"};
    return words[static_cast<int>(c)];
}

const char* VerdictWord(EVerdict v) {
    static const char* const words[] = {"", "passed", "failed"};
    return words[static_cast<int>(v)];
}

// "<kind> <comparison> <verdict> " then framed: name, value, text, unit, low, high, expected.
std::string EncodeMeasurement(const CMeasurement& m) {
    std::string out;
    out += std::to_string(static_cast<int>(m.kind));
    out += ' ';
    out += std::to_string(static_cast<int>(m.comparison));
    out += ' ';
    out += std::to_string(static_cast<int>(m.verdict));
    out += ' ';
    AppendFramed(out, m.name);
    AppendFramed(out, Kept(m.valueText, m.value));
    AppendFramed(out, m.text);
    AppendFramed(out, m.unit);
    AppendFramed(out, LowText(m));
    AppendFramed(out, HighText(m));
    AppendFramed(out, m.expected);
    return out;
}

bool DecodeMeasurement(std::string_view in, CMeasurement& m) {
    int kind = 0, comparison = 0, verdict = 0;
    // The upper bound keeps the later casts within the enumerators, and so the word tables within
    // their arrays. The bounds 2, 7 and 2 in the calls below have to grow with the enums.
    const auto word = [&in](int& out, int last) {
        const std::size_t space = in.find(' ');
        if (space == std::string_view::npos ||
            std::from_chars(in.data(), in.data() + space, out).ptr != in.data() + space || out < 0 || out > last)
            return false;
        in.remove_prefix(space + 1);
        return true;
    };
    // The number's text is kept as it stands: it is NumberText's, as EncodeMeasurement wrote it.
    const auto number = [](std::string_view& from, double& out, std::string& part) {
        if (!TakeFramed(from, part))
            return false;
        if (part == "nan" || part == "inf" || part == "-inf") {
            out = part == "nan" ? std::nan("") : part == "inf" ? HUGE_VAL : -HUGE_VAL;
            return true;
        }
        return ReadDouble(part, out);
    };
    // The parts are read in the order EncodeMeasurement writes them, and nothing may be left over.
    // Strings and numbers go straight into m, so a failure midway leaves it partly filled. The
    // verdict is taken as recorded, not judged again.
    if (!word(kind, 2) || !word(comparison, 7) || !word(verdict, 2) || !TakeFramed(in, m.name) ||
        !number(in, m.value, m.valueText) || !TakeFramed(in, m.text) || !TakeFramed(in, m.unit) ||
        !number(in, m.low, m.lowText) || !number(in, m.high, m.highText) || !TakeFramed(in, m.expected) ||
        !in.empty())
        return false;
    m.kind = static_cast<EMeasureKind>(kind);
    m.comparison = static_cast<EComparison>(comparison);
    m.verdict = static_cast<EVerdict>(verdict);
    return true;
}

std::vector<CMeasurement> StepMeasurements(const CStepRecord& record) {
    std::vector<CMeasurement> all;
    for (const auto& [name, value] : record.facts) {
        // A fresh object for each fact, so that nothing from a failed decode reaches the next one.
        CMeasurement m;
        if (name == kMeasurementFact && DecodeMeasurement(value, m))
            all.push_back(std::move(m));
    }
    return all;
}

std::string EarlierMeasurementFact(std::uint32_t attempt) { return "measurement." + std::to_string(attempt); }

std::vector<CAttemptMeasurement> AllAttemptsMeasurements(const CStepRecord& record) {
    // The number of the last attempt is looked up in a pass of its own, because the "attempts"
    // fact may stand anywhere among the facts. Without one the step counts as called once.
    std::uint32_t last = 1;
    for (const auto& [name, value] : record.facts)
        if (name == "attempts")
            (void)ReadUnsigned(value, last);
    const std::string_view earlier = "measurement.";
    std::vector<CAttemptMeasurement> all;
    // With "attempts" at 3, a "measurement.1" fact gives attempt 1 with `last` false, and a plain
    // "measurement" gives attempt 3 with `last` true. Other names are skipped, as is a suffix that
    // is no whole number.
    for (const auto& [name, value] : record.facts) {
        CAttemptMeasurement am;
        if (name == kMeasurementFact) {
            am.attempt = last;
        } else {
            am.last = false;
            if (!StartsWith(name, earlier) || !ReadUnsigned(std::string_view(name).substr(earlier.size()), am.attempt))
                continue;
        }
        if (DecodeMeasurement(value, am.m))
            all.push_back(std::move(am));
    }
    return all;
}

// The form is chosen by the `kind` argument; m.kind is not looked at. Use m's limits only after a
// true return, since some failures come after they were written.
bool ReadLimits(std::string_view value, EMeasureKind kind, CMeasurement& m, std::string& error) {
    const std::string_view v = Trim(value);
    if (v.empty()) {
        error = "no limits are given";
        return false;
    }
    if (kind == EMeasureKind::eBool) {
        if (v != "true" && v != "false") {
            error = "\"" + std::string(v) + "\" is neither \"true\" nor \"false\"";
            return false;
        }
        m.comparison = EComparison::eEqual;
        m.expected = std::string(v);
        return true;
    }
    if (kind == EMeasureKind::eText) {
        // The size check keeps a lone quote from serving as both the opening and the closing one.
        // Two quotes alone stand for the empty text.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            m.comparison = EComparison::eEqual;
            m.expected = std::string(v.substr(1, v.size() - 2));
            return true;
        }
        // v is already trimmed, so "like" with no pattern after it lacks the blank and is refused.
        if (StartsWith(v, "like ")) {
            m.comparison = EComparison::ePattern;
            m.expected = std::string(Trim(v.substr(5)));
            return true;
        }
        error = "\"" + std::string(v) + "\" is neither \"\\\"TEXT\\\"\" nor \"like PATTERN\"";
        return false;
    }
    std::string unit;
    if (!ReadNumberLimits(v, m, unit, error))
        return false;
    // Units are compared as written and never converted: limits in "mV" are refused for a
    // measurement in "V". Limits without a unit are taken to be in the measurement's own.
    if (m.unit.empty())
        m.unit = unit;
    else if (!unit.empty() && unit != m.unit) {
        error = "the limits are in " + unit + ", the measurement in " + m.unit;
        return false;
    }
    return true;
}

// No measurement is at hand, so the kind is unknown: the yes-or-no and text forms are accepted by
// their look, and the rest must read as a number's limits. A value accepted here can still be
// refused by ReadLimits for a measurement of another kind.
bool LimitsReadable(std::string_view value, std::string& error) {
    CMeasurement probe;
    std::string ignored;
    const std::string_view v = Trim(value);
    if (v == "true" || v == "false" || (v.size() >= 2 && v.front() == '"' && v.back() == '"') ||
        StartsWith(v, "like "))
        return true;
    return ReadLimits(v, EMeasureKind::eNumber, probe, error);
}

std::string FindLimitsKey(const CIniArgs& store, const std::string& stepPath, const std::string& name,
                          std::string& value) {
    // For the step "Power/Rails" and the name "vout" this is "power/rails/vout". The keys "vout"
    // and "rails/vout" both match its end and the longer one wins; "out" does not match, as a "v"
    // and not a "/" stands before it.
    std::string wanted = stepPath.empty() ? name : stepPath + "/" + name;
    CIniArgs::toLower(wanted);
    std::string best;
    std::size_t bestSize = 0;
    for (const auto& [section, keys] : store.IniValues()) {
        std::string s = CIniArgs::Unblanked(section);
        CIniArgs::toLower(s);
        if (s != "limits")
            continue;
        for (const auto& [key, v] : keys) {
            std::string k = CIniArgs::Unblanked(key);
            CIniArgs::toLower(k);
            // A key names the measurement alone or with the end of its step's path, whole names each.
            const bool matches = k.size() <= wanted.size() && wanted.compare(wanted.size() - k.size(), k.size(), k) == 0 &&
                                 (k.size() == wanted.size() || wanted[wanted.size() - k.size() - 1] == '/');
            // Of two keys equally long the first one met stays. The key is returned as the store
            // spells it, so that the caller can look it up there, while lengths are compared in
            // the normalised form.
            if (matches && k.size() > bestSize) {
                best = key;
                bestSize = k.size();
                value = v;
            }
        }
    }
    return best;
}
