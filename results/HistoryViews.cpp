// History as a terminal reads it (tables) and as a page (the same tables and SVG charts drawn here, so
// that the file works offline and needs no script).
#include "results/History.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Six significant digits with no trailing zeros: 5.0 gives "5" and 1234567 gives "1.23457e+06".
// The tables and the charts' data-value attributes hold this rounded text, not the full double.
std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// An axis's end: four significant digits are enough to read a chart by.
std::string Axis(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}

// The multiplication is done in double, so a large count cannot overflow; 1 of 3 gives "33.3 %". A
// whole of zero gives "n/a", which keeps "nothing counted" apart from a true 0.0 %.
std::string Share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return "n/a";
    char text[40];
    std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

std::string CountShare(std::uint64_t part, std::uint64_t whole) {
    return std::to_string(part) + " (" + Share(part, whole) + ")";
}

// The dash keeps a limit that is not set apart from a limit of 0.
std::string Optional(const std::optional<double>& v) { return v ? Number(*v) : "-"; }

// Rounds to three decimals before Number cuts to six significant digits: 1.33349 becomes 1333.49,
// then 1333, then "1.333". The kind goes in front, since a one-sided figure reads differently from
// a Cpk.
std::string CpkText(const CMeasurementStats& m) {
    return m.cpk ? m.cpkKind + " " + Number(std::round(*m.cpk * 1000) / 1000) : "n/a";
}

using CTable = std::vector<std::vector<std::string>>;

// The table's columns padded to their widest cell: the first to the left, numbers to the right.
std::string Columns(const CTable& table) {
    std::vector<std::size_t> widths;
    // All widths must be known before the first line is written, hence two passes over the rows.
    // The resize only grows the list, so rows of unequal length are allowed, and a new column
    // starts at width 0.
    for (const auto& row : table)
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths.resize(std::max(widths.size(), row.size()));
            widths[c] = std::max(widths[c], row[c].size());
        }
    std::string out;
    for (const auto& row : table) {
        std::string line = " ";
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The subtraction is unsigned and cannot wrap, because the first pass made each width
            // at least as long as every cell of its column.
            const std::string pad(widths[c] - row[c].size(), ' ');
            // One space from the line's start and two from here put the first column at an indent
            // of three, the same as the "none" lines of HistoryText.
            line += "  " + (c == 0 ? row[c] + pad : pad + row[c]);
        }
        // Padding after the last visible cell is dropped, so no line ends in spaces.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    }
    return out;
}

// Row 0 is the heading in this and the other table builders, so a table of size 1 has no data;
// HistoryText and HtmlTable both test for that. The shares here are of units, not of runs: a unit
// run three times counts once.
CTable SuiteTable(const CHistory& h) {
    CTable t{{"Suite", "Runs", "Units", "First pass", "Final"}};
    for (const CSuiteYield& y : h.suites)
        t.push_back({y.suite, std::to_string(y.runs), std::to_string(y.units), CountShare(y.firstPass, y.units),
                     CountShare(y.finalPass, y.units)});
    return t;
}

// Both shares are of the step's tries. The rows keep the order of steps_, so steps of one suite
// stay together although the suite itself is not shown.
CTable StepTable(const CHistory& h) {
    CTable t{{"Step", "Tries", "First pass", "Final", "Failures"}};
    for (const CStepYield& s : h.steps_)
        t.push_back({s.Name(), std::to_string(s.tries), CountShare(s.firstPass, s.tries),
                     CountShare(s.finalPass, s.tries), std::to_string(s.failures)});
    return t;
}

// The total is needed before the first row's share can be written, so the list is walked twice.
// Failures of 6, 3 and 1 give shares of 60, 30 and 10 % and cumulative shares of 60, 90 and 100 %.
// The sums are integers, so the last row is exactly 100.0 %.
CTable ParetoTable(const CHistory& h) {
    CTable t{{"Step", "Failures", "Share", "Cumulative"}};
    std::uint64_t all = 0, sum = 0;
    for (const CStepYield* s : h.Pareto())
        all += s->failures;
    for (const CStepYield* s : h.Pareto()) {
        sum += s->failures;
        t.push_back({s->Name(), std::to_string(s->failures), Share(s->failures, all), Share(sum, all)});
    }
    return t;
}

