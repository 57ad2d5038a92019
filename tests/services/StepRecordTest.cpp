// The step's record as the run log keeps it: what a suite log writes reads back to the same facts, a
// record's lists survive any bytes, a damaged list is refused, and a record of a run log written
// before steps had records reads with the outcome its bits give.
#include "services/RunLog.h"

#include "TestSupport.h"
#include "platform/File.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "ztsuite/TestStatus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the run log's text format from both sides: records written through CTestSuiteLog or the
// Append functions are read back with ReadRunLog and compared field by field. Text put together by
// hand supplies damaged lists and older headers. A log opens with a ZTRUN1 line, then come records
// whose header gives the byte length of each part of the body. The reader delivers them in file
// order and stops at the first damage, returning false; what came before the damage has been
// delivered by then.
std::vector<CStepRecord> ReadAll(const std::string& runLog, bool* complete = nullptr) {
    std::vector<CStepRecord> records;
    const bool whole = CTestSuiteLog::ReadRunLog(runLog, 0, [&](const CStepRecord& r) { records.push_back(r); });
    if (complete)
        *complete = whole;
    return records;
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty part would match at each position and give the size plus one.
std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Uses EXPECT throughout, so one run shows each field that differs. Seconds are compared without a
// tolerance, so a caller must either take over the value read or use one that survives being
// written as text, such as 1.5.
void ExpectSameFacts(const CStepRecord& read, const CStepRecord& written) {
    SCOPED_TRACE(written.name);
    EXPECT_EQ(read.id, written.id);
    EXPECT_EQ(read.runId, written.runId);
    EXPECT_EQ(read.actual, written.actual);
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.function, written.function);
    EXPECT_EQ(read.path, written.path);
    EXPECT_EQ(read.pass, written.pass);
    EXPECT_EQ(read.outcome, written.outcome);
    EXPECT_EQ(read.skipReason, written.skipReason);
    EXPECT_EQ(read.status, written.status);
    EXPECT_EQ(read.aborts, written.aborts);
    EXPECT_EQ(read.failures, written.failures);
    EXPECT_EQ(read.warnings, written.warnings);
    EXPECT_EQ(read.firstError, written.firstError);
    EXPECT_EQ(read.messages, written.messages);
    EXPECT_EQ(read.messageStatuses, written.messageStatuses);
    EXPECT_EQ(read.seconds, written.seconds);
    EXPECT_EQ(read.startUnixMicros, written.startUnixMicros);
    EXPECT_EQ(read.outputFrom, written.outputFrom);
    EXPECT_EQ(read.outputTo, written.outputTo);
    EXPECT_EQ(read.facts, written.facts);
    EXPECT_TRUE(read.arguments == written.arguments) << "the arguments differ";
}

