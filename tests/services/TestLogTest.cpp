// The log services: test-log counts, suite totals, the run log, the report and summary files, the TU log.
#include "services/TestLog.h"

#include "EndlessRun.h"
#include "TestSupport.h"
#include "platform/File.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TULog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "tests/support/ProcessState.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The process-wide state the logs use, put back after each test.
class LogTest : public ::testing::Test {
protected:
    // The pane buffer is a fixture member, so text the UI layer queues lands in m_Pane, where
    // TakePane can read it, and each test starts with an empty one.
    void SetUp() override { CUIUpdate::GetUIUpdate()->SetBuffer(&m_Pane); }
    // Runs after the test body and before the members are destroyed. The buffer must be detached
    // here, since the UI update object outlives the fixture and would otherwise keep a pointer to
    // a destroyed m_Pane.
    void TearDown() override {
        CUIUpdate::GetUIUpdate()->SetBuffer(nullptr);
        m_State.Restore();
    }

    // Everything queued for the pane since the last call.
    std::vector<COutputEntry> TakePane() {
        // GetText hands the table over to the caller, who must give it back through
        // DeleteDataTable. The entries are copied out first, so the returned vector stays valid
        // after the table is gone.
        COutputDataTable* table = m_Pane.GetText();
        std::vector<COutputEntry> entries(table->begin(), table->end());
        COutputBuffer::DeleteDataTable(table);
        return entries;
    }

    // Declared first and so destroyed last: the folder outlives the pane and the saved state.
    // Suite logs are locals of the test bodies and are gone before it too.
    CTempFolder m_Dir;
    COutputBuffer m_Pane;
    CProcessState m_State;
};

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Returns an empty holder when the text is not well-formed, because no recovery option is passed;
// callers assert on the holder before using it. NONET keeps the parser off the network, and the
// other two flags keep its complaints out of the test output. The file name is only a label for
// the document.
XmlDoc ParseXml(const std::string& text) {
    return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                  &xmlFreeDoc);
}

// xmlGetProp returns an allocated copy that the caller must free, hence the copy into a
// std::string before xmlFree. A missing attribute gives "<absent>", so a comparison can tell it
// from one that is present but empty.
std::string Attr(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "<absent>";
    xmlFree(value);
    return text;
}

// Joins the text of the node and its descendants with entities already resolved, so the result
// compares with the plain text and not with its escaped form. The allocated copy is freed here as
// in Attr.
std::string Content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Looks at direct children only and skips the text nodes that indentation produces. The order is
// document order. The pointers belong to the document, so they must not be used after its XmlDoc
// is gone. Callers take the first match with at(0), which throws if there is none and so fails the
// test instead of reading past the end.
std::vector<xmlNode*> Children(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE &&
            std::string(reinterpret_cast<const char*>(child->name)) == name)
            found.push_back(child);
    return found;
}

// Collects the records from the given byte offset on; passing a suite's RunLogStart leaves out
// earlier runs kept in the same file. The reader's own verdict goes to complete when the caller
// asks for it: false means it stopped at a tail it could not make sense of, though the records
// before that are still returned.
std::vector<CTestLogRecord> ReadRecords(const std::string& path, std::uint64_t offset = 0,
                                        bool* complete = nullptr) {
    std::vector<CTestLogRecord> records;
    const bool whole =
        CTestSuiteLog::ReadRunLog(path, offset, [&](const CTestLogRecord& r) { records.push_back(r); });
    if (complete)
        *complete = whole;
    return records;
}

// Matches ".tmp-" anywhere in the name, so it covers the temporaries of the report and the summary
// alike, whatever process id and number follow.
bool HasTemporaries(const std::string& folder) {
    for (const std::string& name : platform::ListFolder(folder))
        if (name.find(".tmp-") != std::string::npos)
            return true;
    return false;
}

// One way a test library or the engine writes to the current test log.
struct Writer {
    const char* name;
    // The CTestLog writers use the log they are given. The CTULog writers ignore it and find the
    // current log through the application's suite log pointer, so that pointer must be set before
    // write is called. The lambdas capture nothing, which is what lets them convert to a plain
    // function pointer.
    void (*write)(CTestLog& log, TEST_STATUS status, const char* text);
};

const Writer kWriters[] = {
    {"CTestLog::Write narrow", [](CTestLog& log, TEST_STATUS s, const char* t) { log.Write(s, t); }},
    {"CTestLog::Write wide",
     [](CTestLog& log, TEST_STATUS s, const char* t) {
         // Widens byte by byte, which is right only for ASCII text; the table's callers pass
         // nothing else.
         log.Write(s, std::wstring(t, t + std::strlen(t)).c_str());
     }},
    {"CTULog::DoWrite narrow",
     [](CTestLog&, TEST_STATUS s, const char* t) {
         CTULog tu;
         tu.DoWrite(s, CTULog::GetDefaultLogVerbosity(s), nullptr, t);
     }},
    {"CTULog::DoWrite wide",
     [](CTestLog&, TEST_STATUS s, const char* t) {
         CTULog tu;
         tu.DoWrite(s, CTULog::GetDefaultLogVerbosity(s), nullptr,
                    std::wstring(t, t + std::strlen(t)).c_str());
     }},
};

