// Whole suites from files: loaded, parsed and run against the bench library, with the calls it saw,
// the variables it left, the node counts, the dialogs, and the report and summary files checked; each
// with the calls in this process and in a worker process, which must not tell them apart.
#include "DocumentTestSupport.h"

#include "calls/DLLWrapper.h"
#include "services/TestSuiteLog.h"

#include <cstdlib>

#include <sstream>

using namespace document_test;

namespace {

std::string DataFile(const std::string& name) {
    return std::string(ZTSUITE_TEST_DATA_DIR) + "/" + name;
}

// Counts matches that do not overlap, because the search resumes after the whole match: "aa" is
// found twice in "aaaa". The part must not be empty, since an empty one matches without moving on
// and the loop would not end.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace

// The parameter: the calls run in a worker process.
class EndToEndTest : public DocumentTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base fixture comes first, since the lines below use its m_Temp and m_Engine.
    void SetUp() override {
        DocumentTest::SetUp();
        // The path goes into the environment before the bench library is opened and before a run
        // starts, so the library finds the same file whether its calls run here or in a worker
        // process.
        m_Record = m_Temp / "calls.txt";
        ::setenv("ZT_BENCH_RECORD", m_Record.c_str(), 1);
        CCallIsolation isolation;
        isolation.inWorker = GetParam();
        m_Engine->SetIsolation(isolation);
        const std::string path = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_document_bench.so";
        m_Bench = std::make_unique<CDLLWrapper>(Wide(path).c_str(), false);
        // A missing library has to stop the set-up here, because the next line calls through a
        // pointer looked up in it.
        ASSERT_TRUE(m_Bench->IsValid()) << "the bench library is missing";
        // This process opens the library for its own use even when the suite's calls go to a
        // worker. The looked-up address has no type, so the cast must match BenchReset's real
        // signature.
        reinterpret_cast<void (*)()>(m_Bench->GetFunction(L"BenchReset"))();
    }
    // The application's pointer is cleared before the log it refers to is destroyed, so nothing is
    // left pointing at a dead log. The base fixture is torn down last, mirroring the set-up.
    void TearDown() override {
        CAppState::m_sTheApp->m_pSuiteLog = nullptr;
        m_Log.reset();
        m_Bench.reset();
        ::unsetenv("ZT_BENCH_RECORD");
        DocumentTest::TearDown();
    }

    // Loads and parses a suite of the test data for the product, then runs it with a fresh suite log.
    void LoadAndRun(const std::string& file, const wchar_t* product = L"", ERunType runType = eNormalRun) {
        // A failed ASSERT leaves only this helper, not the test that called it. The test's later
        // checks still run and may report failures that merely follow from this one.
        ASSERT_TRUE(LoadFile(DataFile(file), product)) << Narrow(m_Doc->LastError());
        ASSERT_EQ(ParseError(), "");
        Run(runType);
    }
    void Run(ERunType runType = eNormalRun) {
        // The pointer is dropped first because the assignment below destroys the log of the
        // previous run, and set again only once the new log exists.
        CAppState::m_sTheApp->m_pSuiteLog = nullptr;
        // The counter is raised before use, so runs of one test write to logs1, logs2 and so on,
        // and a later run does not mix its files with an earlier one's.
        m_Log = std::make_unique<CTestSuiteLog>(m_Temp / ("logs" + std::to_string(++m_Runs)));
        CAppState::m_sTheApp->m_pSuiteLog = m_Log.get();
        m_Engine->CallTree(runType, m_Log.get());
    }

    // What the library recorded, wherever it ran.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(m_Record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Summary and Report dereference the current log, so Run must have been called before either
    // of them, and they describe the latest run only.
    std::string Summary() const { return ReadText(m_Log->SummaryPath()); }
    std::string Report() const { return ReadText(m_Log->ReportPath()); }
    std::wstring PaneText() {
        m_Output->Update();
        return m_Pane->GetText();
    }
    // The texts of the dialogs shown, in order.
    std::vector<std::string> DialogTexts() const {
        std::vector<std::string> texts;
        for (const CDialogRequest& request : m_Dialogs)
            texts.push_back(Narrow(request.text));
        return texts;
    }
    // The node of the item reached from the root by child indexes.
    CNodeInfo* NodeAt(std::initializer_list<std::size_t> path) const {
        // Each index picks a child one level further down: {} is the root itself, {0, 2} the third
        // child of the root's first child. An index past the end throws from at() instead of
        // giving a wrong node.
        HTREEITEM item = Root();
        for (std::size_t index : path)
            item = Children(item).at(index);
        return Node(item);
    }

    std::string m_Record;
    std::unique_ptr<CDLLWrapper> m_Bench;
    std::unique_ptr<CTestSuiteLog> m_Log;
    int m_Runs = 0;
};

