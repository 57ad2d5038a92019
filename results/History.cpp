/*
 * Reads the results database through an IResultsConnection and condenses the runs a filter picks
 * into one CHistory: yields by suite and by step, runs by day, and statistics of each measurement.
 * ReadHistory first checks the schema version, then sends a series of SELECTs through CQuery,
 * which puts the same filter in front of each as the relation sel. The step yields have to be read
 * before the queries on flipped units and reruns, since those add their counts to steps already
 * found. Capability then turns a measurement's mean, spread and limits into one index, and Pareto
 * ranks the finished step yields by failures.
 */
#include "results/History.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

namespace {

// The outcomes that count as passed, of a run and of a step.
constexpr const char* kRunPassed = "('Passed', 'Passed (flaky)', 'Passed with warnings')";
// Step outcomes are spelt in lower case, run outcomes with a capital, so the lists are not
// interchangeable. 'no result' is in neither step list: such a step counts as a try but as neither
// a pass nor a failure. The lists are spliced into the SQL as they stand, so they must keep their
// quotes and parentheses.
constexpr const char* kStepPassed = "('passed', 'warning')";
constexpr const char* kStepFailed = "('failed', 'aborted')";

// The filter as a WITH clause naming the chosen runs `sel`, its values as the first parameters.
class CQuery {
public:
    // Starts from a condition that is true for every run, so each filter field that is set can
    // simply append its own AND. Values travel as parameters, not in the SQL text, which keeps a
    // quote in a suite name from breaking the statement.
    explicit CQuery(const CHistoryFilter& f) {
        std::string where = "1 = 1";
        auto add = [&](const std::string& condition, const std::string& value) {
            where += " AND " + condition + Next(value);
        };
        if (!f.suite.empty())
            add("r.suite = ", f.suite);
        if (!f.serial.empty())
            add("r.serial = ", f.serial);
        if (!f.station.empty())
            add("r.station = ", f.station);
        // The range includes its start and leaves out its end, so two adjoining ranges do not
        // count a run twice.
        if (f.sinceUs)
            add("r.start_us >= ", std::to_string(*f.sinceUs));
        if (f.untilUs)
            add("r.start_us < ", std::to_string(*f.untilUs));
        // A run is a rerun when it has a rerunOf property, whatever its value. A filter set to
        // neither eOnly nor eNone takes both kinds.
        const std::string rerun =
            "EXISTS (SELECT 1 FROM run_properties q WHERE q.run_id = r.run_id AND q.name = 'rerunOf')";
        if (!f.shard.empty()) {
            where += " AND EXISTS (SELECT 1 FROM run_properties q WHERE q.run_id = r.run_id AND q.name = 'shard' AND "
                     "q.value = " +
                     Next(f.shard) + ")";
        }
        if (f.reruns == CHistoryFilter::EReruns::eOnly)
            where += " AND " + rerun;
        else if (f.reruns == CHistoryFilter::EReruns::eNone)
            where += " AND NOT " + rerun;
        m_With = "WITH sel AS (SELECT r.* FROM runs r WHERE " + where + ") ";
        // Marks where the filter's own values end. With suite and serial set they are $1 and $2,
        // m_Base is 2, and the first parameter a caller adds becomes $3.
        m_Base = m_Parameters.size();
    }
    // The placeholder of one more parameter.
    std::string Next(const std::string& value) {
        // Placeholders count from 1, so the size after the push is the new value's number. Calls
        // must come in the order in which the numbers are to be given out.
        m_Parameters.push_back(value);
        return "$" + std::to_string(m_Parameters.size());
    }
    // Placeholders obtained from Next before this call lose their values once it returns, so SQL
    // text holding them serves for one Run only.
    std::vector<CRow> Run(IResultsConnection& db, const std::string& sql) {
        auto rows = db.Query(m_With + sql, m_Parameters);
        m_Parameters.resize(m_Base); // the further parameters were this query's alone
        return rows;
    }

private:
    std::string m_With;
    std::vector<std::string> m_Parameters;
    std::size_t m_Base = 0;
};

std::string Text(const std::optional<std::string>& field) { return field.value_or(""); }
// NULL counts as 0, which matters because SQL's sum over no rows is NULL. Text that is not a
// number makes stoull throw.
std::uint64_t Count(const std::optional<std::string>& field) {
    return field && !field->empty() ? std::stoull(*field) : 0;
}
// Keeps NULL apart from 0, so that a missing limit is not taken for a limit of zero.
std::optional<double> Real(const std::optional<std::string>& field) {
    if (!field || field->empty())
        return std::nullopt;
    return std::stod(*field);
}

// The last part of a path, with trailing slashes ignored: "runs/7/" and "/data/runs/7" both give
// "7". This lets a rerun find its original although the two paths were written differently.
std::string Basename(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const auto slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

} // namespace

// The pointers lead into steps_, so they hold only while this CHistory lives and its steps_ is not
// changed. Steps with equal failures keep their order from steps_, thanks to the stable sort.
std::vector<const CStepYield*> CHistory::Pareto() const {
    std::vector<const CStepYield*> failing;
    for (const CStepYield& s : steps_)
        if (s.failures)
            failing.push_back(&s);
    std::stable_sort(failing.begin(), failing.end(),
                     [](const CStepYield* a, const CStepYield* b) { return a->failures > b->failures; });
    return failing;
}

// The distance from the mean to the nearer limit, in units of three standard deviations. With mean
// 5, sd 0.5 and limits 4 and 7, the upper side gives 2 / 1.5 = 1.33, the lower 1 / 1.5 = 0.67, and
// 0.67 is returned. A mean outside a limit gives a negative value. Writing !(sd > 0) turns away a
// NaN as well as zero.
std::optional<double> Capability(std::uint64_t n, double mean, double sd, std::optional<double> low,
                                 std::optional<double> high) {
    if (n < 2 || !(sd > 0) || !std::isfinite(mean) || (!low && !high))
        return std::nullopt;
    std::optional<double> cpk;
    if (high)
        cpk = (*high - mean) / (3 * sd);
    if (low) {
        const double cpl = (mean - *low) / (3 * sd);
        cpk = cpk ? std::min(*cpk, cpl) : cpl;
    }
    return cpk;
}

CHistory ReadHistory(IResultsConnection& db, const std::string& database, const CHistoryFilter& filter) {
    CHistory h;
    h.database = database;
    const int version = db.SchemaVersion();
    // A newer schema is refused before any table is read, as its tables may no longer mean what
    // these queries expect.
    if (version > kResultsSchemaVersion)
        throw CDatabaseError(CUploadResult::EKind::eRefused, NewerSchemaMessage(database, version));
    if (version == 0)
        throw CDatabaseError(CUploadResult::EKind::eRefused,
                             "results database " + database + " holds no runs yet (no run was sent to it)");
    CQuery q(filter);
    const std::string passed = std::string("CASE WHEN s.outcome IN ") + kStepPassed + " THEN 1 ELSE 0 END";
    const std::string failed = std::string("CASE WHEN s.outcome IN ") + kStepFailed + " THEN 1 ELSE 0 END";

    for (const CRow& row : q.Run(db, "SELECT count(*), min(started), max(started) FROM sel")) {
        h.runs = Count(row[0]);
        h.first = Text(row[1]);
        h.last = Text(row[2]);
    }
    for (const CRow& row : q.Run(db, "SELECT count(*) FROM steps s JOIN sel r ON r.run_id = s.run_id"))
        h.steps = Count(row[0]);

    // A unit's first and last run, numbered within the unit by their start.
    for (const CRow& row : q.Run(
             db, std::string("SELECT suite, count(*), sum(runs), sum(first_ok), sum(final_ok) FROM ("
                             " SELECT suite, unit, count(*) AS runs,"
                             "  max(CASE WHEN rf = 1 THEN ok ELSE 0 END) AS first_ok,"
                             "  max(CASE WHEN rl = 1 THEN ok ELSE 0 END) AS final_ok FROM ("
                             "  SELECT suite, COALESCE(serial, run_id) AS unit,"
                             "   CASE WHEN outcome IN ") +
                     kRunPassed +
                     " THEN 1 ELSE 0 END AS ok,"
                     "   ROW_NUMBER() OVER (PARTITION BY suite, COALESCE(serial, run_id) ORDER BY start_us, run_id)"
                     "    AS rf,"
                     "   ROW_NUMBER() OVER (PARTITION BY suite, COALESCE(serial, run_id)"
                     "    ORDER BY start_us DESC, run_id DESC) AS rl"
                     "  FROM sel) x GROUP BY suite, unit) y GROUP BY suite ORDER BY suite")) {
        // A run without a serial is a unit of its own, through its run_id. A serial that failed
        // and then passed gives one unit, two runs, firstPass 0 and finalPass 1; a run in between
        // would change only the number of runs.
        CSuiteYield y;
        y.suite = Text(row[0]);
        y.units = Count(row[1]);
        y.runs = Count(row[2]);
        y.firstPass = Count(row[3]);
        y.finalPass = Count(row[4]);
        h.suites.push_back(y);
    }

    // Holds indices rather than pointers, because steps_ may move its elements while it grows.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> stepAt;
    for (const CRow& row : q.Run(
             db, "SELECT r.suite, s.path, s.label, count(*), sum(CASE WHEN s.attempt = 1 THEN " + passed +
                     " ELSE 0 END), sum(" + passed + "), sum(" + failed + "), sum(CASE WHEN s.attempt > 1 THEN " +
                     passed +
                     " ELSE 0 END) FROM steps s JOIN sel r ON r.run_id = s.run_id"
                     " WHERE s.outcome IN ('passed', 'warning', 'failed', 'aborted', 'no result')"
                     " GROUP BY r.suite, s.path, s.label ORDER BY r.suite, min(s.position), s.path, s.label")) {
        CStepYield s;
        s.suite = Text(row[0]);
        s.path = Text(row[1]);
        s.label = Text(row[2]);
        // Each attempt is a row of its own. A step that fails and then passes on its retry adds 2
        // tries, 0 to firstPass, and 1 each to finalPass, failures and passedOnRetry.
        s.tries = Count(row[3]);
        s.firstPass = Count(row[4]);
        s.finalPass = Count(row[5]);
        s.failures = Count(row[6]);
        s.passedOnRetry = Count(row[7]);
        stepAt[{s.suite, s.path, s.label}] = h.steps_.size();
        h.steps_.push_back(s);
    }
    // Expects suite, path and label as the row's first three columns. The pointer it returns stays
    // good because steps_ no longer grows from here on.
    auto step = [&](const CRow& row) -> CStepYield* {
        const auto at = stepAt.find({Text(row[0]), Text(row[1]), Text(row[2])});
        return at == stepAt.end() ? nullptr : &h.steps_[at->second];
    };
    // The inner query leaves one row for each step and serial that has both a pass and a failure
    // among the chosen runs, so the outer count is one of units, not of tries. Runs without a
    // serial are left out, as nothing ties them to another run.
    for (const CRow& row : q.Run(db, "SELECT suite, path, label, count(*) FROM ("
                                     " SELECT r.suite, s.path, s.label, r.serial FROM steps s"
                                     " JOIN sel r ON r.run_id = s.run_id WHERE r.serial IS NOT NULL"
                                     " GROUP BY r.suite, s.path, s.label, r.serial"
                                     " HAVING sum(" + passed + ") > 0 AND sum(" + failed +
                                         ") > 0) f GROUP BY suite, path, label"))
        if (CStepYield* s = step(row))
            s->flippedUnits = Count(row[3]);

    // A rerun names the folder of the run it reran, as it was given: the run whose folder has that name.
    const auto reruns = q.Run(db, "SELECT r.run_id, p.value FROM sel r JOIN run_properties p"
                                  " ON p.run_id = r.run_id AND p.name = 'rerunOf'");
    if (!reruns.empty()) {
        // Built from all runs, not from sel, since the original may lie outside the filter, for
        // instance before its start time.
        std::map<std::string, std::string> byFolder;
        for (const CRow& row : db.Query("SELECT run_id, folder FROM runs"))
            byFolder[Basename(Text(row[1]))] = Text(row[0]);
        for (const CRow& rerun : reruns) {
            const auto original = byFolder.find(Basename(Text(rerun[1])));
            if (original == byFolder.end())
                continue;
            // Pairs the rerun's passed steps ($1) with the same path, label and pass in the
            // original ($2) where that one failed. The counts are added up because several reruns
            // can rescue the same step.
            for (const CRow& row : db.Query(
                     std::string("SELECT r.suite, s.path, s.label, count(*) FROM steps s"
                                 " JOIN runs r ON r.run_id = s.run_id"
                                 " JOIN steps o ON o.run_id = $2 AND o.path = s.path AND o.label = s.label"
                                 "  AND o.pass = s.pass"
                                 " WHERE s.run_id = $1 AND s.outcome IN ") +
                         kStepPassed + " AND o.outcome IN " + kStepFailed + " GROUP BY r.suite, s.path, s.label",
                     {Text(rerun[0]), original->second}))
                if (CStepYield* s = step(row))
                    s->passedOnRerun += Count(row[3]);
        }
    }

    for (const CRow& row : q.Run(db, std::string("SELECT substr(started, 1, 10), count(*), sum(CASE WHEN outcome IN ") +
                                         kRunPassed + " THEN 1 ELSE 0 END) FROM sel GROUP BY substr(started, 1, 10)"
                                                      " ORDER BY substr(started, 1, 10)"))
        h.days.push_back({Text(row[0]), Count(row[1]), Count(row[2])});

    // Each measurement: its mean first, then the spread around it, both counted by the database.
    const std::string measured = " FROM measurements m JOIN steps s ON s.run_id = m.run_id AND s.position = m.position"
                                 " JOIN sel r ON r.run_id = m.run_id WHERE m.kind = 'number' AND m.value IS NOT NULL";
    // Unlike the step yields, these groups leave out the suite, so a measurement with the same
    // path, label and name in two suites is one series. The unit is not part of the group either;
    // max just picks one.
    for (const CRow& row : q.Run(db, "SELECT s.path, s.label, m.name, max(m.unit), count(*), avg(m.value),"
                                     " min(m.value), max(m.value)" +
                                         measured + " GROUP BY s.path, s.label, m.name ORDER BY s.path, s.label, m.name")) {
        CMeasurementStats m;
        m.path = Text(row[0]);
        m.label = Text(row[1]);
        m.name = Text(row[2]);
        m.unit = Text(row[3]);
        m.n = Count(row[4]);
        m.mean = Real(row[5]).value_or(0);
        m.min = Real(row[6]).value_or(0);
        m.max = Real(row[7]).value_or(0);
        h.measurements.push_back(m);
    }
    for (CMeasurementStats& m : h.measurements) {
        // The values over time and the latest limits, and the spread from the values the database holds.
        {
            // The sample deviation, dividing by n - 1: the values 1, 2 and 3 have mean 2 and
            // squares summing to 2, so sd is 1.
            CQuery values(filter);
            const std::string path = values.Next(m.path), label = values.Next(m.label), name = values.Next(m.name);
            char exact[40];
            // Seventeen significant digits carry a double through text unchanged. std::to_string
            // would keep six decimals and turn a mean of 0.0000012 into 0.000001, shifting the
            // spread of small values.
            std::snprintf(exact, sizeof exact, "%.17g", m.mean);
            const std::string mean = values.Next(exact);
            const std::string where = " AND s.path = " + path + " AND s.label = " + label + " AND m.name = " + name;
            for (const CRow& row : values.Run(db, "SELECT sum((m.value - " + mean + ") * (m.value - " + mean + "))" +
                                                      measured + where))
                if (const auto squares = Real(row[0]); squares && m.n > 1)
                    m.sd = std::sqrt(*squares / static_cast<double>(m.n - 1));
        }
        // A fresh query, because the Run above dropped the values behind its placeholders.
        CQuery values(filter);
        const std::string path = values.Next(m.path), label = values.Next(m.label), name = values.Next(m.name);
        // Only the newest 1000 values are fetched, while n, mean, min, max and sd cover every
        // chosen one.
        const std::vector<CRow> rows = values.Run(db, "SELECT r.start_us, m.value, m.low, m.high" + measured + " AND s.path = " + path +
                                  " AND s.label = " + label + " AND m.name = " + name +
                                  " ORDER BY r.start_us DESC, r.run_id DESC, s.position DESC LIMIT 1000");
        if (!rows.empty()) {
            // Rows come newest first, so these are the limits of the latest value, and the
            // capability of the whole series is measured against them.
            m.low = Real(rows[0][2]);
            m.high = Real(rows[0][3]);
        }
        // Walked backwards to store the values oldest first.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            m.values.emplace_back(static_cast<std::int64_t>(std::stoll(Text((*it)[0]))), Real((*it)[1]).value_or(0));
        m.cpk = Capability(m.n, m.mean, m.sd, m.low, m.high);
        m.cpkKind = m.low && m.high ? "Cpk" : m.high ? "Cpu" : "Cpl";
    }
    return h;
}
