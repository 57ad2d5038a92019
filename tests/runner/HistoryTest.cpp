// ztsuite history over a database of 1,000 runs made by the test (units retested after a failure, steps
// that fail, pass on a retry or on a rerun, measurements spread around their limits), against what the
// test computes by hand from the same runs: yields, the Pareto, the flaky steps and Cpk; the filters;
// and PostgreSQL read as SQLite is.
#include "PostgresServer.h"
#include "RunnerTestSupport.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

using namespace runner_test;
using ::testing::HasSubstr;

namespace {

// One step as a run reports it. Each tuple in measured holds the name, the value, the low limit
// and the high limit; a limit that is absent stands for a one-sided check and becomes NULL in the
// database.
struct CStep {
    std::string path, label, outcome;
    int attempt = 1;
    std::vector<std::tuple<std::string, double, std::optional<double>, std::optional<double>>> measured;
};
// One run, from which both the SQL and the expected numbers are derived, so the two can't drift
// apart. start is in microseconds since 1970, UTC; rerunOf is empty unless the run repeats an
// earlier one.
struct CSyntheticRun {
    std::string id, serial, station, folder, rerunOf, shard;
    std::int64_t start = 0;
    std::vector<CStep> steps;
    // A run passes when no step failed. A step that passed on its second attempt has the outcome
    // "passed" and doesn't fail the run.
    bool Passed() const {
        return std::none_of(steps.begin(), steps.end(), [](const CStep& s) { return s.outcome == "failed"; });
    }
};

constexpr std::int64_t kBase = 1796083200LL * 1000000; // 2026-12-01T00:00:00Z
constexpr const char* kSuite = "Power supply";

// 900 units tested once, the failed ones retested (a rerun of the first run) until there are 1,000 runs.
std::vector<CSyntheticRun> MakeRuns() {
    // The fixed seed gives the same runs each time on one standard library. Distributions may give
    // other numbers on another library, which is why no failure count is written down in the
    // tests: they are worked out from these runs.
    std::mt19937_64 random(28);
    // With limits of 3.25 and 3.35 around a mean of 3.3, a vout fails beyond 2.5 standard
    // deviations, a little over 1 % of the time. Ripple is 0.01 plus the size of its draw, so it
    // too fails beyond 2.5 standard deviations, at 0.02.
    std::normal_distribution<double> vout(3.3, 0.02), ripple(0, 0.004);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<CSyntheticRun> runs;
    auto make = [&](const std::string& serial, const CSyntheticRun* original) {
        CSyntheticRun r;
        // The index of the run decides its id, station, folder, start and shard, so ids and
        // folders are unique and starts rise by seven minutes. The last run, k = 999, starts 6,993
        // minutes after the base, on 2026-12-05 at 20:33.
        const std::size_t k = runs.size();
        char id[40];
        std::snprintf(id, sizeof id, "%032zx", k + 1);
        r.id = id;
        r.serial = serial;
        r.station = k % 3 == 0 ? "bench-A" : "bench-B";
        r.folder = "/logs/Power_supply-" + std::to_string(k);
        r.start = kBase + static_cast<std::int64_t>(k) * 7 * 60 * 1000000;
        r.shard = std::to_string(k % 2) + "/2";
        // Dropping the six characters of "/logs/" and putting "logs/" in front turns
        // "/logs/Power_supply-12" into "logs/Power_supply-12": the same folder name under another
        // path, so a rerun can be matched with its original only by the last part.
        if (original)
            r.rerunOf = "logs/" + original->folder.substr(6); // as given on its command line
        const double v = vout(random), rp = 0.01 + std::abs(ripple(random));
        r.steps.push_back({"Power", "Vout", v >= 3.25 && v <= 3.35 ? "passed" : "failed", 1, {{"vout", v, 3.25, 3.35}}});
        r.steps.push_back({"Power", "Ripple", rp <= 0.02 ? "passed" : "failed", 1, {{"ripple", rp, std::nullopt, 0.02}}});
        const double load = chance(random);
        // One draw decides both outcome and attempt: 0.05 fails on attempt 1, 0.07 passes on
        // attempt 2, and 0.5 passes on attempt 1. That is the source of the passes on a retry.
        r.steps.push_back({"Power", "Load", load < 0.06 ? "failed" : "passed", load < 0.09 && load >= 0.06 ? 2 : 1, {}});
        r.steps.push_back({"Comms", "Ping", chance(random) < 0.02 ? "failed" : "passed", 1, {}});
        // Added after the four common steps so that their indexes stay the same in each run.
        // Expect compares a rerun with its original by index, so a step that only a rerun had
        // would read past the end of the original's steps.
        if (k == 0) // a measurement made once: no spread to speak of
            r.steps.push_back({"Power", "Cal", "passed", 1, {{"offset", 0.001, -0.01, 0.01}}});
        runs.push_back(r);
    };
    for (int u = 0; u < 900; ++u) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "SN-%04d", u);
        make(serial, nullptr);
    }
    // Goes through the 900 first runs and repeats the failed ones. If that leaves fewer than 1,000
    // runs, i passes 900 and the units are rerun from the first again, passed or not, so the loop
    // ends. The index is taken modulo 900, so an original is itself never a rerun.
    for (std::size_t i = 0; runs.size() < 1000; ++i) {
        // A copy, because make appends to runs, and growth of the vector would leave a reference
        // into it dangling.
        const CSyntheticRun original = runs[i % 900];
        if (!original.Passed() || i >= 900)
            make(original.serial, &original);
    }
    return runs;
}