TEST_P(EndToEndTest, PowerCycleSuiteRunsItsLoopAndReportsTheFailingCycle) {
    EXPECT_FALSE(LoadFile(DataFile("power_cycle.xml"), L"Bench C")) << "not a suite for that bench";
    LoadAndRun("power_cycle.xml", L" bench b ");

    // The supply drops by 200 mV a cycle, 3300, 3100, 2900, so only the third reading falls below
    // the limit of 3000. The failure does not cut the cycle short: PowerOff and Disconnect still
    // follow.
    const std::vector<std::string> expected = {
        "Connect(7)", "PowerOn(1)", "ReadVoltage->3300", "CheckRange(3300,3000,3600)",
        "PowerOff",   "PowerOn(2)", "ReadVoltage->3100", "CheckRange(3100,3000,3600)",
        "PowerOff",   "PowerOn(3)", "ReadVoltage->2900", "CheckRange(2900,3000,3600)",
        "PowerOff",   "Disconnect",
    };
    EXPECT_EQ(Calls(), expected);
    // One step past the last reading: 2900 - 200 = 2700, while millivolts keeps what was last
    // read.
    EXPECT_EQ(CVariableList::GetVariable(L"supply").GetRawValue(), 2700u);
    EXPECT_EQ(CVariableList::GetVariable(L"millivolts").GetRawValue(), 2900u);

    // Only the pass/fail test counts on its ancestors; the actions count on their own nodes.
    const CNodeInfo* root = NodeAt({});
    const CNodeInfo* check = NodeAt({0, 2});
    // Three runs, 2 passed and 1 failed, although the loop made twelve calls in its three passes:
    // the actions add nothing here.
    EXPECT_EQ(root->RunCount(), 3u);
    EXPECT_EQ(root->PassCount(), 2u);
    EXPECT_EQ(root->FailCount(), 1u);
    EXPECT_EQ(check->FailCount(), 1u);
    EXPECT_EQ(NodeAt({0, 0})->RunCount(), 3u);
    EXPECT_EQ(NodeAt({0})->RunCount(), 3u);

    // The newline at the end of each expected line is part of the match, so that "Tests run: 3"
    // cannot be satisfied by a count of 30.
    const std::string summary = Summary();
    for (const char* line : {"Revision: 3.1\n", "Revision date: 2026-01-15\n", "Tests run: 3\n",
                             "Passed: 2\n", "Failed: 1\n", "Result: Failed\n"})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    const std::string report = Report();
    // Each pass of the loop is a test of its own name, under the suite's name and the group.
    for (int cycle = 1; cycle <= 3; ++cycle)
        EXPECT_EQ(Occurrences(report, "<testcase name=\"Supply in range [cycle=" + std::to_string(cycle) +
                                          "]\" classname=\"Power cycle/Power cycles\""),
                  1u)
            << report;
    EXPECT_NE(report.find("message=\"2900 mV is outside 3000..3600 mV"), std::string::npos) << report;
    EXPECT_EQ(report.find("PowerOn"), std::string::npos) << "actions are no test cases";

    const std::vector<std::string> dialogs = {"Power cycling finished.", "Test suite Failed!"};
    EXPECT_EQ(DialogTexts(), dialogs);
}

TEST_P(EndToEndTest, MissingBenchLibraryIsReportedWithTheSuitesOwnHint) {
    // The same suite pointing at a library that is not there.
    std::string text = ReadText(DataFile("power_cycle.xml"));
    // The name must occur in the file: if it did not, find would return npos and replace would
    // throw. Only the first occurrence is changed.
    text.replace(text.find("libzt_document_bench.so"), std::string("libzt_document_bench.so").size(),
                 "libzt_absent.so");
    ASSERT_TRUE(LoadFile(WriteFile(text), L"Bench A"));
    ASSERT_EQ(ParseError(), "");
    try {
        Run();
        ADD_FAILURE() << "the run did not fail";
    } catch (const CTestSuiteException& error) {
        const std::string message = error.what();
        // Searching backwards from position 0 can match only at the start, so this tests a prefix;
        // the substr below tests the suite's hint as the suffix.
        EXPECT_EQ(message.rfind("Unable to open test suite library: libzt_absent.so.", 0), 0u) << message;
        const std::string hint = "\r\nBuild the bench library first.";
        EXPECT_EQ(message.substr(message.size() - hint.size()), hint) << message;
    }
    EXPECT_TRUE(Calls().empty());
}