TEST_F(LogTest, CountsReflectEveryWriteWhoeverWrites) {
    // One write can raise several counts: TS_ABORTED | TS_FAILED is one message, one abort and one
    // failure. A bit that belongs to no count, such as 0x20000000, still has to survive in the
    // combined status. The status is the union of all the writes and the recorded value.
    struct {
        std::vector<TEST_STATUS> writes;
        TEST_STATUS recorded;
        std::uint32_t aborts, failures, warnings;
        TEST_STATUS status;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{TS_PASSED}, 0, 0, 0, 0, TS_PASSED},
        {{TS_FAILED, TS_FAILED}, 0, 0, 2, 0, TS_FAILED},
        {{TS_ABORTED | TS_FAILED}, 0, 1, 1, 0, TS_ABORTED | TS_FAILED},
        {{TS_WARNING, TS_PASSED}, 0, 0, 0, 1, TS_WARNING | TS_PASSED},
        {{0x20000000u, TS_WARNING, TS_ABORTED}, 0, 1, 0, 1, 0x20000000u | TS_WARNING | TS_ABORTED},
        // The function's own return joins the status but is not a message.
        {{}, TS_FAILED, 0, 0, 0, TS_FAILED},
        {{TS_WARNING}, TS_PASSED_ALT, 0, 0, 1, TS_WARNING | TS_PASSED_ALT},
    };
    // Runs the whole table for each writer, 4 times 8 combinations, because the expected counts
    // must not depend on which entry point or character width was used.
    for (const Writer& writer : kWriters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(writer.name) + ", " + std::to_string(c.writes.size()) +
                         " writes, status 0x" + std::to_string(c.status));
            CTestSuiteLog suite(m_Dir.Path());
            // The CTULog writers reach the log only through this pointer. It is set before the
            // first write and cleared at the end of the pass, since the suite is a local that dies
            // with it.
            CAppState::m_sTheApp->m_pSuiteLog = &suite;
            CTestLog& log = *suite.AddTestLog("t");
            for (TEST_STATUS s : c.writes)
                writer.write(log, s, "text");
            // Comes after the writes and adds status bits without adding a message, which is why
            // the newline count below is compared with the writes alone.
            log.RecordStatus(c.recorded);
            EXPECT_EQ(log.AbortCount(), c.aborts);
            EXPECT_EQ(log.FailureCount(), c.failures);
            EXPECT_EQ(log.WarningCount(), c.warnings);
            EXPECT_EQ(log.TestStatus(), c.status);
            // The text "text" has no line break of its own, so each newline found was added by the
            // log: one message, one line.
            EXPECT_EQ(std::count(log.Messages().begin(), log.Messages().end(), '\n'),
                      static_cast<std::ptrdiff_t>(c.writes.size()));
            CAppState::m_sTheApp->m_pSuiteLog = nullptr;
        }
    }
}

TEST_F(LogTest, SuiteCountsEachActualTestOnceByPrecedence) {
    CTestSuiteLog suite(m_Dir.Path());
    // The writes feed the message counts and the returned value feeds the status bits, and the
    // category is chosen from both. The order the rows pin down is abort, failure, warning, pass,
    // and last no result: a counted warning with a pass returned is a warning, and a counted abort
    // with a failure returned is an abort.
    struct {
        const char* name;
        bool actual;
        std::vector<TEST_STATUS> writes;
        TEST_STATUS returned;
    } tests[] = {
        {"pass", true, {}, TS_PASSED},
        {"pass, second bit", true, {}, TS_PASSED_ALT},
        {"warning counted", true, {TS_WARNING}, TS_PASSED},
        {"failure beats warning", true, {TS_WARNING, TS_FAILED}, TS_PASSED},
        {"counted abort beats failure bit", true, {TS_ABORTED}, TS_FAILED},
        {"failure bit beats pass", true, {}, TS_FAILED | TS_PASSED},
        {"no result", true, {}, 0},
        {"action that failed", false, {TS_FAILED}, TS_FAILED},
    };
    for (const auto& t : tests) {
        CTestLog* log = suite.AddTestLog(t.name);
        log->IsActualTest(t.actual);
        for (TEST_STATUS s : t.writes)
            log->Write(s, t.name);
        log->RecordStatus(t.returned);
        // The log joins the suite's totals when it closes, so it has to be closed before the next
        // AddTestLog replaces it as the current one.
        log->Close();
    }
    // Seven of the eight rows are actual tests, and 2 passed + 1 warned + 2 failed + 1 aborted + 1
    // without result makes 7 again, so no test is counted twice or lost. The failed action is in
    // none of these figures.
    EXPECT_EQ(suite.TestCount(), 7);
    EXPECT_EQ(suite.m_Passed, 2u);
    EXPECT_EQ(suite.m_Warnings, 1u);
    EXPECT_EQ(suite.m_Failed, 2u);
    EXPECT_EQ(suite.m_Aborted, 1u);
    EXPECT_EQ(suite.m_NoResult, 1u);
    EXPECT_FALSE(suite.SuitePassed());

    // The report agrees: no-result tests are errors there, never silent passes; the failed action is a
    // test case too, a failure for every reader, and one of the run's errors, which the suite's
    // standard error lists.
    ASSERT_TRUE(suite.CreateReportFile());
    XmlDoc doc = ParseXml(platform::ReadWholeFile(suite.ReportPath()));
    ASSERT_TRUE(doc);
    xmlNode* testsuite = Children(xmlDocGetRootElement(doc.get()), "testsuite").at(0);
    // The report's figures differ from the suite's on purpose: 8 is the seven tests plus the
    // action, 3 failures are the two failed tests plus the action, and 2 errors are the aborted
    // test plus the one without result.
    EXPECT_EQ(Attr(testsuite, "tests"), "8");
    EXPECT_EQ(Attr(testsuite, "failures"), "3");
    EXPECT_EQ(Attr(testsuite, "errors"), "2");
    EXPECT_EQ(Children(testsuite, "testcase").size(), 8u);
    // The line has the form "name: message". Both halves read the same here because the loop above
    // writes the row's name as the message text.
    EXPECT_EQ(Content(Children(testsuite, "system-err").at(0)), "action that failed: action that failed\n");
}