// Adds the quotes and escapes nothing, so the text must not hold a single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }
// 17 significant digits bring a double back exactly, so the program computes Cpk from the same
// values as the test does.
std::string Real(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}
std::string OrNull(const std::optional<double>& v) { return v ? Real(*v) : "NULL"; }

// The runs as SQL both databases take.
std::string InsertSql(const std::vector<CSyntheticRun>& runs) {
    // The rows are inserted without column names, so the number and order of the values must match
    // the tables the program creates. A change to that schema has to be followed here.
    std::string sql;
    for (const CSyntheticRun& r : runs) {
        int failed = 0;
        for (const CStep& s : r.steps)
            failed += s.outcome == "failed";
        const int tests = static_cast<int>(r.steps.size());
        // The start goes in twice, as microseconds and as text. gmtime keeps the text in UTC, so
        // that the first run reads 2026-12-01T00:00:00 whatever the time zone of the machine.
        const std::int64_t seconds = r.start / 1000000;
        const std::time_t t = seconds;
        char started[32];
        std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
        sql += "INSERT INTO runs VALUES (" + Quoted(r.id) + ", " + Quoted(kSuite) + ", " + Quoted(r.serial) +
               ", 'Ann', " + Quoted(r.station) + ", 'host', '', NULL, " + Quoted(started) + ", " +
               std::to_string(r.start) + ", 2.5, " + Quoted(failed ? "Failed" : "Passed") + ", 0, " +
               std::to_string(tests) + ", " + std::to_string(tests - failed) + ", 0, " + std::to_string(failed) +
               ", 0, 0, 0, " + Quoted(r.folder) + ", " + Quoted(started) + ");\n";
        sql += "INSERT INTO run_properties VALUES (" + Quoted(r.id) + ", 'shard', " + Quoted(r.shard) + ");\n";
        if (!r.rerunOf.empty())
            sql += "INSERT INTO run_properties VALUES (" + Quoted(r.id) + ", 'rerunOf', " + Quoted(r.rerunOf) + ");\n";
        for (std::size_t p = 0; p < r.steps.size(); ++p) {
            const CStep& s = r.steps[p];
            // Positions count from 1. The measurements below use the same number as their step,
            // which is what ties them to it within the run.
            const std::string position = std::to_string(p + 1);
            sql += "INSERT INTO steps VALUES (" + Quoted(r.id) + ", " + position + ", " + Quoted(s.path) + ", '', " +
                   Quoted(s.label) + ", 'F', " + Quoted(s.outcome) + ", 0, " + std::to_string(s.attempt) + ", " +
                   std::to_string(r.start) + ", 0.1, " + Quoted(s.outcome == "failed" ? "it failed" : "") + ");\n";
            for (const auto& [name, value, low, high] : s.measured)
                sql += "INSERT INTO measurements VALUES (" + Quoted(r.id) + ", " + position + ", " + Quoted(name) +
                       ", " + Real(value) + ", 'V', " + OrNull(low) + ", " + OrNull(high) + ", 'number', NULL, " +
                       Quoted(low && high ? "GELE" : "LE") + ", NULL, 'passed');\n";
        }
    }
    return sql;
}