// Each kind of step a run leaves behind, as the engine and the reporter tell its log, reads back with
// the outcome decided as it closed, its function and each write's status.
TEST(StepRecord, WhatTheSuiteLogWritesReadsBackToTheSameFacts) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    // The writes are logged first and the returned status recorded after them, and the outcome
    // follows from both. A logged abort outweighs a returned pass, a warning turns a pass into
    // eWarning, a status of 0 with a plain message is eNoResult, and the not-called mark wins over
    // the abort logged with it.
    struct CStep {
        const char* name;
        const char* function;
        std::vector<std::pair<TEST_STATUS, const char*>> writes;
        TEST_STATUS returned;
        bool notCalled, actual;
        EStepOutcome outcome;
    } steps[] = {
        {"passes quietly", "Pass", {}, TS_PASSED, false, true, EStepOutcome::ePassed},
        {"warns, then fails", "Measure", {{TS_WARNING, "high"}, {TS_FAILED, "out of range\nat 3"}}, TS_FAILED,
         false, true, EStepOutcome::eFailed},
        {"logs an abort, returns a pass", "Mixed", {{TS_ABORTED, ""}}, TS_PASSED, false, true,
         EStepOutcome::eAborted},
        {"returns nothing", "Zero", {{0, "plain"}}, 0, false, true, EStepOutcome::eNoResult},
        {"not in the library", "Missing", {{TS_ABORTED, "Cannot find function:  Missing"}}, 0, true, true,
         EStepOutcome::eNotCalled},
        {"an action that warns", "Set", {{TS_WARNING, "w"}}, TS_PASSED, false, false, EStepOutcome::eWarning},
    };
    CTestSuiteLog suite(dir);
    std::vector<CStepRecord> written;
    for (const CStep& step : steps) {
        CTestLog* log = suite.AddTestLog(step.name);
        log->SetReportPlace("Group/Inner", "i=2");
        log->IsActualTest(step.actual);
        log->SetFunction(step.function);
        if (step.notCalled)
            log->MarkNotCalled();
        for (const auto& [status, text] : step.writes)
            log->Write(status, text);
        log->RecordStatus(step.returned);
        CStepRecord r;
        r.id = log->Id();
        r.runId = suite.RunId();
        r.actual = step.actual;
        r.name = step.name;
        r.function = step.function;
        r.path = "Group/Inner";
        r.pass = "i=2";
        // Taken from the table and not from the log, so that the decision is not checked against
        // itself. The status, counts and messages below come from the log while it is still open.
        r.outcome = step.outcome;
        r.status = log->TestStatus();
        r.aborts = log->AbortCount();
        r.failures = log->FailureCount();
        r.warnings = log->WarningCount();
        r.firstError = log->FirstError();
        r.messages = log->Messages();
        r.messageStatuses = log->MessageStatuses();
        log->Close();
        written.push_back(r);
    }
    // A skipped step has no test log of its own, yet it leaves a record, which is why one more is
    // read than was collected in written.
    suite.RecordSkipped("skipped", "Group", "", "Not run: its condition is false");

    // The suite log is still alive here, so its records must reach the file as the steps close and
    // not only when the suite ends.
    const std::vector<CStepRecord> read = ReadAll(suite.RunLogPath());
    ASSERT_EQ(read.size(), written.size() + 1);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // What the clock gave is the suite log's; the rest is what the step was.
        written[i].seconds = read[i].seconds;
        written[i].startUnixMicros = read[i].startUnixMicros;
        written[i].outputFrom = read[i].outputFrom;
        written[i].outputTo = read[i].outputTo;
        ExpectSameFacts(read[i], written[i]);
    }
    // Each number is where that write ends in the messages, counted from their start. "WARNING:
    // high" with its line end is 14 bytes; "FAILURE: out of range", a line end, "at 3" and the
    // last line end are 27, so the second write ends at 41.
    EXPECT_EQ(read[1].messageStatuses,
              (std::vector<CStepMessage>{{TS_WARNING, 14}, {TS_FAILED, 14 + 27}}));
    EXPECT_EQ(read.back().outcome, EStepOutcome::eSkipped);
    EXPECT_EQ(read.back().skipReason, "Not run: its condition is false");
    EXPECT_EQ(read.back().runId, suite.RunId());
}

// The record's texts and lists are length-framed: any bytes in a name, a message or a fact survive,
// and the facts keep their order and their repeats.
TEST(StepRecord, AnyBytesInItsTextsAndFactsReadBack) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    // Leaves its lists and its other texts empty, so the shortest form of a record is read as
    // well, directly before the awkward one.
    CStepRecord plain;
    plain.id = 1;
    plain.name = "plain";
    plain.outcome = EStepOutcome::ePassed;
    plain.status = TS_PASSED;
    CStepRecord odd;
    odd.id = 2;
    odd.actual = false;
    // The length 8 is given because the literal holds a zero byte, at which the string would
    // otherwise end. The digits and the blank at the end look like a length in front of a list
    // entry, so a reader that searched for separators instead of counting would go astray.
    odd.name = std::string("a\n\0name ", 8) + "12 3";
    odd.function = "F 9";
    odd.path = "G/\xff";
    odd.outcome = EStepOutcome::eFailed;
    odd.status = TS_FAILED;
    odd.failures = 2;
    odd.messages = "FAILURE: 1\nFAILURE: 22\n";
    // "FAILURE: 1" with its line end is 11 bytes and "FAILURE: 22" with its own is 12, so the
    // writes end at 11 and 23. The added 0x40 shows that a status is kept as a whole word.
    odd.messageStatuses = {{TS_FAILED, 11}, {TS_FAILED | 0x40, 23}};
    // The name "measurement" appears twice and both entries must stay, so facts are a list and not
    // a map. The others try an empty pair, a name that looks like a length, and a value that
    // starts with a zero byte.
    odd.facts = {{"measurement", "3.25 V"}, {"", ""}, {"5 ", std::string("\0\n7", 3)}, {"measurement", "3.5"}};
    odd.seconds = 1.5;
    // A negative start shows that the time is written and read as a signed number.
    odd.startUnixMicros = -7;
    odd.outputFrom = 3;
    odd.outputTo = 99;
    std::string text = "ZTRUN1 pid=1 start=0 run=00ff\n";
    AppendRunLogRecord(text, plain);
    AppendRunLogRecord(text, odd);
    platform::WriteFileReplacing(runLog, text);
    bool complete = false;
    const std::vector<CStepRecord> read = ReadAll(runLog, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(read.size(), 2u);
    // The run id is not part of a record: the reader takes it from run= in the ZTRUN1 line and
    // gives it to each record. It is therefore expected only now, after both were written without
    // it.
    plain.runId = odd.runId = "00ff";
    ExpectSameFacts(read[0], plain);
    ExpectSameFacts(read[1], odd);
}