TEST_F(LogTest, SuitePassedOnlyWithoutFailureAbortOrUserAbort) {
    // Each step stands for one kind of event in a run. All but UserAbort create a log;
    // FailingAction and AbortingEngineEntry are not actual tests, so they check that the verdict
    // does not rest on the test counts alone.
    enum Step { PassingTest, WarningTest, FailingAction, AbortingEngineEntry, OpenFailingTest, UserAbort };
    struct {
        const char* name;
        std::vector<Step> steps;
        bool passed;
    } cases[] = {
        {"no tests", {}, true},
        {"passes and warnings", {PassingTest, WarningTest}, true},
        {"a failing action counts", {PassingTest, FailingAction}, false},
        {"an engine abort entry counts", {AbortingEngineEntry, PassingTest}, false},
        {"a failure not yet closed counts", {PassingTest, OpenFailingTest}, false},
        {"aborted by the user", {PassingTest, UserAbort}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder dir;
        CTestSuiteLog suite(dir.Path());
        for (Step step : c.steps) {
            if (step == UserAbort) {
                // A user abort is a flag on the suite and needs no log, so a run whose tests all
                // passed still ends as not passed.
                suite.SetAbortedByUser();
                continue;
            }
            CTestLog* log = suite.AddTestLog("t");
            log->IsActualTest(step == PassingTest || step == WarningTest || step == OpenFailingTest);
            if (step == PassingTest)
                log->RecordStatus(TS_PASSED);
            if (step == WarningTest)
                log->RecordStatus(TS_WARNING | TS_PASSED);
            if (step == FailingAction || step == OpenFailingTest)
                log->Write(TS_FAILED, "failed");
            if (step == AbortingEngineEntry)
                log->Write(TS_ABORTED, "Initialization failed.  Aborting test suite.");
            // The open failing test is left open deliberately. Its failure has not reached the
            // suite's totals yet, so SuitePassed must also look at the current log to give false
            // here.
            if (step != OpenFailingTest)
                log->Close();
        }
        EXPECT_EQ(suite.SuitePassed(), c.passed);
    }
}

TEST_F(LogTest, ReopenedLogSupersedesItsEarlierRecord) {
    CTestSuiteLog suite(m_Dir.Path());
    CTestLog* log = suite.AddTestLog("reopened");
    log->RecordStatus(TS_PASSED);
    log->Close();
    EXPECT_EQ(suite.m_Passed, 1u);

    // As the engine does when the user cancels after the test closed.
    log->Open();
    // The abort arrives after the pass was already counted and recorded. Closing again has to take
    // the earlier result back before adding the new one.
    log->Write(TS_ABORTED, "TEST SUITE ABORTED BY USER.\n");
    log->Close();
    // The test moves from passed to aborted and the number of tests stays 1; adding the second
    // result on top of the first would give one pass, one abort and two tests.
    EXPECT_EQ(suite.m_Passed, 0u);
    EXPECT_EQ(suite.m_Aborted, 1u);
    EXPECT_EQ(suite.TestCount(), 1);

    // The id is copied now because AddTestLog below ends the life of the old log, and log must not
    // be read after that.
    const std::uint64_t id = log->Id();
    CTestLog* next = suite.AddTestLog("next"); // and the reopened log is gone
    EXPECT_NE(next->Id(), id);
    next->RecordStatus(TS_PASSED);
    next->Close();

    const std::vector<CTestLogRecord> records = ReadRecords(suite.RunLogPath(), suite.RunLogStart());
    // Three records for two tests: the pass, the abort that replaces it under the same id, and the
    // next test. The file is only added to, so the first record stays and readers have to let the
    // later one with the same id win.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, records[1].id);
    EXPECT_EQ(records[1].aborts, 1u);

    ASSERT_TRUE(suite.CreateReportFile());
    XmlDoc doc = ParseXml(platform::ReadWholeFile(suite.ReportPath()));
    ASSERT_TRUE(doc);
    xmlNode* testsuite = Children(xmlDocGetRootElement(doc.get()), "testsuite").at(0);
    const std::vector<xmlNode*> cases = Children(testsuite, "testcase");
    ASSERT_EQ(cases.size(), 2u);
    // The superseding record keeps the place of the first one: "reopened" still comes before
    // "next". Its message attribute has lost the trailing line break that was written to the log.
    EXPECT_EQ(Attr(cases[0], "name"), "reopened");
    ASSERT_EQ(Children(cases[0], "error").size(), 1u);
    EXPECT_EQ(Attr(Children(cases[0], "error")[0], "message"), "TEST SUITE ABORTED BY USER.");
    EXPECT_TRUE(Children(cases[1], "error").empty());
    EXPECT_EQ(Attr(testsuite, "errors"), "1");
}

// The report is built from the test logs as they close; the same report read back from the run log is
// the reference: every outcome, engine entries, a reopened log, quoted bytes, and a long run.
TEST_F(LogTest, ReportBuiltAsRecordsArriveEqualsTheOneReadBackFromTheRunLog) {
    CTestSuiteLog suite(m_Dir.Path());
    suite.SetSuiteName("equal <suite> & \"co\"");
    suite.SetSuiteRevision("7");
    struct {
        const char* name;
        bool actual;
        std::vector<TEST_STATUS> writes;
        TEST_STATUS returned;
    } tests[] = {
        {"passes", true, {}, TS_PASSED},
        {"warns", true, {TS_WARNING}, TS_PASSED},
        {"init entry", false, {TS_FAILED}, TS_FAILED},
        {"fails <&>\x01\xff", true, {TS_FAILED}, TS_FAILED},
        {"aborts", true, {}, TS_ABORTED},
        {"no result", true, {}, 0},
    };
    for (int pass = 0; pass < 300; ++pass) {
        for (const auto& t : tests) {
            // The report place is a group path and a pass label. In pass 6 they are "Loop/0" and
            // "i=0", the very values of pass 0, so the same place comes back later with other
            // cases in between. Entries that are not actual tests go to "InitGroup", which breaks
            // the group in the middle of each pass.
            CTestLog* log = suite.AddTestLog(t.name);
            // Group paths that change from step to step and back, passes that repeat now and then.
            log->SetReportPlace(t.actual ? "Loop/" + std::to_string(pass % 3) : "InitGroup",
                                "i=" + std::to_string(pass % 7 == 6 ? 0 : pass));
            log->IsActualTest(t.actual);
            for (TEST_STATUS w : t.writes)
                log->Write(w, (std::string("text of ") + t.name + " \"quoted\"\r\n\t").c_str());
            log->RecordStatus(t.returned);
            log->Close();
        }
        // True for passes 0, 50, 100, 150, 200 and 250, which gives the six skipped entries in the
        // total below.
        if (pass % 50 == 0)
            suite.RecordSkipped("skipped", "Loop/0", "i=" + std::to_string(pass), "");
    }
    // The last log reopened, as a cancel does: its second record supersedes the first.
    CTestLog* last = suite.CurrentTestLog();
    // This is the "no result" test of pass 299. Reopening it changes its outcome but adds no test
    // case, so the total is unaffected.
    last->Open();
    last->Write(TS_ABORTED, "TEST SUITE ABORTED BY USER.\n");
    last->Close();

    ASSERT_TRUE(suite.CreateReportFile());
    // Both ways of building the report write to the same paths, so the first pair of files must be
    // read into memory before the second call replaces them.
    const std::string streamed = platform::ReadWholeFile(suite.ReportPath());
    const std::string streamedPage = platform::ReadWholeFile(suite.HtmlReportPath());
    ASSERT_TRUE(suite.CreateReportFileFromRunLog());
    const std::string readBack = platform::ReadWholeFile(suite.ReportPath());
    EXPECT_EQ(streamed, readBack);
    EXPECT_EQ(streamedPage, platform::ReadWholeFile(suite.HtmlReportPath()));
    XmlDoc doc = ParseXml(streamed);
    ASSERT_TRUE(doc);
    xmlNode* testsuite = Children(xmlDocGetRootElement(doc.get()), "testsuite").at(0);
    // 300 passes of five tests and the failed entry, and six skips.
    EXPECT_EQ(Attr(testsuite, "tests"), "1806");
    // 300 passes times 6 entries is 1800, and the 6 skips make 1806. The attribute and the number
    // of elements are checked separately, since the attribute is a stored figure that could drift
    // from the cases actually written.
    EXPECT_EQ(Children(testsuite, "testcase").size(), 1806u);
    EXPECT_FALSE(HasTemporaries(m_Dir.Path()));

    // A suite name set after the first cases makes their class names wrong: read back instead.
    suite.SetSuiteName("renamed");
    // One more case is added after the rename, so the report holds cases closed under both names.
    // Comparing it with the one read back from the run log shows that the earlier cases took the
    // new name as well.
    suite.AddTestLog("after the rename")->RecordStatus(TS_PASSED);
    suite.CurrentTestLog()->Close();
    ASSERT_TRUE(suite.CreateReportFile());
    const std::string renamed = platform::ReadWholeFile(suite.ReportPath());
    ASSERT_TRUE(suite.CreateReportFileFromRunLog());
    EXPECT_EQ(renamed, platform::ReadWholeFile(suite.ReportPath()));
    EXPECT_EQ(renamed.find("classname=\"equal"), std::string::npos);
}

TEST_F(LogTest, ReportIsWellFormedWhateverBytesItQuotes) {
    const std::string fffd = "\xEF\xBF\xBD";
    // raw is what a test passes in, and parsed is what an XML reader gets back after resolving
    // entities. Each raw string is used as a test name and as message text, so it passes through
    // both attribute and element escaping.
    struct {
        const char* label;
        std::string raw;
        std::string parsed;
    } cases[] = {
        {"markup", "a<b>&\"'c]]>", "a<b>&\"'c]]>"},
        // Dialog-style line breaks become plain ones: readers show a carriage return as a stray mark.
        {"tab and line breaks", "tab\there\nnew\rline\r\n", "tab\there\nnew\nline\n"},
        // Shown as the terminal shows them: a byte's escape, never the character or U+FFFD.
        {"forbidden controls", "ctl\x01\x1b\x0b", "ctl\\x01\\x1b\\x0b"},
        {"delete is shown", "del\x7f", "del\\x7f"},
        {"stray bytes", "bad\xff\xfe", "bad\\xff\\xfe"},
        {"overlong", "over\xc0\xaf", "over\\xc0\\xaf"},
        {"surrogate", "sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
        {"cut sequence", "cut\xe2\x82", "cut\\xe2\\x82"},
        {"cut before more text", "cut\xe2\x82x", "cut\\xe2\\x82x"},
        {"noncharacter U+FFFE", "non\xef\xbf\xbe", "non" + fffd},
        {"valid text", "ok \xc3\xa9 \xf0\x9f\x98\x80", "ok \xc3\xa9 \xf0\x9f\x98\x80"},
    };
    CTestSuiteLog suite(m_Dir.Path());
    // The suite name, the revision and the report name part also carry bytes that need escaping,
    // because they end up in attributes of their own. The report name part shows up in the
    // testsuite name but not in the class names.
    suite.SetSuiteName("suite <&> \x01");
    suite.SetSuiteRevision("rev \"1\"\xff");
    CAppState::AppendReportNamePart(" - Failed\x02");
    for (const auto& c : cases) {
        CTestLog* log = suite.AddTestLog(c.raw.c_str());
        // The failure is written first and a passing message second, so the case is a failure, its
        // message attribute comes from the first text, and both texts must appear in the output
        // element.
        log->Write(TS_FAILED, c.raw.c_str());
        log->Write(TS_PASSED, ("second " + c.raw).c_str());
        log->Close();
    }

    ASSERT_TRUE(suite.CreateReportFile());
    const std::string text = platform::ReadWholeFile(suite.ReportPath());
    XmlDoc doc = ParseXml(text);
    ASSERT_TRUE(doc) << text;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    xmlNode* testsuite = Children(root, "testsuite").at(0);
    EXPECT_EQ(Attr(testsuite, "name"), "suite <&> \\x01 - Failed\\x02");
    EXPECT_EQ(Attr(testsuite, "tests"), std::to_string(std::size(cases)));
    EXPECT_EQ(Attr(testsuite, "failures"), std::to_string(std::size(cases)));
    // The property is looked up by name, so the check does not depend on the order of the
    // properties.
    std::string revision;
    for (xmlNode* property : Children(Children(testsuite, "properties").at(0), "property"))
        if (Attr(property, "name") == "revision")
            revision = Attr(property, "value");
    EXPECT_EQ(revision, "rev \"1\"\\xff");
    // Checked on the raw text because the parsed document cannot show it: an XML parser turns a
    // literal carriage return into a line feed by itself. The next check covers the same character
    // written as a reference.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("&#13;"), std::string::npos);

    const std::vector<xmlNode*> testcases = Children(testsuite, "testcase");
    ASSERT_EQ(testcases.size(), std::size(cases));
    for (std::size_t i = 0; i < testcases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        // An XML parser turns a literal tab or line break in an attribute into a space. Getting
        // them back unchanged therefore shows that they were written as character references.
        EXPECT_EQ(Attr(testcases[i], "name"), cases[i].parsed);
        EXPECT_EQ(Attr(testcases[i], "classname"), "suite <&> \\x01");
        // The failure message is the whole text without its trailing line breaks, and inner ones
        // stay: "tab\there\nnew\nline\n" becomes "tab\there\nnew\nline".
        std::string firstError = cases[i].parsed;
        while (!firstError.empty() && (firstError.back() == '\n' || firstError.back() == '\r'))
            firstError.pop_back();
        ASSERT_EQ(Children(testcases[i], "failure").size(), 1u);
        EXPECT_EQ(Attr(Children(testcases[i], "failure")[0], "message"), firstError);
        const std::string out = Content(Children(testcases[i], "system-out").at(0));
        EXPECT_NE(out.find("FAILURE: " + cases[i].parsed), std::string::npos) << out;
        EXPECT_NE(out.find("second " + cases[i].parsed), std::string::npos) << out;
    }
}

TEST_F(LogTest, ReportAndSummaryAreCompleteOrAbsent) {
    CTestSuiteLog suite(m_Dir.Path());
    suite.SetSuiteName("atomic");
    suite.AddTestLog("t")->RecordStatus(TS_PASSED);
    suite.CurrentTestLog()->Close();

    // An older report is replaced as a whole.
    std::ofstream(suite.ReportPath()) << "stale";
    ASSERT_TRUE(suite.CreateReportFile());
    ASSERT_TRUE(suite.CreateSummaryFile());
    EXPECT_TRUE(ParseXml(platform::ReadWholeFile(suite.ReportPath())));
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the file.
    EXPECT_EQ(platform::ReadWholeFile(suite.SummaryPath()).rfind("Suite: atomic\n", 0), 0u);
    EXPECT_FALSE(HasTemporaries(m_Dir.Path()));

    // A final name that cannot be replaced: the call fails naming the file, and neither a partial file
    // nor a temporary is left.
    struct {
        const char* name;
        // A pointer to member lets the same steps run for the report and the summary, each with a
        // folder of its own.
        bool (CTestSuiteLog::*create)();
    } files[] = {{"report.xml", &CTestSuiteLog::CreateReportFile},
                 {"summary.txt", &CTestSuiteLog::CreateSummaryFile}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        CTempFolder dir;
        CTestSuiteLog other(dir.Path());
        other.AddTestLog("t")->Write(TS_FAILED, "failed");
        // A directory under the final name makes the last step fail, since a file cannot be
        // renamed over a directory. The content has been produced by then, so this exercises the
        // cleanup after a late failure.
        std::filesystem::create_directory(dir / f.name);
        try {
            (other.*f.create)();
            ADD_FAILURE() << "no failure reported";
        } catch (const std::ios_base::failure& e) {
            EXPECT_NE(std::string(e.what()).find(dir / f.name), std::string::npos) << e.what();
        }
        // The obstacle must survive the attempt; replacing or removing it would destroy something
        // the writer does not own.
        EXPECT_TRUE(std::filesystem::is_directory(dir / f.name));
        EXPECT_FALSE(HasTemporaries(dir.Path()));
    }
}

TEST_F(LogTest, AReportWriterKilledBeforeItsFileIsInPlaceLeavesNothingBehind) {
    // A fresh folder (each run has one of its own) and one holding an older report.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "replacing an older report" : "first report");
        CTempFolder dir;
        if (older)
            std::ofstream(dir / "report.xml") << "older";
        CChildProcess child({"killed-write", dir / "report.xml"});
        // Death by SIGKILL is asserted first. A child that ended in any other way would prove
        // nothing about the files it left, as ordinary cleanup could have run.
        ASSERT_TRUE(CChildProcess::KilledBy(child.Wait(), SIGKILL));
        const std::vector<std::string> left = platform::ListFolder(dir.Path());
        // Compares the complete folder listing, so a leftover of any name fails the test, not just
        // one that looks like a temporary.
        EXPECT_EQ(left, older ? std::vector<std::string>{"report.xml"} : std::vector<std::string>{});
        if (older) {
            EXPECT_EQ(platform::ReadWholeFile(dir / "report.xml"), "older");
        }
    }
}

TEST_F(LogTest, AttemptDeleteTempFilesRemovesOnlyAbandonedTemporaries) {
    CTestSuiteLog suite(m_Dir.Path());
    const std::string own = "summary.txt.tmp-" + std::to_string(platform::CurrentProcessId()) + "-7";
    const std::string dead = "report.xml.tmp-2147483647-1"; // beyond any process id
    const std::string live = "report.xml.tmp-1-1";          // process 1 always runs
    // "notes.tmp-1" has only one number after the marker, so it does not fit the pattern and must
    // be left alone although process 1 is running or not.
    for (const std::string& name : {own, dead, live, std::string("report.xml"), std::string("notes.tmp-1")})
        std::ofstream(m_Dir / name) << "x";
    suite.AttemptDeleteTempFiles();
    EXPECT_FALSE(std::filesystem::exists(m_Dir / own));
    EXPECT_FALSE(std::filesystem::exists(m_Dir / dead));
    EXPECT_TRUE(std::filesystem::exists(m_Dir / live));
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "report.xml"));
    EXPECT_TRUE(std::filesystem::exists(m_Dir / "notes.tmp-1"));
    EXPECT_TRUE(std::filesystem::exists(suite.RunLogPath()));
}