TEST_P(EndToEndTest, SweepSuiteNestsLoopsStepsByExpressionAndWaitsForItsCondition) {
    LoadAndRun("sweep.xml");

    // Three bands of four steps give 12 Measure calls, with the calibration once, after the steps
    // of band 1. TryLock repeats until its third attempt.
    std::vector<std::string> expected;
    for (int band = 0; band <= 2; ++band) {
        for (int step : {1, 2, 4, 8})
            expected.push_back("Measure(" + std::to_string(band) + "," + std::to_string(step) + ")");
        if (band == 1)
            expected.push_back("Calibrate(1)");
    }
    for (const char* call : {"TryLock->1", "TryLock->2", "TryLock->3", "CountSamples", "Report(45)"})
        expected.push_back(call);
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(CVariableList::GetVariable(L"attempts").GetRawValue(), 3u);
    // All eight bytes differ, so a value cut to 32 bits or with its halves exchanged on the way
    // back from the call would not compare equal.
    EXPECT_EQ(CVariableList::GetVariable(L"samples").GetRawValue(), 0x1122334455667788u);
    // 45 is 3 bands times 1 + 2 + 4 + 8, the same number that Report was called with.
    EXPECT_EQ(CVariableList::GetVariable(L"total").GetRawValue(), 45u) << "the init group's set ran first";

    const CNodeInfo* steps = NodeAt({0, 0, 0});
    EXPECT_EQ(steps->GetAttribute(L"name"), L"Steps");
    // A pass with a warning is counted apart from the plain passes: 11 + 1 = 12. The root adds the
    // single sample count for 13 runs, which the summary splits into 12 passed and 1 with
    // warnings.
    EXPECT_EQ(steps->RunCount(), 12u);
    EXPECT_EQ(steps->PassCount(), 11u);
    EXPECT_EQ(steps->WarningCount(), 1u);
    EXPECT_EQ(NodeAt({})->RunCount(), 13u);

    const std::string summary = Summary();
    for (const char* line :
         {"Tests run: 13\n", "Passed: 12\n", "Passed with warnings: 1\n", "Failed: 0\n",
          "Result: Passed with warnings\n"})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;
    EXPECT_EQ(Occurrences(Report(), "<testcase name=\"Measure ["), 12u);
    // Nested loops name their passes outermost first.
    EXPECT_EQ(Occurrences(Report(), "<testcase name=\"Measure [band=1, step=4]\" classname=\"Frequency "
                                    "sweep/Sweep/Bands/Steps\""),
              1u)
        << Report();
    // The quote right after the name shows that a test outside the loops gets no bracketed suffix.
    EXPECT_EQ(Occurrences(Report(), "<testcase name=\"Count samples\""), 1u);
    EXPECT_EQ(CAppState::GetReportNamePart(), " - Passed");
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{"Test suite Passed!"});
}

TEST_P(EndToEndTest, SweepSuiteInADebugRunPassesEachGroupOnce) {
    // Twelve measurements shrink to one, with the first band and step. Calibrate is called with
    // band 0, where a normal run skips it, because its condition is taken as true.
    LoadAndRun("sweep.xml", L"", eDebugRun);
    // Groups run their children once, conditions count as true and loop conditions are not tested.
    const std::vector<std::string> expected = {"Measure(0,1)", "Calibrate(0)", "TryLock->1", "CountSamples",
                                               "Report(1)"};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(CAppState::GetReportNamePart(), " - Passed - DEBUG");
}

TEST_P(EndToEndTest, LampCheckFollowsTheOperatorsAnswer) {
    const struct {
        int answer;
        std::vector<std::string> calls;
        std::vector<std::string> dialogs;
        const char* result;
        std::uint64_t brightness;
    } cases[] = {
        {IDYES,
         {"SwitchLamp(on)", "MeasureBrightness", "SwitchLamp(off)"},
         {"Place the lamp under the sensor.", "Is the lamp lit?", "Test suite Passed!"},
         "Result: Passed\n",
         42},
        {IDNO,
         {"SwitchLamp(on)", "ReportDark", "SwitchLamp(off)"},
         {"Place the lamp under the sensor.", "Is the lamp lit?", "Check the lamp's fuse.",
          "Test suite Failed!"},
         "Result: Failed\n",
         0},
    };
    // Both answers run on one fixture, so the record, the dialogs and the prepared answers are set
    // anew for each. The pane is not emptied; its length before the run marks where the new text
    // begins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer == IDYES ? "lit" : "dark");
        reinterpret_cast<void (*)()>(m_Bench->GetFunction(L"BenchReset"))();
        m_Dialogs.clear();
        m_Answers = {c.answer};
        const std::size_t paneBefore = PaneText().size();
        LoadAndRun("lamp_check.xml");

        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(DialogTexts(), c.dialogs);
        EXPECT_TRUE(m_Answers.empty()) << "the question was asked once";
        EXPECT_EQ(CVariableList::GetVariable(L"lampOn").GetType(), eBool);
        EXPECT_EQ(CVariableList::GetVariable(L"lampOn").GetRawValue(), c.answer == IDYES ? 1u : 0u);
        // In the dark case nothing was measured, so the variable is expected to be 0.
        EXPECT_EQ(CVariableList::GetVariable(L"brightness").GetRawValue(), c.brightness);
        EXPECT_NE(Summary().find("Tests run: 1\n"), std::string::npos);
        EXPECT_NE(Summary().find(c.result), std::string::npos) << Summary();
        // The measurement talks to the operator through the pane the suite handed it.
        EXPECT_EQ(PaneText().substr(paneBefore).find(L"Brightness: 42 cd") != std::wstring::npos,
                  c.answer == IDYES);
    }
    // After the loop the log is that of the last case, the dark one, so this reads the failing
    // run's report. Reordering the cases would break it.
    EXPECT_NE(Report().find("message=\"the lamp stayed dark"), std::string::npos) << Report();
}

INSTANTIATE_TEST_SUITE_P(Calls, EndToEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             // The returned text becomes part of the test's name, so it must be
                             // unique for each value and free of blanks and punctuation.
                             return param.param ? "InAWorker" : "InProcess";
                         });