// A list that does not fit its record (a write ending past the messages or before the one before it,
// a fact longer than its body) is damage: the reader stops before that record.
// A call's arguments as numbers: its node's shapes written once, before the first record that names
// them, and every record of the node reading back its own values.
TEST(StepRecord, ArgumentsReadBackWithTheirShapesWrittenOncePerRun) {
    CTempFolder temp;
    const std::string dir = temp.Path().string();
    auto shapes = std::make_shared<CArgumentShapes>();
    shapes->id = 7;
    shapes->list = {{"channel", 4, false}, {"reading", 5, true}, {"flag \n\xff", 1, true}};
    // Shapes with an empty list are not the same as no shapes: the first belong to a call without
    // parameters and get a ZTARGS1 record of their own, the second to an entry that calls nothing.
    auto none = std::make_shared<CArgumentShapes>();
    none->id = 8;
    std::vector<CStepRecord> written;
    // Each argument takes two words in values, before and after the call, so argument i stands at
    // 2i and 2i + 1, and three arguments need six words. Bit i of each mask belongs to argument i:
    // 0b100 marks the third. The expected record is made from the log before it closes, by the
    // suite log itself.
    const auto step = [&](CTestSuiteLog& suite, const char* name, const std::shared_ptr<CArgumentShapes>& shape,
                          std::vector<std::uint64_t> values, std::uint32_t nulls, std::uint32_t afters) {
        CTestLog* log = suite.AddTestLog(name);
        log->Arguments().shapes = shape;
        log->Arguments().values = std::move(values);
        log->Arguments().nullMask = nulls;
        log->Arguments().afterMask = afters;
        log->RecordStatus(TS_PASSED);
        CStepRecord record;
        suite.MakeRecord(*log, record);
        log->Close();
        written.push_back(record);
    };
    {
        // The inner block ends the suite log before its file is read.
        CTestSuiteLog suite(dir);
        // Every bit pattern of a word survives, a by-reference argument without a variable too.
        step(suite, "first", shapes, {3, 3, ~std::uint64_t{0}, 0x8000000000000001u, 0, 0}, 0b100, 0b010);
        // Names the same shapes as the step before, so its record must refer to id 7 without
        // writing them again.
        step(suite, "again", shapes, {4, 4, 10, 20, 1, 0}, 0, 0b110);
        step(suite, "no parameters", none, {}, 0, 0);
        CTestLog* engine = suite.AddTestLog("an engine entry");
        engine->MarkEngineEntry();
        engine->Close();
        CStepRecord record;
        suite.MakeRecord(*engine, record);
        written.push_back(record);
    }
    const std::string runLog = dir + "/run.log";
    const std::string text = ReadText(runLog);
    // The blank after the number is part of the search, so an id that only begins with 7 would not
    // be counted.
    EXPECT_EQ(CountOf(text, "ZTARGS1 shapes=7 "), 1u) << text;
    EXPECT_EQ(CountOf(text, "ZTARGS1 shapes=8 "), 1u) << text;
    const std::vector<CStepRecord> read = ReadAll(runLog);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Only these two are taken over from the file, because they can still move between
        // MakeRecord and Close. The start time and outputFrom are settled by then and have to
        // match.
        written[i].seconds = read[i].seconds;
        written[i].outputTo = read[i].outputTo;
        ExpectSameFacts(read[i], written[i]);
    }
    ASSERT_EQ(read[0].arguments.Count(), 3u);
    EXPECT_EQ(read[0].arguments.Shape(1).name, "reading");
    EXPECT_TRUE(read[0].arguments.IsNull(2));
    // Argument 1 of the second step has the words 10 and 20 at places 2 and 3; After gives the
    // second of them.
    EXPECT_EQ(read[1].arguments.After(1), 20u);
    EXPECT_EQ(read[3].arguments.shapes, nullptr) << "an engine entry calls nothing";
}