TEST_F(LogTest, SummaryGivesTheCountsOnePerLine) {
    CTestSuiteLog suite(m_Dir.Path());
    suite.SetSuiteName("name\nResult: Passed"); // cannot forge a line
    suite.SetSuiteRevision("7");
    suite.SetSuiteRevisionDate("2024-01-02");
    // Two passes and one each of warning, failure, abort and no result: six tests, matching the
    // counts in the expected text below.
    const TEST_STATUS results[] = {TS_PASSED, TS_PASSED, TS_WARNING, TS_FAILED, TS_ABORTED, 0};
    for (TEST_STATUS s : results) {
        suite.AddTestLog("t")->RecordStatus(s);
        suite.CurrentTestLog()->Close();
    }
    CAppState::AppendReportNamePart(" - Failed");
    ASSERT_TRUE(suite.CreateSummaryFile());
    // Compares the whole file, so the order and wording of the lines are fixed too. The line break
    // in the suite name has become U+FFFD, which keeps the name on one line, and the appended part
    // appears in the report name only. A value that was not set, like the test library, leaves its
    // line in place with nothing after the colon.
    EXPECT_EQ(platform::ReadWholeFile(suite.SummaryPath()),
              "Suite: name\xEF\xBF\xBDResult: Passed\n"
              "Report name: name\xEF\xBF\xBDResult: Passed - Failed\n"
              "Revision: 7\n"
              "Revision date: 2024-01-02\n"
              "Test library: \n"
              "Tests run: 6\n"
              "Passed: 2\n"
              "Passed with warnings: 1\n"
              "Failed: 1\n"
              "Aborted: 1\n"
              "Without result: 1\n"
              "Skipped (condition false): 0\n"
              "Aborted by user: no\n"
              "Result: Failed\n");
}