// Writes a count and its share as the tables show them: 8 of 10 gives "8 (80.0 %)". whole must not
// be zero; the callers pass the number of units or the tries of a step that was run at least once.
std::string Percent(std::uint64_t part, std::uint64_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu (%.1f %%)", static_cast<unsigned long long>(part),
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The rows of one table of the text, under its heading, each cell apart.
std::vector<std::vector<std::string>> Table(const std::string& text, const std::string& heading) {
    std::vector<std::vector<std::string>> rows;
    // The line breaks on both sides make the heading match only as a whole line. Without a match
    // the result is empty, so callers that index into the rows check their number first.
    const auto at = text.find("\n" + heading + "\n");
    if (at == std::string::npos)
        return rows;
    // Skips the heading and its two line breaks; the rows then run up to the first empty line.
    std::istringstream in(text.substr(at + heading.size() + 2));
    for (std::string line; std::getline(in, line) && !line.empty();) {
        // Cells are apart by two blanks or more; a cell holds single blanks ("8 (80.0 %)").
        std::vector<std::string> cells;
        std::string cell;
        // Starts after the indent of three characters and goes one past the end, where the end of
        // the line counts as a gap and so closes the last cell.
        for (std::size_t i = 3; i <= line.size(); ++i) {
            const bool gap = i == line.size() || (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ');
            if (!gap) {
                cell += line[i];
                continue;
            }
            // An empty cell isn't kept, so cells can be counted by column only if the table prints
            // something in each, such as "-" for a missing limit.
            if (!cell.empty())
                cells.push_back(cell);
            cell.clear();
            // Stops on the last blank of the gap, and the loop's own step moves on to the next
            // cell. In "   Power/Vout  1000" the gap is found at 13, i goes to 14, and the next
            // cell starts at 15.
            while (i + 1 < line.size() && line[i + 1] == ' ')
                ++i;
        }
        rows.push_back(cells);
    }
    return rows;
}

// What the history of these runs must say, computed here from the runs themselves.
struct CExpected {
    std::uint64_t units = 0, firstPass = 0, finalPass = 0;
    // Counts for one step over the runs, where a try is one run of the step, however many attempts
    // it took. A serial found in both passedFor and failedFor is a unit for which the step
    // flipped.
    struct CStepCount {
        std::uint64_t tries = 0, first = 0, final = 0, failures = 0, retry = 0, rerun = 0;
        std::set<std::string> passedFor, failedFor;
    };
    std::map<std::string, CStepCount> steps;
    // The key is the step and the measurement's name, as in "Power/Vout: vout", the same text as
    // the first cell of the Measurements table.
    std::map<std::string, std::vector<double>> values;
};

// Takes the runs in order of start, as MakeRuns gives them: the first run in a unit's list decides
// its first pass and the last its final result. The maps hold pointers into runs and are gone on
// return; the result holds copies.
CExpected Expect(const std::vector<CSyntheticRun>& runs) {
    CExpected e;
    std::map<std::string, std::vector<const CSyntheticRun*>> byUnit;
    std::map<std::string, const CSyntheticRun*> byFolder;
    for (const CSyntheticRun& r : runs) {
        byUnit[r.serial].push_back(&r);
        // Keyed by the last part of the folder, since rerunOf names the same folder by another
        // path. The map is filled before any rerun is looked up, and at() throws if an original
        // isn't there.
        byFolder[r.folder.substr(r.folder.rfind('/') + 1)] = &r;
    }
    e.units = byUnit.size();
    for (const auto& [serial, list] : byUnit) {
        e.firstPass += list.front()->Passed();
        e.finalPass += list.back()->Passed();
    }
    for (const CSyntheticRun& r : runs) {
        const CSyntheticRun* original =
            r.rerunOf.empty() ? nullptr : byFolder.at(r.rerunOf.substr(r.rerunOf.rfind('/') + 1));
        for (std::size_t p = 0; p < r.steps.size(); ++p) {
            const CStep& s = r.steps[p];
            auto& c = e.steps[s.path + "/" + s.label];
            const bool passed = s.outcome == "passed";
            ++c.tries;
            // A pass on attempt 2 counts in final and in retry but not in first, so the final
            // yield of Load exceeds its first pass even without reruns.
            c.first += passed && s.attempt == 1;
            c.final += passed;
            c.failures += !passed;
            c.retry += passed && s.attempt > 1;
            // Counts a step that passes in the rerun after failing in the original. A rerun of a
            // run that had passed adds nothing here.
            if (original && passed && original->steps[p].outcome == "failed")
                ++c.rerun;
            (passed ? c.passedFor : c.failedFor).insert(r.serial);
            for (const auto& m : s.measured)
                e.values[s.path + "/" + s.label + ": " + std::get<0>(m)].push_back(std::get<1>(m));
        }
    }
    return e;
}

double Cpk(const std::vector<double>& v, std::optional<double> low, std::optional<double> high) {
    double mean = 0, squares = 0;
    for (double x : v)
        mean += x;
    mean /= static_cast<double>(v.size());
    for (double x : v)
        squares += (x - mean) * (x - mean);
    const double sd = std::sqrt(squares / static_cast<double>(v.size() - 1));
    double cpk = 1e300;
    if (low)
        cpk = std::min(cpk, (mean - *low) / (3 * sd));
    if (high)
        cpk = std::min(cpk, (*high - mean) / (3 * sd));
    return cpk;
}

// Gives each test its own folder, a small suite whose run makes the program create its schema, and
// the same thousand runs.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        suite = folder.WriteSuite("suite.xml", Suite("  <Variables/><InitGroup/>\n  <Group name=\"G\">\n" +
                                                     Note(1, "First") + "  </Group>\n"));
        runs = MakeRuns();
    }
    // Runs the program's history command with the given arguments after it; the tests read its
    // exit code and output from the result.
    CRun Show(std::vector<std::string> args, const CSpawnOptions& options = {}) {
        args.insert(args.begin(), "history");
        return folder.Run(args, options, false);
    }
    CRunnerFolder folder;
    fs::path suite;
    std::vector<CSyntheticRun> runs;
};

