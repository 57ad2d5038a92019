// What the reports know of a run: what each step was to them, the latest record of each step, and the
// run's facts (its identity, properties, end, counts and outcome), gathered from its run log.
#pragma once

#include "services/EarlierResults.h"
#include "services/RunLog.h"
#include "services/RunOutcome.h"
#include "ztsuite/TestStatus.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The run log's property that names the further paths report.xml was asked for (--junit), one a line:
// a report rebuilt from the run log writes them too. A path of this machine, never shown in a report.
inline constexpr const char* kJUnitPathsProperty = "junitPaths";

// What a step was to the reports.
enum class ECase { ePass, eWarning, eFailure, eAbort, eNoResult, eSkipped, eNotCalled };

// From the record's outcome: a function never called is an abort to the reports, as it is to the counts.
inline ECase Classify(const CTestLogRecord& r) {
    switch (r.outcome) {
    case EStepOutcome::ePassed:
        return ECase::ePass;
    case EStepOutcome::eWarning:
        return ECase::eWarning;
    case EStepOutcome::eFailed:
        return ECase::eFailure;
    case EStepOutcome::eAborted:
    case EStepOutcome::eNotCalled:
        return ECase::eAbort;
    case EStepOutcome::eSkipped:
        return ECase::eSkipped;
    case EStepOutcome::eNotCalledInValidation:
        return ECase::eNotCalled;
    case EStepOutcome::eNoResult:
        break;
    }
    return ECase::eNoResult;
}

// The report's test cases: the actual tests, and the engine's own entries and the actions that failed
// or aborted, each a case of its own (a failure or an error), so that every reader counts what made
// the run fail. The entries are also listed apart as the run's errors.
inline bool InReport(const CTestLogRecord& r, ECase kind) {
    return r.actual || kind == ECase::eFailure || kind == ECase::eAbort;
}

// Hands on the latest record of each step of one run, in run order. The records of one test log
// follow one another, skips of later steps aside (a log reopened after a skip, to record a cancel), so
// the skips after a log wait until it is known that no record supersedes it.
class CLatestRecords : public CRunLogVisitor {
public:
    void OnRun(std::uint64_t offset, std::int64_t start, std::string_view runId) override {
        m_HasPending = false;
        m_Skips.clear();
        OnNewRun(offset, start, runId);
    }
    void OnRecord(const CTestLogRecord& record) override;
    // After the last record.
    void Flush();

protected:
    virtual void OnNewRun(std::uint64_t, std::int64_t, std::string_view) {}
    virtual void OnLatest(const CTestLogRecord& record) = 0;

private:
    CTestLogRecord m_Pending;
    bool m_HasPending = false;
    std::vector<CTestLogRecord> m_Skips;
};


// What the run was, how it ended, and its counts, from its properties, its end and the latest record
// of each step.
class CRunFacts {
public:
    std::uint64_t runOffset = 0;
    std::string runId; // empty for a run log written before runs had an identity
    std::int64_t startMicros = 0, lastMicros = 0;
    std::map<std::string, std::string> properties;
    std::optional<CRunLogEnd> end;
    // Over the actual tests, each once, as the suite log counts them.
    std::uint32_t testCount = 0, passed = 0, warned = 0, failed = 0, aborted = 0, noResult = 0;
    // Over the report's test cases.
    std::uint32_t cases = 0, caseFailures = 0, caseErrors = 0, skipped = 0;
    // The actual tests a validation run did not call: passes in the counts above, skipped cases in
    // report.xml.
    std::uint32_t notCalled = 0;
    // The actions (steps with a function that are no actual test) that failed or aborted; runErrors
    // holds them too, beside the engine's entries.
    std::uint32_t failedActions = 0;
    bool anyFailureOrAbort = false, anyWarning = false;
    // The measurements of the steps' latest records, and how many of them were outside their limits.
    std::uint64_t measurements = 0, measurementsOutside = 0;
    // The engine's entries and actions that failed or aborted, by id: name and first error.
    std::map<std::uint64_t, std::pair<std::string, std::string>> runErrors;

    void Reset(std::uint64_t offset, std::int64_t start, std::string_view id) {
        *this = CRunFacts();
        runOffset = offset;
        runId = id;
        startMicros = lastMicros = start;
    }
    // The run's identity, as its run log holds it: 32 hexadecimal digits, or empty for a run log written
    // before runs had one.
    const std::string& RunId() const { return runId; }

    std::string Title() const;
    std::string Property(const std::string& name) const {
        auto it = properties.find(name);
        return it == properties.end() ? std::string() : it->second;
    }
    // A test's earlier results that did not pass, one line each ("failure" or "abort", a tab, the
    // message), from the first to the latest; empty for none. AnyEarlier: any test has some.
    std::string EarlierResults(std::uint64_t recordId) const { return Property(EarlierResultsProperty(recordId)); }
    bool AnyEarlier() const {
        const auto it = properties.lower_bound("earlier.");
        return it != properties.end() && IsEarlierResultsProperty(it->first);
    }
    // What the run read leniently, named once each (CRunReporter::LenientReading), in the order named.
    std::vector<std::string> Notices() const;
    bool Interrupted() const { return !end.has_value(); }
    EOutcome Outcome() const {
        if (Interrupted())
            return EOutcome::eAborted;
        return DecideOutcome(end->runStage != 1, end->abortedByUser || end->cancelRequested,
                             !anyFailureOrAbort && !end->abortedByUser, anyWarning, testCount, AnyEarlier());
    }
    double WallSeconds() const {
        const std::int64_t stop = end ? end->endUnixMicros : lastMicros;
        return stop > startMicros ? static_cast<double>(stop - startMicros) / 1e6 : 0.0;
    }

    void Add(const CTestLogRecord& r);
};

// Where a test case stands, as the reports write it: the same for every step of a group path, so made
// once for a run of steps under one path.
struct CCasePlace {
    std::string path;
    std::string classname;     // the suite's name, then the path
    std::string xmlAfterName;  // what a test case's element holds from its name to its time
    std::string jsonGroup;     // what a row of the page begins with: the index of the path
    std::size_t group = 0;     // the page's index of the path
    std::string seconds;       // the step's duration, as both reports write it
};