TEST_F(LogTest, RunLogKeepsEveryClosedTestOfAKilledProcess) {
    constexpr int kTests = 25;
    // The child closes the given number of tests in this folder and is then killed, so no
    // destructor or normal exit gets a chance to write anything out.
    CChildProcess child({"killed-run", m_Dir.Path(), std::to_string(kTests)});
    ASSERT_TRUE(CChildProcess::KilledBy(child.Wait(), SIGKILL));

    const std::string runLog = m_Dir / "run.log";
    bool complete = false;
    std::vector<CTestLogRecord> records = ReadRecords(runLog, 0, &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kTests)); // the unclosed log never reached the file
    for (int i = 1; i <= kTests; ++i) {
        const CTestLogRecord& r = records[i - 1];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, "test " + std::to_string(i));
        EXPECT_EQ(r.id, static_cast<std::uint64_t>(i));
        // Odd tests fail and even ones pass. Test 1 therefore reads "FAILURE: message
        // <1>\n\x01\xff\n" and test 2 "message <2>\n\x01\xff\n": the run log keeps the raw bytes,
        // and escaping is left to the report.
        EXPECT_EQ(r.failures, i % 2 ? 1u : 0u);
        EXPECT_EQ(r.status, i % 2 ? TS_FAILED : TS_PASSED);
        EXPECT_EQ(r.messages,
                  std::string(i % 2 ? "FAILURE: " : "") + "message <" + std::to_string(i) + ">\n\x01\xff\n");
    }

    // The run log grows ahead of its records, zero-filled; a record the writer was copying when it died
    // lacks its first byte, which is stored last. Either way the reader ends cleanly after the last
    // whole record.
    const std::string whole = platform::ReadWholeFile(runLog);
    // The records written here contain no zero byte, so the first one marks the end of the data
    // and the start of the preallocated tail.
    const std::size_t dataEnd = whole.find('\0');
    ASSERT_NE(dataEnd, std::string::npos) << "no zero tail after the records";
    const std::string lastHeader = "ZTLOG2 id=" + std::to_string(kTests);
    // Searches backwards from the end of the data, so the piece cut out below is the final record
    // from its header to its last byte.
    const std::size_t lastStart = whole.rfind(lastHeader, dataEnd);
    const std::string lastRecord = whole.substr(lastStart, dataEnd - lastStart);
    {
        // Opening for both reading and writing keeps the existing content; output mode alone would
        // truncate the file.
        std::fstream file(runLog, std::ios::in | std::ios::out | std::ios::binary);
        // Puts a copy of the last record after the data but leaves out its first byte, so the byte
        // at dataEnd stays zero. That is the state of a record whose copy was complete except for
        // the final store, and the reader must not count it as a 26th.
        file.seekp(static_cast<std::streamoff>(dataEnd + 1));
        file.write(lastRecord.data() + 1, static_cast<std::streamsize>(lastRecord.size() - 1));
    }
    records = ReadRecords(runLog, 0, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kTests));

    // A later run in the same folder continues after the last whole record and reports only its own.
    {
        // The scope matters: the suite must be destroyed before the file is read again below,
        // because closing it is what cuts off the zero tail.
        CTestSuiteLog next(m_Dir.Path());
        EXPECT_GT(next.RunLogStart(), dataEnd);
        next.AddTestLog("only")->RecordStatus(TS_PASSED);
        next.CurrentTestLog()->Close();
        ASSERT_TRUE(next.CreateReportFile());
        XmlDoc doc = ParseXml(platform::ReadWholeFile(next.ReportPath()));
        ASSERT_TRUE(doc);
        xmlNode* testsuite = Children(xmlDocGetRootElement(doc.get()), "testsuite").at(0);
        EXPECT_EQ(Attr(testsuite, "tests"), "1");
        EXPECT_EQ(Attr(Children(testsuite, "testcase").at(0), "name"), "only");
    }
    records = ReadRecords(runLog, 0, &complete);
    EXPECT_TRUE(complete);
    // The 25 old records plus the new one. The unpublished copy placed after the data above must
    // not turn up as a record either.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kTests) + 1);
    EXPECT_EQ(records.back().name, "only");
    EXPECT_EQ(platform::ReadWholeFile(runLog).find('\0'), std::string::npos) << "a closed log keeps no tail";

    // A tail the reader cannot place (half a record from a plain write): the records before it stay
    // readable, the reader says the tail is damaged, and a later run writes after it, never over it.
    const std::string cut = lastRecord.substr(0, lastRecord.size() / 2);
    platform::CAppendFile(runLog).Append(cut);
    const std::string damaged = platform::ReadWholeFile(runLog);
    records = ReadRecords(runLog, 0, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kTests) + 1);
    {
        // Merely opening and closing a suite log here must not touch the damaged bytes, although
        // closing trims the file. The comparison after the scope checks the old content byte for
        // byte.
        CTestSuiteLog later(m_Dir.Path());
        EXPECT_GT(later.RunLogStart(), damaged.size());
    }
    EXPECT_EQ(platform::ReadWholeFile(runLog).substr(0, damaged.size()), damaged);
}