// A step that only ever failed is not listed here: Flaky needs a pass on retry, a pass on rerun or
// a serial with both results. Such a step still shows in the Pareto.
CTable FlakyTable(const CHistory& h) {
    CTable t{{"Step", "Passed on retry", "Passed on rerun", "Flipped (serials)"}};
    for (const CStepYield& s : h.steps_)
        if (s.Flaky())
            t.push_back({s.Name(), std::to_string(s.passedOnRetry), std::to_string(s.passedOnRerun),
                         std::to_string(s.flippedUnits)});
    return t;
}

// Each row must fill the ten columns in the heading's order, since cells are matched to headings
// by position alone.
CTable MeasurementTable(const CHistory& h) {
    CTable t{{"Measurement", "Unit", "n", "Mean", "SD", "Min", "Max", "Low", "High", "Capability"}};
    for (const CMeasurementStats& m : h.measurements)
        t.push_back({m.Name(), m.unit.empty() ? "-" : m.unit, std::to_string(m.n), Number(m.mean), Number(m.sd),
                     Number(m.min), Number(m.max), Optional(m.low), Optional(m.high), CpkText(m)});
    return t;
}

// The start times are left out when there are no runs, as there is no first or last one to name.
// The line break ends the terminal's line; in the page's h1 it is mere white space.
std::string Heading(const CHistory& h) {
    return "History of " + h.database + ": " + std::to_string(h.runs) + (h.runs == 1 ? " run, " : " runs, ") +
           std::to_string(h.steps) + " steps" + (h.runs ? ", " + h.first + " to " + h.last : std::string()) + "\n";
}

// ---- the page ---------------------------------------------------------------------------------------

