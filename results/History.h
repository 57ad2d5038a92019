// What the results database says across runs: first-pass and final yield per suite and per step, the
// failure Pareto, the flaky steps, and each measurement's spread against its limits (Cpk). The counting
// is done by the database (GROUP BY), so that a million steps cost one pass of it, not a million rows
// brought here.
#pragma once

#include "results/ResultsStore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which runs history looks at. Every field left empty takes all.
struct CHistoryFilter {
    std::string suite;
    std::string serial;
    std::string station;
    std::optional<std::int64_t> sinceUs; // runs that started at or after
    std::optional<std::int64_t> untilUs; // runs that started before
    std::string shard;                   // "INDEX/COUNT": the runs of that shard
    enum class EReruns { eAll, eOnly, eNone } reruns = EReruns::eAll;
};

// A unit is a serial number; a run without one is a unit of its own. First pass: the unit's first run
// passed; final: its last run passed.
struct CSuiteYield {
    std::string suite;
    std::uint64_t runs = 0, units = 0, firstPass = 0, finalPass = 0;
};

// A step is its path and label (the passes of a loop counted together). First pass: it passed on its
// first attempt; final: it passed at all.
struct CStepYield {
    std::string suite, path, label;
    std::uint64_t tries = 0, firstPass = 0, finalPass = 0, failures = 0;
    std::uint64_t passedOnRetry = 0; // passed, on a later attempt
    std::uint64_t passedOnRerun = 0; // passed in a rerun of a run where it had failed
    std::uint64_t flippedUnits = 0;  // serials it both passed and failed for
    std::string Name() const { return path.empty() ? label : path + "/" + label; }
    bool Flaky() const { return passedOnRetry || passedOnRerun || flippedUnits; }
};

struct CMeasurementStats {
    std::string path, label, name, unit;
    std::uint64_t n = 0;
    double mean = 0, sd = 0, min = 0, max = 0;
    std::optional<double> low, high; // the latest run's limits
    std::optional<double> cpk;       // nullopt: "n/a" (n < 2, no spread or no limit)
    std::string cpkKind;             // "Cpk", "Cpu" (high limit alone) or "Cpl" (low limit alone)
    std::vector<std::pair<std::int64_t, double>> values; // (start, value), oldest first, the last 1,000
    std::string Name() const { return (path.empty() ? label : path + "/" + label) + ": " + name; }
};

struct CDayYield {
    std::string day; // YYYY-MM-DD, UTC
    std::uint64_t runs = 0, passed = 0;
};

struct CHistory {
    std::string database;
    std::uint64_t runs = 0, steps = 0;
    std::string first, last; // the first and last run's start, ISO 8601
    std::vector<CSuiteYield> suites;
    std::vector<CStepYield> steps_; // by suite, then path and label
    std::vector<CDayYield> days;    // oldest first
    std::vector<CMeasurementStats> measurements;
    // The steps that failed, most failures first.
    std::vector<const CStepYield*> Pareto() const;
};

// The process capability of values with mean and sd against the limits: Cpk with both, Cpu or Cpl with
// one; nullopt when n < 2, sd is 0 or there is no limit.
std::optional<double> Capability(std::uint64_t n, double mean, double sd, std::optional<double> low,
                                 std::optional<double> high);

// Reads history from the database. Throws CDatabaseError.
CHistory ReadHistory(IResultsConnection& db, const std::string& database, const CHistoryFilter& filter);

// The tables for a terminal, and the page with its charts (self-contained: its charts are SVG drawn here).
std::string HistoryText(const CHistory& history);
std::string HistoryPage(const CHistory& history);