// Killed at any moment, the run log holds exactly the tests closed before, each whole: nothing torn,
// nothing left out before the last one, whatever the record sizes and wherever the file was growing.
TEST_F(LogTest, RunLogKilledAtAnyMomentHoldsWholeRecordsOnly) {
    // The fixed seed gives the same sequence of delays on each run of the test. The moment of the
    // kill still varies with scheduling.
    std::mt19937 random(20261224);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = m_Dir / ("run" + std::to_string(round));
        std::filesystem::create_directories(folder);
        CChildProcess child({"endless-run", folder});
        // The marker file is awaited so that the kill comes after the first test was closed;
        // without it a slow start could leave no record at all to check.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(folder + "/started"); }));
        // Up to just under 60 ms, so the twelve rounds hit the writer at different record sizes
        // and file lengths.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
        child.Kill();
        ASSERT_TRUE(CChildProcess::KilledBy(child.Wait(), SIGKILL));

        // The id the next record must have. It goes up by one per record, so a gap, a repeat or a
        // swap shows as a mismatch, and after the last record it is one more than the number read.
        std::uint64_t expected = 1;
        EXPECT_TRUE(CTestSuiteLog::ReadRunLog(folder + "/run.log", 0, [&](const CTestLogRecord& r) {
            // EndlessMessages rebuilds the text from the id alone, so the content can be compared
            // in full without any word from the killed child. The log adds the final line break.
            if (r.id != expected || r.name != "test " + std::to_string(expected) ||
                r.messages != EndlessMessages(expected) + "\n" || r.status != TS_PASSED)
                ADD_FAILURE() << "record " << expected << " is not the test closed as " << expected;
            ++expected;
        })) << "the reader met a damaged record";
        EXPECT_GE(expected, 2u) << "the first test was closed before the kill";
    }
}