std::string Escaped(const std::string& text) {
    std::string out;
    // Each character is read once from the source text, so the "&" of a replacement is not escaped
    // again: "<5" gives "&lt;5". Both kinds of quote are replaced because the result also goes
    // into attribute values. Other bytes pass unchanged, and the page declares them as UTF-8.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The table must have its heading row, since row 0 is read without a check. Cells are escaped
// here, so callers pass plain text; the id is written as it is and must already be valid in an
// attribute.
std::string HtmlTable(const CTable& table, const char* id) {
    std::string out = std::string("<table id=\"") + id + "\"><thead><tr>";
    for (const std::string& head : table[0])
        out += "<th>" + Escaped(head) + "</th>";
    out += "</tr></thead><tbody>";
    for (std::size_t r = 1; r < table.size(); ++r) {
        out += "<tr>";
        // The first column holds names and stays left-aligned; the rest get class "n", which the
        // page's style aligns right with digits of equal width.
        for (std::size_t c = 0; c < table[r].size(); ++c)
            out += (c ? "<td class=\"n\">" : "<td>") + Escaped(table[r][c]) + "</td>";
        out += "</tr>";
    }
    // With only a heading, one cell across all columns says so, rather than leaving an empty body.
    if (table.size() == 1)
        out += "<tr><td colspan=\"" + std::to_string(table[0].size()) + "\">none</td></tr>";
    return out + "</tbody></table>\n";
}

// For coordinates: a tenth of a drawing unit is fine enough, and the fixed format never gives an
// exponent.
std::string F(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// In units of the SVG viewBox, which the page scales to the width it has. The margins leave a
// drawing area of x 64 to 628 and y 12 to 184; the left one holds the axis values and the bottom
// one the captions.
constexpr double kWidth = 640, kHeight = 220, kLeft = 64, kRight = 12, kTop = 12, kBottom = 36;

// The drawing area's x for t in [lo, hi], and y for v in [lo, hi].
double X(double t, double lo, double hi) {
    // A range without width, such as a single point, would divide by zero; it is put in the middle
    // instead, at x = 346.
    return kLeft + (hi > lo ? (t - lo) / (hi - lo) : 0.5) * (kWidth - kLeft - kRight);
}
double Y(double v, double lo, double hi) {
    // SVG's y grows downwards, so the fraction is turned over: hi lands at 12, the top, and lo at
    // 184, on the axis.
    return kTop + (1 - (hi > lo ? (v - lo) / (hi - lo) : 0.5)) * (kHeight - kTop - kBottom);
}

// The title is escaped here, but the body is markup and goes in as it is, so whoever builds it
// must escape its texts. The two axes come before the body and are therefore painted beneath it.
std::string Svg(const std::string& id, const std::string& title, const std::string& body) {
    return "<figure><figcaption>" + Escaped(title) + "</figcaption><svg id=\"" + id +
           "\" class=\"chart\" viewBox=\"0 0 " + F(kWidth) + " " + F(kHeight) + "\" role=\"img\" aria-label=\"" +
           Escaped(title) + "\">" + "<line class=\"axis\" x1=\"" + F(kLeft) + "\" y1=\"" + F(kHeight - kBottom) +
           "\" x2=\"" + F(kWidth - kRight) + "\" y2=\"" + F(kHeight - kBottom) + "\"/><line class=\"axis\" x1=\"" +
           F(kLeft) + "\" y1=\"" + F(kTop) + "\" x2=\"" + F(kLeft) + "\" y2=\"" + F(kHeight - kBottom) + "\"/>" +
           body + "</svg></figure>\n";
}

// Escapes the text itself, so callers pass it plain. The y is the text's baseline; callers add 4
// to centre a label on the height it names.
std::string Label(double x, double y, const std::string& text, const char* anchor = "middle") {
    return "<text x=\"" + F(x) + "\" y=\"" + F(y) + "\" text-anchor=\"" + anchor + "\">" + Escaped(text) + "</text>";
}

// Days are placed by their index, so days missing from the list leave no gap. The scale is fixed
// at 0 to 100 %, which keeps charts of different histories comparable.
std::string YieldChart(const CHistory& h) {
    std::string body = Label(kLeft - 6, Y(100, 0, 100) + 4, "100 %", "end") + Label(kLeft - 6, Y(0, 0, 100) + 4, "0 %", "end");
    std::string points;
    const double n = static_cast<double>(h.days.size());
    for (std::size_t i = 0; i < h.days.size(); ++i) {
        const CDayYield& d = h.days[i];
        // A day without runs is drawn at 0, and its tooltip reads "n/a" through Share.
        const double pct = d.runs ? 100.0 * static_cast<double>(d.passed) / static_cast<double>(d.runs) : 0;
        const double x = X(static_cast<double>(i), 0, n - 1), y = Y(pct, 0, 100);
        points += F(x) + "," + F(y) + " ";
        body += "<circle class=\"point\" cx=\"" + F(x) + "\" cy=\"" + F(y) + "\" r=\"3\"><title>" + d.day + ": " +
                Share(d.passed, d.runs) + " of " + std::to_string(d.runs) + " runs</title></circle>";
    }
    if (!h.days.empty()) {
        // SVG paints in document order, so the line is put in front of the body to lie under the
        // points.
        body = "<polyline class=\"line\" points=\"" + points + "\"/>" + body;
        body += Label(X(0, 0, n - 1), kHeight - kBottom + 16, h.days.front().day, "start");
        // With a single day both labels would fall on the same spot with the same text, so the
        // second is skipped.
        if (h.days.size() > 1)
            body += Label(X(n - 1, 0, n - 1), kHeight - kBottom + 16, h.days.back().day, "end");
    }
    return Svg("chart-yield", "Runs passed per day", body);
}

// Draws at most the first 20 steps, relying on Pareto's order to make them those with the most
// failures.
std::string ParetoChart(const CHistory& h) {
    const auto pareto = h.Pareto();
    const std::size_t shown = std::min<std::size_t>(pareto.size(), 20);
    std::string body;
    const double most = shown ? static_cast<double>(pareto[0]->failures) : 1;
    // The max keeps the division defined when no step failed. Twenty bars get slots of 564 / 20 =
    // 28.2 units.
    const double slot = (kWidth - kLeft - kRight) / static_cast<double>(std::max<std::size_t>(shown, 1));
    std::uint64_t all = 0, sum = 0;
    // The total covers every failed step, not just the bars shown, so with more than 20 the
    // cumulative line ends below the top.
    for (const CStepYield* s : pareto)
        all += s->failures;
    std::string cumulative;
    for (std::size_t i = 0; i < shown; ++i) {
        const CStepYield& s = *pareto[i];
        // A bar takes 70 % of its slot but no more than 90 units, and is centred in it. Two steps
        // have slots of 282, where 70 % would be 197.4, so each bar is 90 wide.
        const double w = std::min(slot * 0.7, 90.0), x = kLeft + slot * static_cast<double>(i) + (slot - w) / 2;
        const double y = Y(static_cast<double>(s.failures), 0, most);
        body += "<rect class=\"bar\" data-step=\"" + Escaped(s.Name()) + "\" data-failures=\"" +
                std::to_string(s.failures) + "\" x=\"" + F(x) + "\" y=\"" + F(y) + "\" width=\"" + F(w) +
                "\" height=\"" + F(kHeight - kBottom - y) + "\"><title>" + Escaped(s.Name()) + ": " +
                std::to_string(s.failures) + " failures</title></rect>";
        body += Label(x + w / 2, kHeight - kBottom + 14, s.label.size() > 14 ? s.label.substr(0, 13) + "…" : s.label);
        sum += s.failures;
        // The line has its own scale, where the top is all failures, while for the bars the top is
        // the largest count. Failures of 6, 3 and 1 give bars of 100, 50 and 17 % of the height
        // and line points at 60, 90 and 100 %.
        cumulative += F(x + w / 2) + "," + F(Y(static_cast<double>(sum), 0, static_cast<double>(all))) + " ";
    }
    if (shown) {
        body += "<polyline class=\"cumulative\" points=\"" + cumulative + "\"/>";
        // This axis value belongs to the bars' scale, not to the line's.
        body += Label(kLeft - 6, Y(most, 0, most) + 4, std::to_string(pareto[0]->failures), "end");
    }
    return Svg("chart-pareto", "Failures by step (the line: their cumulative share)", body);
}

// Takes the position and the value apart: y is already a drawing coordinate, while the value is
// kept in data-value for whoever reads the markup.
std::string LimitLine(double y, double value, const std::string& text) {
    return "<line class=\"limit\" data-value=\"" + Number(value) + "\" x1=\"" + F(kLeft) + "\" y1=\"" + F(y) + "\" x2=\"" + F(kWidth - kRight) +
           "\" y2=\"" + F(y) + "\"/>" + Label(kWidth - kRight, y - 3, text, "end");
}
std::string LimitColumn(double x, double value, const std::string& text) {
    return "<line class=\"limit\" data-value=\"" + Number(value) + "\" x1=\"" + F(x) + "\" y1=\"" + F(kTop) + "\" x2=\"" + F(x) + "\" y2=\"" +
           F(kHeight - kBottom) + "\"/>" + Label(x, kTop + 10, text);
}

// The range a measurement's charts show: its values and its limits.
std::pair<double, double> Range(const CMeasurementStats& m) {
    // Starting from the values and widening to the limits keeps every limit line inside the chart,
    // even when all values lie far from it.
    double lo = m.min, hi = m.max;
    for (const auto& limit : {m.low, m.high})
        if (limit) {
            lo = std::min(lo, *limit);
            hi = std::max(hi, *limit);
        }
    // Five percent is added at each end: values and limits spanning 4.5 to 5.5 show as 4.45 to
    // 5.55. When all are equal, the pad comes from the value, so 5 shows as 4.75 to 5.25, and the
    // 1e-9 covers 0. The range thus has a width, which HistogramChart divides by.
    const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(lo) * 0.05, 1e-9);
    return {lo - pad, hi + pad};
}

// Values are spaced evenly by index, oldest at the left; their start times are not used. The index
// only makes the SVG's id unique in the page.
std::string ValuesChart(const CMeasurementStats& m, std::size_t index) {
    const auto [lo, hi] = Range(m);
    std::string body, points;
    const double n = static_cast<double>(m.values.size());
    for (std::size_t i = 0; i < m.values.size(); ++i) {
        const double x = X(static_cast<double>(i), 0, n - 1), y = Y(m.values[i].second, lo, hi);
        points += F(x) + "," + F(y) + " ";
        body += "<circle class=\"point\" data-value=\"" + Number(m.values[i].second) + "\" cx=\"" + F(x) + "\" cy=\"" +
                F(y) + "\" r=\"1.6\"/>";
    }
    body = "<polyline class=\"line thin\" points=\"" + points + "\"/>" + body;
    if (m.low)
        body += LimitLine(Y(*m.low, lo, hi), *m.low, "low " + Number(*m.low));
    if (m.high)
        body += LimitLine(Y(*m.high, lo, hi), *m.high, "high " + Number(*m.high));
    // The axis names the padded ends of the range, not the smallest and largest value.
    body += Label(kLeft - 6, Y(hi, lo, hi) + 4, Axis(hi), "end") + Label(kLeft - 6, Y(lo, lo, hi) + 4, Axis(lo), "end");
    return Svg("chart-values-" + std::to_string(index), m.Name() + " over time (the last " +
                                                            std::to_string(m.values.size()) + " values)",
               body);
}

// The bins divide the padded range that includes the limits, so the bars and the limit columns
// share one x scale. Only the values kept in m.values are counted, which can be fewer than m.n.
std::string HistogramChart(const CMeasurementStats& m, std::size_t index) {
    const auto [lo, hi] = Range(m);
    constexpr int kBins = 24;
    std::vector<std::uint64_t> bins(kBins);
    for (const auto& [at, v] : m.values) {
        // The position in the range, scaled to 24 and cut to a whole number: in a range of 0 to
        // 12, the value 3 falls in bin 6. A value at the upper end would give 24, and the clamp
        // puts it in the last bin, 23.
        int b = static_cast<int>((v - lo) / (hi - lo) * kBins);
        bins[static_cast<std::size_t>(std::clamp(b, 0, kBins - 1))]++;
    }
    const double most = static_cast<double>(std::max<std::uint64_t>(1, *std::max_element(bins.begin(), bins.end())));
    std::string body;
    for (int b = 0; b < kBins; ++b) {
        // A bin is 564 / 24 = 23.5 units wide; its bar starts half a unit in and is one unit
        // narrower, which leaves a gap between neighbours.
        const double x0 = X(lo + (hi - lo) * b / kBins, lo, hi), x1 = X(lo + (hi - lo) * (b + 1) / kBins, lo, hi);
        const double y = Y(static_cast<double>(bins[static_cast<std::size_t>(b)]), 0, most);
        if (bins[static_cast<std::size_t>(b)])
            body += "<rect class=\"bin\" data-count=\"" + std::to_string(bins[static_cast<std::size_t>(b)]) + "\" x=\"" + F(x0 + 0.5) + "\" y=\"" + F(y) + "\" width=\"" + F(x1 - x0 - 1) +
                    "\" height=\"" + F(kHeight - kBottom - y) + "\"/>";
    }
    if (m.low)
        body += LimitColumn(X(*m.low, lo, hi), *m.low, "low");
    if (m.high)
        body += LimitColumn(X(*m.high, lo, hi), *m.high, "high");
    body += Label(kLeft, kHeight - kBottom + 14, Axis(lo), "start") +
            Label(kWidth - kRight, kHeight - kBottom + 14, Axis(hi), "end");
    return Svg("chart-histogram-" + std::to_string(index), m.Name() + ": histogram, " + CpkText(m), body);
}

} // namespace