TEST_F(History, AThousandRunsGiveTheYieldsParetoFlakyStepsAndCpkComputedByHand) {
    const fs::path database = folder.Root() / "history.sqlite";
    // The program makes the schema with a run of its own; the test adds the thousand.
    const CRun made = folder.Run({"run", suite.string(), "--results", database.string()});
    ASSERT_TRUE(made.Exited(0)) << made.Describe();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        // One transaction for all the rows, since SQLite would otherwise commit each of the
        // thousands of inserts on its own. If a statement fails, exec stops before COMMIT and
        // closing the connection rolls everything back.
        EXPECT_EQ(sqlite3_exec(db, ("BEGIN;" + InsertSql(runs) + "COMMIT;").c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        // The message is allocated by SQLite and has to be freed by it; freeing null does nothing.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    const CExpected e = Expect(runs);
    const CRun all = Show({"--results", database.string()});
    ASSERT_TRUE(all.Exited(0)) << all.Describe();
    // The thousand runs and the one that created the schema. That one belongs to another suite, so
    // --suite below leaves exactly 1,000.
    EXPECT_THAT(all.out, HasSubstr("History of " + database.string() + ": 1001 runs, "));
    const CRun run = Show({"--results", database.string(), "--suite", kSuite});
    ASSERT_TRUE(run.Exited(0)) << run.Describe();
    const std::string& out = run.out;
    // Comes to 4,001: four steps in each of the 1,000 runs, and Cal in the first.
    std::uint64_t steps = 0;
    for (const auto& [name, c] : e.steps)
        steps += c.tries;
    EXPECT_THAT(out, HasSubstr(": 1000 runs, " + std::to_string(steps) + " steps, 2026-12-01T00:00:00 to "));

    EXPECT_EQ(Table(out, "Yield by suite"),
              (std::vector<std::vector<std::string>>{{"Suite", "Runs", "Units", "First pass", "Final"},
                                                     {kSuite, "1000", std::to_string(e.units),
                                                      Percent(e.firstPass, e.units), Percent(e.finalPass, e.units)}}));
    // The retests made the final yield higher than the first pass.
    EXPECT_GT(e.finalPass, e.firstPass);

    std::vector<std::vector<std::string>> stepRows{{"Step", "Tries", "First pass", "Final", "Failures"}};
    // The names are spelled out in the order in which the steps are run, as the table shows them;
    // the map would give them by name, with Comms/Ping first.
    for (const char* name : {"Power/Vout", "Power/Ripple", "Power/Load", "Comms/Ping", "Power/Cal"}) {
        const auto& c = e.steps.at(name);
        stepRows.push_back({name, std::to_string(c.tries), Percent(c.first, c.tries), Percent(c.final, c.tries),
                            std::to_string(c.failures)});
    }
    EXPECT_EQ(Table(out, "Yield by step"), stepRows);

    // The Pareto: the failing steps, most failures first, with their shares adding up to 100 %.
    std::vector<std::pair<std::uint64_t, std::string>> failing;
    std::uint64_t failures = 0;
    for (const auto& [name, c] : e.steps)
        if (c.failures) {
            failing.push_back({c.failures, name});
            failures += c.failures;
        }
    std::stable_sort(failing.begin(), failing.end(), [](auto& a, auto& b) { return a.first > b.first; });
    const auto pareto = Table(out, "Failure Pareto");
    // Stops here if the number of rows is wrong, since the loop below indexes into them. The one
    // extra row is the header.
    ASSERT_EQ(pareto.size(), failing.size() + 1) << out;
    // Ties may come in either order: the rows as a set, their counts in order.
    std::set<std::pair<std::uint64_t, std::string>> shown;
    for (std::size_t i = 0; i < failing.size(); ++i) {
        EXPECT_EQ(pareto[i + 1][1], std::to_string(failing[i].first)) << out;
        shown.insert({std::stoull(pareto[i + 1][1]), pareto[i + 1][0]});
    }
    using CFailing = std::set<std::pair<std::uint64_t, std::string>>;
    EXPECT_EQ(shown, CFailing(failing.begin(), failing.end()));
    // The last row's running share has to reach the whole, which shows that no failure was left
    // out of the sum.
    EXPECT_EQ(pareto.back()[3], "100.0 %");

    // Flaky: Load passes on a retry; steps pass in the reruns of runs where they failed; and a retested
    // unit's failed step passed and failed for the same serial.
    std::vector<std::vector<std::string>> flaky{{"Step", "Passed on retry", "Passed on rerun", "Flipped (serials)"}};
    for (const char* name : {"Power/Vout", "Power/Ripple", "Power/Load", "Comms/Ping", "Power/Cal"}) {
        const auto& c = e.steps.at(name);
        std::uint64_t flipped = 0;
        // Counts the serials for which the step both passed and failed, each once however many
        // runs the unit had.
        for (const std::string& serial : c.passedFor)
            flipped += c.failedFor.count(serial);
        // A step that did none of the three has no row in the table, so it is left out here too.
        if (c.retry || c.rerun || flipped)
            flaky.push_back({name, std::to_string(c.retry), std::to_string(c.rerun), std::to_string(flipped)});
    }
    EXPECT_EQ(Table(out, "Flaky steps"), flaky);
    // Makes sure the random runs hold retries and reruns at all; without them the comparison above
    // would only match a header with itself.
    EXPECT_GT(e.steps.at("Power/Load").retry, 0u);
    EXPECT_GT(e.steps.at("Power/Vout").rerun + e.steps.at("Power/Load").rerun, 0u);

    // Cpk of vout against both limits, Cpu of ripple against its one, n/a for a single value.
    const auto measurements = Table(out, "Measurements");
    // The header and three measurements: vout, ripple and offset.
    ASSERT_EQ(measurements.size(), 4u) << out;
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& row : measurements)
        byName[row[0]] = row;
    const auto& vout = byName.at("Power/Vout: vout");
    EXPECT_EQ(vout[2], "1000");
    // Checks the label before its four characters are cut off to read the number. The tolerance of
    // 0.0005 is the most that rounding to three decimals can move a value.
    ASSERT_EQ(vout[9].rfind("Cpk ", 0), 0u) << out;
    EXPECT_NEAR(std::stod(vout[9].substr(4)), Cpk(e.values.at("Power/Vout: vout"), 3.25, 3.35), 0.0005);
    const auto& ripple = byName.at("Power/Ripple: ripple");
    ASSERT_EQ(ripple[9].rfind("Cpu ", 0), 0u) << out;
    EXPECT_NEAR(std::stod(ripple[9].substr(4)), Cpk(e.values.at("Power/Ripple: ripple"), std::nullopt, 0.02), 0.0005);
    EXPECT_EQ(ripple[7], "-") << "no low limit";
    EXPECT_EQ(byName.at("Power/Cal: offset")[9], "n/a");
    EXPECT_EQ(byName.at("Power/Cal: offset")[2], "1");

    // The filters, each against a count made here.
    auto count = [&](auto keep) {
        return std::to_string(std::count_if(runs.begin(), runs.end(), keep));
    };
    const std::vector<std::pair<std::vector<std::string>, std::string>> filters{
        {{"--serial", "SN-0007"}, count([](const CSyntheticRun& r) { return r.serial == "SN-0007"; })},
        {{"--station", "bench-A"}, count([](const CSyntheticRun& r) { return r.station == "bench-A"; })},
        {{"--shard", "1/2"}, count([](const CSyntheticRun& r) { return r.shard == "1/2"; })},
        {{"--reruns", "only"}, count([](const CSyntheticRun& r) { return !r.rerunOf.empty(); })},
        {{"--reruns", "none"}, count([](const CSyntheticRun& r) { return r.rerunOf.empty(); })},
        {{"--since", "2026-12-02", "--until", "2026-12-03"}, count([](const CSyntheticRun& r) {
             // The day given to --until is included: from the start of 2 December to the end of 3
             // December is from day 1 up to, but not including, day 3 after the base. With a run
             // each seven minutes, that is runs 206 to 617, 412 in all.
             return r.start >= kBase + 86400LL * 1000000 && r.start < kBase + 3 * 86400LL * 1000000;
         })},
        {{"--until", "2026-11-30"}, "0"},
    };
    for (const auto& [args, runCount] : filters) {
        std::vector<std::string> given{"--results", database.string(), "--suite", kSuite};
        given.insert(given.end(), args.begin(), args.end());
        const CRun filtered = Show(given);
        EXPECT_TRUE(filtered.Exited(0)) << filtered.Describe();
        // The colon and blank in front make the number match whole; otherwise "0 runs" would also
        // be found in "1000 runs". A single run is written "1 run". A filter that leaves nothing
        // still exits with 0.
        EXPECT_THAT(filtered.out, HasSubstr(": " + runCount + (runCount == "1" ? " run, " : " runs, ")))
            << ::testing::PrintToString(args);
    }
    // A month that doesn't exist, a day that doesn't exist in its month, a word in place of a date
    // and an unknown choice: each is refused with exit code 2 and a message that names the option.
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--since", "2026-13-01"},
                                                 std::vector<std::string>{"--since", "2027-02-30"},
                                                 std::vector<std::string>{"--until", "yesterday"},
                                                 std::vector<std::string>{"--reruns", "some"}}) {
        std::vector<std::string> given{"--results", database.string()};
        given.insert(given.end(), wrong.begin(), wrong.end());
        const CRun refused = Show(given);
        EXPECT_TRUE(refused.Exited(2)) << refused.Describe();
        EXPECT_THAT(refused.err, HasSubstr(wrong[0])) << refused.Describe();
    }
    const CRun missing = Show({"--results", (folder.Root() / "none.sqlite").string()});
    EXPECT_TRUE(missing.Exited(1)) << missing.Describe();
    EXPECT_THAT(missing.err, HasSubstr("none.sqlite: no such file"));
    // Opening a missing file with SQLite creates it by default, so the error message alone
    // wouldn't show that history left the folder as it was.
    EXPECT_FALSE(fs::exists(folder.Root() / "none.sqlite")) << "history made a database";

    // The page: each chart, and a bar per failing step.
    const fs::path page = folder.Root() / "history.html";
    const CRun html = Show({"--results", database.string(), "--suite", kSuite, "--html", page.string()});
    ASSERT_TRUE(html.Exited(0)) << html.Describe();
    const std::string text = ReadText(page);
    for (const char* id : {"chart-yield", "chart-pareto", "chart-values-0", "chart-histogram-0", "chart-values-2"})
        EXPECT_THAT(text, HasSubstr(std::string("id=\"") + id + "\"")) << id;
    // Each bar carries its step and its count as attributes, so the chart is checked against the
    // computed failures without measuring any drawing.
    for (const auto& [n, name] : failing)
        EXPECT_THAT(text, HasSubstr("class=\"bar\" data-step=\"" + name + "\" data-failures=\"" + std::to_string(n) + "\""));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("<script")));
}

