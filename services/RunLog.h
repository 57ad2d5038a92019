// The run log: the append-only file of a run's records (the steps' records as their test logs closed,
// the skips, the run's facts and its end), which alone can rebuild the run's reports, after a kill too.
// The suite log (TestSuiteLog.h) writes it; these are its records and their text.
#pragma once

#include "services/StepRecord.h"

#include <cstdint>
#include <string>
#include <string_view>

// A record of a run log: a step's record as its test log closed, or a step skipped because its
// condition was false (skipReason not empty; no test log, nothing counted).
using CTestLogRecord = CStepRecord;

// How a run ended, as the engine left the suite log when the reports were made.
struct CRunLogEnd {
    std::int32_t runStage = 0;
    bool abortedByUser = false;
    bool cancelRequested = false;
    std::int64_t endUnixMicros = 0;
    std::string reportNamePart;
    // How long the run's output transcript was when the reports were made: what the run writes after
    // them (a validation run's verdict) is no step's output. kTranscriptToEnd in a run log written
    // before the end said it.
    static constexpr std::uint64_t kTranscriptToEnd = ~std::uint64_t{0};
    std::uint64_t transcriptSize = kTranscriptToEnd;
};

// What a run log holds besides its test records, in file order, for readers that want all of it.
class CRunLogVisitor {
public:
    virtual ~CRunLogVisitor() = default;
    // A suite log opened the file at this offset (its marker's); the run's own records follow. runId:
    // the run's identity, empty in a run log written before runs had one.
    virtual void OnRun(std::uint64_t /*offset*/, std::int64_t /*startUnixMicros*/,
                       std::string_view /*runId*/) {}
    virtual void OnRecord(const CTestLogRecord& record) = 0;
    // A step began; its record follows when it ends, so the last start without one names the step a
    // run was cut short in. started holds the id, actual, name, function, path, pass, start time and
    // where the output transcript stood (outputFrom).
    // A run log written before steps recorded their start has none.
    virtual void OnStepStart(const CTestLogRecord& /*started*/) {}
    // False for a reader that never looks at step starts: their texts are then skipped, not read.
    virtual bool WantsStepStarts() const { return false; }
    // A later value of the same name replaces an earlier one.
    virtual void OnProperty(const std::string& /*name*/, const std::string& /*value*/) {}
    virtual void OnEnd(const CRunLogEnd& /*end*/) {}
};

// Each appends one whole record's text to out.
void AppendRunMarker(std::string& out, int pid, std::int64_t startUnixMicros, std::string_view runId);
void AppendRunLogRecord(std::string& out, const CTestLogRecord& record);
// The start of a step: its id, actual, name, function, path, pass, start time and outputFrom.
void AppendStepStartRecord(std::string& out, const CTestLogRecord& started);
// A node's argument shapes, which the records of its calls name by id: written once per run, before
// the first record that names them.
void AppendArgumentShapesRecord(std::string& out, const CArgumentShapes& shapes);
void AppendLibraryRecord(std::string& out, std::string_view path);
void AppendPropertyRecord(std::string& out, std::string_view name, std::string_view value);
void AppendEndRecord(std::string& out, const CRunLogEnd& end);

enum class ERunLogEnd {
    eClean,    // the file ends after a whole record
    eZeroTail, // a zero byte follows the last whole record (a mapped run log's unwritten room)
    eDamaged,  // a record that cannot be read, or one cut short
};
// The run log's content from offset on, handed to visitor; how the data ended, and in *dataEnd the offset
// just past the last whole record or marker. Throws std::ios_base::failure when the file cannot be read.
ERunLogEnd ScanRunLog(const std::string& path, std::uint64_t offset, CRunLogVisitor& visitor,
                      std::uint64_t* dataEnd);
// Where a new writer continues an existing run log: after its last whole record when a zero tail
// follows (what a killed writer leaves, a record it never finished included); otherwise at the end of
// the file, so that bytes the reader cannot place are never written over.
std::uint64_t RunLogDataEnd(const std::string& path);