// Each case puts a record behind a good one. Its header gives the true length of each part, so the
// damage lies only inside a list, and the reader must deliver the good record before it stops.
TEST(StepRecord, AListThatDoesNotFitItsRecordIsDamage) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    CStepRecord good;
    good.id = 1;
    good.name = "good";
    std::string base = "ZTRUN1 pid=1 start=0\n";
    AppendRunLogRecord(base, good);
    // With 4 bytes of messages, a write ending at 9 lies past them, and one ending at 2 after one
    // ending at 4 runs backwards. Names and values of facts are each written as a length, a blank
    // and the bytes: "9 ab" promises nine bytes and has two, and "1 a" is a name with no value
    // after it.
    const struct {
        const char* what;
        std::string statuses, facts;
        std::size_t messages;
    } cases[] = {
        {"a write past the messages", "0x00000001 9\n", "", 4},
        {"writes out of order", "0x00000001 4\n0x00000001 2\n", "", 4},
        {"a status without its end", "0x00000001\n", "", 4},
        {"a fact longer than its body", "", "9 ab", 0},
        {"a fact without its value", "", "1 a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string messages(c.messages, 'm');
        // The body holds the parts in the order of the header with nothing between them: the name
        // "b", the messages, the statuses and the facts, then one line end that no length counts.
        std::string bad = "ZTLOG2 id=2 actual=1 status=0x00000001 aborts=0 failures=0 warnings=0 seconds=0.000000"
                          " start=0 out=0-0 name=1 error=0 messages=" + std::to_string(messages.size()) +
                          " path=0 pass=0 skip=0 outcome=0 function=0 statuses=" + std::to_string(c.statuses.size()) +
                          " facts=" + std::to_string(c.facts.size()) + "\nb" + messages + c.statuses + c.facts + "\n";
        platform::WriteFileReplacing(runLog, base + bad);
        bool complete = true;
        const std::vector<CStepRecord> read = ReadAll(runLog, &complete);
        EXPECT_FALSE(complete);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].name, "good");
    }
}

// Arguments that do not fit what the run log says of them are damage: a record that names shapes never
// written, or holds words for another number of arguments, or marks arguments it does not have.
TEST(StepRecord, ArgumentsThatDoNotFitTheirShapesAreDamage) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    CArgumentShapes shapes;
    shapes.id = 1;
    shapes.list = {{"a", 4, false}};
    std::string base = "ZTRUN1 pid=1 start=0\n";
    AppendArgumentShapesRecord(base, shapes);
    // One argument takes two words of 8 bytes, hence 16 bytes for the single argument "a".
    const std::string words(16, 'w');
    // The fields of argv are the shapes id, the null mask, the after mask and the byte count. Id 2
    // was never written, and 32 bytes would be two arguments where the shapes have one. A null
    // mask of 2 sets bit 1, while the only argument is number 0.
    const struct {
        const char* what;
        std::string header, body;
    } cases[] = {
        {"shapes never written", " argv=2/0/0/16", words},
        {"words for two arguments", " argv=1/0/0/32", words + words},
        {"a null mark past its arguments", " argv=1/2/0/16", words},
        {"a body shorter than it says", " argv=1/0/0/16", "w"},
        {"shapes of a type there is none of", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = base;
        // An empty header picks the case whose damage is in a ZTARGS1 record; the other cases put
        // it in a step's record.
        if (c.header.empty())
            log += "ZTARGS1 shapes=3 bytes=6\n9 0 1 a\n\n";
        else
            log += "ZTLOG2 id=2 actual=1 status=0x00000001 aborts=0 failures=0 warnings=0 seconds=0.000000"
                   " start=0 out=0-0 name=1 error=0 messages=0 path=0 pass=0 skip=0 outcome=0 function=0 statuses=0"
                   " facts=0" + c.header + "\nb" + c.body + "\n";
        platform::WriteFileReplacing(runLog, log);
        bool complete = true;
        // Nothing but the shapes stands before the damage, and shapes are not delivered as a
        // record, so the list stays empty.
        EXPECT_TRUE(ReadAll(runLog, &complete).empty());
        EXPECT_FALSE(complete);
    }
}