TEST_F(History, PostgreSQLIsReadAsSqliteIs) {
    if (const std::string missing = CPostgresServer::Missing(); !missing.empty()) {
        // On a CI machine a missing server fails the test, so that the comparison can't go unrun
        // there unnoticed; elsewhere the test is skipped.
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << missing;
        GTEST_SKIP() << missing;
    }
    CPostgresServer server;
    server.CreateDatabase("history");
    const fs::path sqlite = folder.Root() / "history.sqlite";
    CSpawnOptions options;
    // The password goes through the environment of the started program, so both the runs and the
    // history commands need these options.
    options.env.push_back(server.PasswordEnv());
    // The program creates its schema in each database with a run of its own, which must come
    // before the inserts. These two runs are made at different times, and --suite keeps them out
    // of the comparison.
    for (const std::string& database : {sqlite.string(), server.Url("history")}) {
        const CRun made = folder.Run({"run", suite.string(), "--results", database}, options);
        ASSERT_TRUE(made.Exited(0)) << made.Describe();
    }
    // The same text goes into both databases, so a difference in the output can only come from how
    // they are read.
    const std::string sql = InsertSql(runs);
    server.Exec("history", "BEGIN;" + sql + "COMMIT;");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(sqlite.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, ("BEGIN;" + sql + "COMMIT;").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const CRun fromSqlite = Show({"--results", sqlite.string(), "--suite", kSuite}, options);
    const CRun fromPostgres = Show({"--results", server.Url("history"), "--suite", kSuite}, options);
    ASSERT_TRUE(fromSqlite.Exited(0)) << fromSqlite.Describe();
    ASSERT_TRUE(fromPostgres.Exited(0)) << fromPostgres.Describe();
    // Drops the start of the first line, which names the database and so differs. If the count
    // isn't 1,000, find gives npos and substr throws, which fails the test.
    auto body = [](const std::string& text) { return text.substr(text.find(": 1000 runs")); };
    EXPECT_EQ(body(fromPostgres.out), body(fromSqlite.out));
}

} // namespace