// The suite and step tables print their headings even without data; the other three are built
// first, so that a line of words can replace a table that holds only its heading.
std::string HistoryText(const CHistory& h) {
    std::string out = Heading(h);
    out += "\nYield by suite\n" + Columns(SuiteTable(h));
    out += "\nYield by step\n" + Columns(StepTable(h));
    const CTable pareto = ParetoTable(h);
    out += "\nFailure Pareto\n" + (pareto.size() > 1 ? Columns(pareto) : "   no step failed\n");
    const CTable flaky = FlakyTable(h);
    out += "\nFlaky steps\n" + (flaky.size() > 1 ? Columns(flaky) : "   none\n");
    const CTable measurements = MeasurementTable(h);
    out += "\nMeasurements\n" + (measurements.size() > 1 ? Columns(measurements) : "   none\n");
    return out;
}

std::string HistoryPage(const CHistory& h) {
    // The class names in this style are the ones the chart functions write. A values chart's line
    // has both "line" and "thin": .thin must stay after .line, as the later rule wins and sets the
    // thinner stroke.
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>History</title><style>"
        "body{font:14px/1.4 system-ui,sans-serif;margin:16px 24px;color:#222}"
        "h1{font-size:20px}h2{font-size:16px;margin-top:24px}"
        "table{border-collapse:collapse;margin:6px 0}th,td{padding:3px 10px;border-bottom:1px solid #ddd;text-align:left}"
        "td.n{text-align:right;font-variant-numeric:tabular-nums}"
        "figure{margin:8px 0 16px}figcaption{font-weight:600;margin-bottom:4px}"
        "svg.chart{width:100%;max-width:720px;height:auto;background:#fafafa;border:1px solid #ddd}"
        ".pair{display:flex;flex-wrap:wrap;gap:0 24px}.pair figure{flex:1 1 420px;max-width:720px}"
        ".axis{stroke:#888;stroke-width:1}.line{fill:none;stroke:#1565c0;stroke-width:2}.thin{stroke-width:1}"
        ".point{fill:#1565c0}.bar{fill:#c62828}.bin{fill:#5c6bc0}.cumulative{fill:none;stroke:#444;stroke-dasharray:4 3}"
        ".limit{stroke:#e65100;stroke-width:1.5;stroke-dasharray:6 3}text{font-size:11px;fill:#444}"
        "</style></head><body>\n<h1>" +
        Escaped(Heading(h)) + "</h1>\n";
    out += "<h2>Yield</h2>\n" + HtmlTable(SuiteTable(h), "suites") + YieldChart(h);
    out += "<h2>Yield by step</h2>\n" + HtmlTable(StepTable(h), "steps");
    out += "<h2>Failure Pareto</h2>\n" + HtmlTable(ParetoTable(h), "pareto") + ParetoChart(h);
    out += "<h2>Flaky steps</h2>\n" + HtmlTable(FlakyTable(h), "flaky");
    out += "<h2>Measurements</h2>\n" + HtmlTable(MeasurementTable(h), "measurements");
    // Both charts of a measurement get the same index, giving ids such as chart-values-0 and
    // chart-histogram-0. Measurement names could not serve as ids, since they may repeat or hold
    // characters that need escaping.
    for (std::size_t i = 0; i < h.measurements.size(); ++i)
        out += "<section class=\"measurement\"><h3>" + Escaped(h.measurements[i].Name()) + "</h3><div class=\"pair\">" +
               ValuesChart(h.measurements[i], i) + HistogramChart(h.measurements[i], i) + "</div></section>\n";
    return out + "</body></html>\n";
}