// A run log written before steps had records of their own: its header ends at skip=, and the outcome
// is what the bits and counts say, or a skip.
TEST(StepRecord, AnOlderRecordTakesItsOutcomeFromItsBits) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    // Builds a record whose header has none of the later fields. The body is the one-letter name
    // "n" followed directly by the skip reason, which the reader can only separate by the lengths.
    auto older = [](int id, const char* status, int aborts, int warnings, const std::string& skip) {
        return "ZTLOG2 id=" + std::to_string(id) + " actual=1 status=0x" + status + " aborts=" +
               std::to_string(aborts) + " failures=0 warnings=" + std::to_string(warnings) +
               " seconds=0.000000 start=0 out=0-0 name=1 error=0 messages=0 path=0 pass=0 skip=" +
               std::to_string(skip.size()) + "\nn" + skip + "\n";
    };
    // Five cases in order: the pass bit alone passes; the same bit with one abort counted is an
    // abort; no bit but one warning counted is a warning; no bit and no count is no result; and a
    // skip reason makes it a skip. The ZTRUN1 line has no run=, so the run id reads back empty.
    platform::WriteFileReplacing(runLog, "ZTRUN1 pid=1 start=0\n" + older(1, "00000001", 0, 0, "") +
                                             older(2, "00000001", 1, 0, "") + older(3, "00000000", 0, 1, "") +
                                             older(4, "00000000", 0, 0, "") + older(5, "00000000", 0, 0, "off"));
    const std::vector<CStepRecord> read = ReadAll(runLog);
    ASSERT_EQ(read.size(), 5u);
    const EStepOutcome expected[] = {EStepOutcome::ePassed, EStepOutcome::eAborted, EStepOutcome::eWarning,
                                     EStepOutcome::eNoResult, EStepOutcome::eSkipped};
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].outcome, expected[i]) << i;
        EXPECT_TRUE(read[i].function.empty());
        EXPECT_TRUE(read[i].messageStatuses.empty());
        EXPECT_TRUE(read[i].runId.empty());
    }
}

} // namespace

namespace {

// A record written while records kept their call's arguments after the facts reads, its arguments
// passed over.
TEST(StepRecord, ARecordWithArgumentsAfterItsFactsReads) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    // Five texts, each a length, a blank and the bytes: "counter", "LONG", "1", "5" and "15".
    // Together they are 25 bytes, the number that args= gives.
    const std::string arguments = "7 counter4 LONG1 11 52 15";
    platform::WriteFileReplacing(
        runLog, "ZTRUN1 pid=1 start=0\nZTLOG2 id=1 actual=1 status=0x00000001 aborts=0 failures=0 warnings=0"
                " seconds=0.000000 start=0 out=0-0 name=4 error=0 messages=0 path=0 pass=0 skip=0 outcome=0"
                " function=4 statuses=0 facts=0 args=" + std::to_string(arguments.size()) + "\nbumpBump" +
                    arguments + "\n");
    bool complete = false;
    const std::vector<CStepRecord> read = ReadAll(runLog, &complete);
    // A complete read shows that the arguments were passed over by exactly their length; a byte
    // more or less would leave the reader off the end of the record.
    EXPECT_TRUE(complete);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "bump");
    EXPECT_EQ(read[0].function, "Bump");
    EXPECT_EQ(read[0].outcome, EStepOutcome::ePassed);
}

} // namespace