TEST_F(LogTest, SuiteLogNamesTheFolderItCannotCreate) {
    // A regular file stands where a parent folder is needed. That makes the creation fail whatever
    // rights the test runs with, which a permission change would not do for root.
    std::ofstream(m_Dir / "file") << "x";
    const std::string folder = m_Dir / "file/logs";
    try {
        CTestSuiteLog suite(folder);
        ADD_FAILURE() << "no failure reported";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find(m_Dir / "file"), std::string::npos) << e.what();
    }
}

TEST(SanitizeFileName, KeepsEveryNameInsideItsFolder) {
    struct {
        // A std::string and not a plain pointer, because one case holds a zero byte; its length of
        // 11 is given explicitly so that the text does not end at that byte.
        std::string name;
        std::string expected;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {std::string("nul\0tab\tnl\n", 11), "nul_tab_nl_"},
        {"\x7f", "_"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string(300, 'a'), std::string(255, 'a')},
        // Cut before the two-byte character that would straddle the limit.
        {std::string(254, 'a') + "\xc3\xa9", std::string(254, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SanitizeFileName works in place, so it gets a copy and the table entry stays intact for
        // the trace.
        std::string name = c.name;
        SanitizeFileName(name);
        // The limit is 255 bytes, not characters: 254 letters and a two-byte character make 256,
        // and cutting at 255 would leave half a character, so 254 bytes remain. "." and ".." are
        // replaced since they name folders, while "..." is an ordinary name.
        EXPECT_EQ(name, c.expected);
    }
}

TEST_F(LogTest, TULogQueuesErrorsInBoldRedAndHidesWhatVerbosityExcludes) {
    CTestSuiteLog suite(m_Dir.Path());
    CAppState::m_sTheApp->m_pSuiteLog = &suite;
    CAppState::m_sTheApp->m_LogVerbosity = eZTLogNormal;
    CTestLog* log = suite.AddTestLog("t");
    CFormatInfo own;
    own.setColor(0x00FF00);

    CTULog tu;
    // Detail lies beyond the normal setting, so this message goes to the test log but not to the
    // pane: four messages in the log, three entries in the pane.
    tu.DoWrite(TS_PASSED, CTULog::GetDefaultLogVerbosity(TS_PASSED), nullptr, "detail");
    tu.DoWrite(TS_WARNING, CTULog::GetDefaultLogVerbosity(TS_WARNING), nullptr, "warned");
    // Passed with detail verbosity on purpose: a failure is shown even when the level given with
    // it would hide it. It already ends in a line break, and no second one is added.
    tu.DoWrite(TS_FAILED, eZTLogDetail, nullptr, L"failed\n");
    // A format supplied by the caller wins over the default one for errors, so this entry comes
    // out in the caller's colour.
    tu.DoWrite(TS_ABORTED, eZTLogAlways, &own, "aborted");

    EXPECT_EQ(log->Messages(), "detail\nWARNING: warned\nFAILURE: failed\nABORT: aborted\n");
    const std::vector<COutputEntry> pane = TakePane();
    ASSERT_EQ(pane.size(), 3u);
    EXPECT_EQ(pane[0].text, L"warned\n");
    EXPECT_FALSE(pane[0].format.IsSet());
    EXPECT_EQ(pane[1].text, L"failed\n");
    EXPECT_TRUE(pane[1].format.m_Format.dwEffects & CFE_BOLD);
    EXPECT_EQ(pane[1].format.m_Format.wWeight, 700);
    // The colour value holds red in its lowest byte, so 0x0000FF is red and the caller's 0x00FF00
    // is green.
    EXPECT_EQ(pane[1].format.m_Format.crTextColor, 0x0000FFu);
    EXPECT_EQ(pane[2].format.m_Format.crTextColor, 0x00FF00u);

    // Without a suite log the message still reaches the pane.
    CAppState::m_sTheApp->m_pSuiteLog = nullptr;
    tu.DoWrite(TS_FAILED, eZTLogAlways, nullptr, "no log");
    // The earlier TakePane emptied the queue, so the single entry is the message just written.
    EXPECT_EQ(TakePane().size(), 1u);
}

TEST_F(LogTest, TULogVerbosityAndSummary) {
    // The most serious bit decides: a warning together with a pass is still a warning, and a
    // warning together with a failure is shown always. A status of zero is treated like a pass.
    struct {
        TEST_STATUS status;
        eZTLogVerbosity verbosity;
    } cases[] = {
        {0, eZTLogDetail},
        {TS_PASSED, eZTLogDetail},
        {TS_WARNING, eZTLogNormal},
        {TS_WARNING | TS_PASSED, eZTLogNormal},
        {TS_FAILED, eZTLogAlways},
        {TS_ABORTED, eZTLogAlways},
        {TS_WARNING | TS_FAILED, eZTLogAlways},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(CTULog::GetDefaultLogVerbosity(c.status), c.verbosity);
    }

    CTestSuiteLog suite(m_Dir.Path());
    CAppState::m_sTheApp->m_pSuiteLog = &suite;
    for (TEST_STATUS s : {TS_PASSED, TS_FAILED}) {
        suite.AddTestLog("t")->RecordStatus(s);
        suite.CurrentTestLog()->Close();
    }
    // The summary is written to the current log, so an engine entry is opened to receive it. It is
    // not an actual test and therefore does not appear in the "2 tests run" it reports.
    CTestLog* entry = suite.AddTestLog("Unexpected Failure in Test Suite Exit");
    entry->IsActualTest(false);
    CTULog tu;
    tu.DumpSummaryCounts();
    EXPECT_EQ(entry->Messages(), "Summary: 2 tests run, 1 passed, 0 with warnings, 1 failed, 0 aborted\n");
    // The summary mentions a failed test, yet writing it must leave the entry's own status empty,
    // or the act of reporting would count as a result.
    EXPECT_EQ(entry->TestStatus(), 0u);
    EXPECT_EQ(tu.StatusAdjustment(TS_FAILED), 0u);
}

} // namespace

// A test's start is its time of day, counted on the steady clock from the run's start: each one lies
// between the system clock's readings around the moment it began, whether the log is new, restarted
// for the next test, or given a fresh header.
TEST_F(LogTest, EachStartIsTheTimeOfDayTheTestBegan) {
    const auto unixMicros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    CTestSuiteLog suite(m_Dir.Path());
    // For each test, the system clock just before and just after the moment its start is taken;
    // the recorded start has to fall between the two.
    std::vector<std::pair<std::int64_t, std::int64_t>> around;
    for (int i = 0; i < 3; ++i) {
        // Keeps the starts at least 20 ms apart, far more than the 1 ms allowance below, so a
        // start carried over from the previous test would fall outside its range.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::int64_t before = unixMicros();
        CTestLog* log = suite.AddTestLog(("step" + std::to_string(i)).c_str());
        std::int64_t after = unixMicros();
        // The third test gets a new header 20 ms after it was added. The range moves to that call,
        // so a start still dating from AddTestLog would be too early to pass.
        if (i == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            before = unixMicros();
            log->GenerateTempHeader();
            after = unixMicros();
        }
        around.emplace_back(before, after);
        log->RecordStatus(TS_PASSED);
        log->Close();
    }
    const std::vector<CTestLogRecord> records = ReadRecords(suite.RunLogPath(), suite.RunLogStart());
    // The tests close one after another, so record i belongs to range i. The count is asserted
    // first because the loop indexes around by record number.
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A millisecond either way for the rounding of the two clocks' difference.
        EXPECT_GE(records[i].startUnixMicros, around[i].first - 1000) << records[i].name;
        EXPECT_LE(records[i].startUnixMicros, around[i].second + 1000) << records[i].name;
    }
}