// A step's start reads back with any bytes in its texts, in file order beside the records; a start cut
// short anywhere is damage, and the reader stops before it.
TEST(StepRecord, AStepStartReadsBackInOrderAndOneCutShortIsDamage) {
    CTempFolder temp;
    const std::string runLog = temp.Path().string() + "/run.log";
    CStepRecord done;
    done.id = 1;
    done.name = "done";
    done.outcome = EStepOutcome::ePassed;
    done.status = TS_PASSED;
    CStepRecord started;
    started.id = 2;
    started.actual = false;
    started.name = std::string("a\n\0name ", 8) + "12 3";
    started.function = "F 9";
    started.path = "G/\xff";
    started.pass = "i=1, pass 2";
    // Microseconds since 1970 need far more than 32 bits, so a value cut to that width would not
    // read back.
    started.startUnixMicros = 1700000000123456;
    started.outputFrom = 42;
    std::string head = "ZTRUN1 pid=1 start=0 run=00ff\n";
    // Step 1 has a start and a record, while step 2 gets only its start, as in a log whose run
    // ended during that step.
    AppendStepStartRecord(head, done);
    AppendRunLogRecord(head, done);
    std::string start;
    AppendStepStartRecord(start, started);

    struct CVisitor : CRunLogVisitor {
        // Keeps the calls of both kinds in one list, so the test can check how starts and records
        // follow each other and not only how many there are.
        std::vector<std::string> order;
        std::vector<CStepRecord> starts;
        void OnRecord(const CStepRecord& r) override { order.push_back("record " + std::to_string(r.id)); }
        void OnStepStart(const CStepRecord& r) override {
            order.push_back("start " + std::to_string(r.id));
            starts.push_back(r);
        }
        bool WantsStepStarts() const override { return true; }
    };
    // A reader that does not look at the starts steps over them to the records.
    struct CRecordsOnly : CVisitor {
        // OnStepStart is inherited and still notes its calls, so a start handed over against this
        // answer would show up in order.
        bool WantsStepStarts() const override { return false; }
    };
    platform::WriteFileReplacing(runLog, head + start);
    CVisitor whole;
    EXPECT_TRUE(CTestSuiteLog::ReadRunLog(runLog, 0, whole));
    EXPECT_EQ(whole.order, (std::vector<std::string>{"start 1", "record 1", "start 2"}));
    ASSERT_EQ(whole.starts.size(), 2u);
    // Compared field by field instead of through ExpectSameFacts, since a start holds only what is
    // known before the step runs: its place, its function, its time and where its output begins.
    const CStepRecord& read = whole.starts[1];
    EXPECT_EQ(read.id, 2u);
    EXPECT_FALSE(read.actual);
    EXPECT_EQ(read.name, started.name);
    EXPECT_EQ(read.function, started.function);
    EXPECT_EQ(read.path, started.path);
    EXPECT_EQ(read.pass, started.pass);
    EXPECT_EQ(read.startUnixMicros, started.startUnixMicros);
    EXPECT_EQ(read.outputFrom, started.outputFrom);
    EXPECT_EQ(read.runId, "00ff");

    // Now step 2 has its record too. Finding it behind the start shows that the reader passed over
    // exactly the bytes of the start.
    std::string after;
    AppendRunLogRecord(after, started);
    platform::WriteFileReplacing(runLog, head + start + after);
    CRecordsOnly skipping;
    EXPECT_TRUE(CTestSuiteLog::ReadRunLog(runLog, 0, skipping));
    EXPECT_EQ(skipping.order, (std::vector<std::string>{"record 1", "record 2"}));

    // Tries each shorter piece of the start, from one byte to all but the last. A cut of 0 is left
    // out because the head alone is a complete log, and the full size because nothing is missing
    // then.
    for (std::size_t cut = 1; cut < start.size(); ++cut) {
        SCOPED_TRACE(cut);
        platform::WriteFileReplacing(runLog, head + start.substr(0, cut));
        CVisitor partial;
        EXPECT_FALSE(CTestSuiteLog::ReadRunLog(runLog, 0, partial));
        EXPECT_EQ(partial.order, (std::vector<std::string>{"start 1", "record 1"}));
        // Not wanting the starts does not excuse a broken one: this reader must report the cut as
        // well, after delivering the record before it.
        CRecordsOnly skipped;
        EXPECT_FALSE(CTestSuiteLog::ReadRunLog(runLog, 0, skipped));
        EXPECT_EQ(skipped.order, (std::vector<std::string>{"record 1"}));
    }
}
