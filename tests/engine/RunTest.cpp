// The suite run from start to end: stages, the single-instance guard, the library load, the result
// wording and dialog, the report files, and every failure path.
#include "EngineTestSupport.h"

#include "engine/RunHolds.h"
#include "nodes/SetNodeInfo.h"
#include "services/OutputBuffer.h"
#include "services/RunReporter.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>

using namespace engine_test;

namespace {

// A callable node whose execution fails in a chosen way.
class CThrowingNode : public CCallableNode {
public:
    // The kinds take different ways out of the engine. The message of eOurs is quoted in the
    // output, eForeign is replaced by a fixed text and an extra dialog, and eOutOfMemory is not
    // handled as a stage failure but reaches the caller of the run.
    enum class EKind { eOurs, eForeign, eOutOfMemory };
    // The node name passed to the base class is what the engine's entries show, as in "(at
    // Thrower)".
    explicit CThrowingNode(EKind kind) : CCallableNode({}, nullptr, L"Thrower"), m_Kind(kind) {}
    // Each kind throws, so Execute() does not return normally.
    void Execute() override {
        switch (m_Kind) {
        case EKind::eOurs:
            throw CZTRunTimeException("widget jammed");
        case EKind::eForeign:
            throw std::runtime_error("not one of ours");
        case EKind::eOutOfMemory:
            throw std::bad_alloc();
        }
    }

private:
    EKind m_Kind;
};

} // namespace

// Whether a second process could take the single-instance claim now.
static bool ClaimIsFree(const CTempFolder& temp) {
    // A child process makes the attempt, because the claim works between processes and has to be
    // judged from outside the one that may hold it. Exit code 0 means that the child got it.
    CChildProcess probe({"try", temp / "lock"});
    return CChildProcess::ExitedWith(probe.Wait(), 0);
}

TEST_F(EngineTest, PassingSuiteIsWordedPassedAndWritesItsFiles) {
    AddRoot();
    AddFunction(1, L"Pass");
    // A warning in the init stage neither stops the run nor spoils the result: the main sequence
    // follows and the suite is still worded as passed.
    m_Engine->AddInitNode(MakeFunction(L"Warn"));
    m_Engine->AddExitNode(MakeFunction(L"Pass", {{L"label", L"tidy up"}}));
    m_Engine->SetRevisionNumber("1.2");
    m_Engine->SetRevisionDate("2024-05-06");
    m_Engine->SuiteContainsTest(true);
    CheckAll();
    Run();

    // Init, main sequence and exit run in this order, although the exit function was registered
    // before the run began. The record of the exit call carries its label, while the recorder
    // knows it as "Pass".
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Warn", "Pass", "Pass"}));
    EXPECT_EQ(RecordNames(), (std::vector<std::string>{"Warn", "Pass", "tidy up"}));
    EXPECT_EQ(m_Log->m_RunStage, 3);
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].kind, EDialogKind::TaskDialog);
    EXPECT_EQ(m_Dialogs[0].title, L"Results");
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Passed!");
    EXPECT_EQ(m_Dialogs[0].icon, EDialogIcon::Information);
    EXPECT_EQ(m_Dialogs[0].parent, &m_MainWnd);
    EXPECT_EQ(CAppState::GetReportNamePart(), " - Passed");

    const std::string summary = ReadText(m_Log->SummaryPath());
    EXPECT_NE(summary.find("Suite: suite\n"), std::string::npos);
    EXPECT_NE(summary.find("Revision: 1.2\n"), std::string::npos);
    EXPECT_NE(summary.find("Revision date: 2024-05-06\n"), std::string::npos);
    EXPECT_NE(ReadText(m_Log->ReportPath()).find("tidy up"), std::string::npos);
    // The claim must be given back by a normal end too, or the next suite on the machine would be
    // refused.
    EXPECT_TRUE(ClaimIsFree(m_Temp));
    EXPECT_EQ(CAppState::m_sTheApp->m_FunctionExecuting, 0);
}

TEST_F(EngineTest, CountsStartAtZeroInEveryRun) {
    CNodeInfo* root = AddRoot();
    CFunctionNodeInfo* pass = AddFunction(1, L"Pass");
    // Init nodes are not part of the tree, so resetting the tree alone would leave this counter at
    // 2 after the second run.
    CFunctionNodeInfo* init = MakeFunction(L"Pass");
    m_Engine->AddInitNode(init);
    CheckAll();
    Run();
    Run();
    EXPECT_EQ(pass->RunCount(), 1u);
    EXPECT_EQ(root->RunCount(), 1u);
    EXPECT_EQ(init->RunCount(), 1u);
}

TEST_F(EngineTest, FailingInitFunctionSkipsTheMainSequenceButNotTheExit) {
    AddRoot();
    AddFunction(1, L"Pass");
    m_Engine->AddInitNode(MakeFunction(L"Fail"));
    // Never called: the first failure ends the init stage. If it ran, "Pass" would appear between
    // "Fail" and "Warn".
    m_Engine->AddInitNode(MakeFunction(L"Pass"));
    m_Engine->AddExitNode(MakeFunction(L"Warn"));
    m_Engine->SuiteContainsTest(true);
    CheckAll();
    Run();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"Fail", "Warn"}));
    // The name has no "(at ...)" part here: the function returned a failure, and no exception was
    // thrown from a node. The entry belongs to the engine, so it is not an actual test.
    const auto entry = FindRecord("Unexpected Failure in Test Suite Initialization");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->actual);
    EXPECT_EQ(entry->aborts, 1u);
    EXPECT_NE(entry->messages.find("Initialization failed.  Aborting test suite."), std::string::npos);
    EXPECT_TRUE(IsBoldRed(FormatOf(L"Initialization failed.  Aborting test suite.")));
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Failed!");
    EXPECT_EQ(m_Dialogs[0].icon, EDialogIcon::Information) << "the run did execute";
}

TEST_F(EngineTest, InitAndExitFailureEntriesGoThroughATULog) {
    CRecordingTULog tuLog;
    InstallTULogAtInit(tuLog);
    m_Engine->AddInitNode(MakeFunction(L"Abort"));
    m_Engine->AddExitNode(MakeFunction(L"Fail"));
    // The exit stage also stops at its first failure, so this function is missing from the calls
    // below.
    m_Engine->AddExitNode(MakeFunction(L"Pass"));
    AddRoot();
    CheckAll();
    Run();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"InstallTULog", "Abort", "Fail"}));
    std::vector<std::string> texts;
    for (const auto& write : tuLog.m_Writes)
        texts.push_back(write.text);
    // For each of the two failures the line about the function comes first and the line about the
    // stage after it. The stage lines, at index 2 and 4, are written as aborts even though the
    // exit function itself returned a failure.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Function Abort did not succeed.  Return value = 0x40000000\r\n",
                         "Function did not complete.", "Initialization failed.  Aborting test suite.",
                         "Function Fail did not succeed.  Return value = 0x80000000\r\n",
                         "Exit function failed: Fail"}));
    EXPECT_EQ(tuLog.m_Writes[2].status, TS_ABORTED);
    EXPECT_EQ(tuLog.m_Writes[4].status, TS_ABORTED);
    EXPECT_EQ(tuLog.m_Dumps, 1);
    // The two stage entries are records of their own, each placed right after the function that
    // caused it.
    EXPECT_EQ(RecordNames(), (std::vector<std::string>{"InstallTULog", "Abort",
                                                       "Unexpected Failure in Test Suite Initialization",
                                                       "Fail", "Unexpected Failure in Test Suite Exit"}));
}

// The suite log's verdict affects the icon of the dialog and nothing else here: the wording is
// "did not execute" in both cases.
TEST_F(EngineTest, AnotherInstanceHoldingTheClaimMeansTheSuiteDidNotExecute) {
    struct {
        const char* what;
        bool suiteLogPasses;
        EDialogIcon icon;
    } cases[] = {
        {"suite log reports a pass", true, EDialogIcon::Information},
        {"suite log does not report a pass", false, EDialogIcon::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the child, so it is destroyed after it: the holder ends before its
        // signal folder goes away.
        CTempFolder signals;
        CChildProcess holder({"hold", m_Temp / "lock", signals.Path()});
        // The child needs time to take the claim. Without waiting for its signal file the run
        // could take the claim first and execute normally.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(signals / "held"); }));

        m_Engine->ClearTree();
        m_Output->Clear();
        m_Dialogs.clear();
        auto log = std::make_unique<CTestSuiteLog>(signals / "logs");
        if (!c.suiteLogPasses)
            log->SetAbortedByUser();
        // The application keeps a plain pointer, so it has to be set back to the fixture's log at
        // the end of the round, before this one is destroyed.
        CAppState::m_sTheApp->m_pSuiteLog = log.get();
        AddRoot();
        AddFunction(1, L"Pass");
        m_Engine->AddInitNode(MakeFunction(L"Pass"));
        m_Engine->AddExitNode(MakeFunction(L"Pass"));
        m_Engine->SuiteContainsTest(true);
        CheckAll();
        // Called directly so that this case's own log is used for the run.
        m_Engine->CallTree(eNormalRun, log.get());

        EXPECT_TRUE(Calls().empty());
        // The run stops in stage 1, against 3 for a complete run, and not even the init function
        // is called.
        EXPECT_EQ(log->m_RunStage, 1);
        const std::wstring text =
            L"\nAnother ZT Test Suite is currently executing.\n\nOnly one Test Suite may run at one time.";
        EXPECT_NE(PaneText().find(text), std::wstring::npos);
        EXPECT_TRUE(IsBoldRed(FormatOf(L"Another ZT Test Suite")));
        // The report and the summary are still written for a run that was refused.
        EXPECT_TRUE(std::filesystem::exists(log->ReportPath()));
        EXPECT_TRUE(std::filesystem::exists(log->SummaryPath()));
        ASSERT_EQ(m_Dialogs.size(), 1u);
        EXPECT_EQ(m_Dialogs[0].text, L"Test suite did not execute!");
        EXPECT_EQ(m_Dialogs[0].icon, c.icon);
        EXPECT_EQ(CAppState::GetReportNamePart(), "") << "a run that did not execute adds no result";
        CAppState::m_sTheApp->m_pSuiteLog = m_Log.get();
    }
}

// A library that cannot be loaded ends the run with an exception for the host, before the init
// function, the report and the result dialog. The text from the document is appended on a line of
// its own; when it is empty, no line break is added either.
TEST_F(EngineTest, MissingLibraryReachesTheHostWithTheDocumentsText) {
    struct {
        const wchar_t* extra;
        const char* ending;
    } cases[] = {{L"", ""}, {L"Install the widget driver first.", "\r\nInstall the widget driver first."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        AddRoot();
        m_Engine->AddInitNode(MakeFunction(L"Pass"));
        m_Engine->SetDLLName(L"/nonexistent/libnothing.so");
        m_Engine->SetDLLLoadErrorText(c.extra);
        try {
            Run();
            ADD_FAILURE() << "the run went on without its library";
        } catch (const CTestSuiteException& error) {
            const std::string message = error.what();
            // Checked as a prefix, because what follows "Error = " comes from the system's loader
            // and is not fixed.
            EXPECT_EQ(
                message.rfind("Unable to open test suite library: /nonexistent/libnothing.so.  Error = ", 0),
                0u)
                << message;
            EXPECT_GT(message.size(), std::string(c.ending).size());
            // Compares the tail of the message. For the empty ending the start equals the size,
            // which substr() allows and answers with an empty string.
            EXPECT_EQ(message.substr(message.size() - std::string(c.ending).size()), c.ending);
            if (*c.extra == L'\0') {
                EXPECT_EQ(message.find("\r\n"), std::string::npos);
            }
        }
        EXPECT_TRUE(Calls().empty());
        EXPECT_FALSE(std::filesystem::exists(m_Log->ReportPath()));
        EXPECT_TRUE(m_Dialogs.empty());
        // The exception must not leave the claim behind.
        EXPECT_TRUE(ClaimIsFree(m_Temp));
        m_Engine->ClearTree();
    }
}

TEST_F(EngineTest, DebugRunMarksTheReportNameAndTheDebugVariable) {
    for (ERunType runType : {eNormalRun, eDebugRun}) {
        SCOPED_TRACE(int(runType));
        m_Engine->ClearTree();
        // Declared as LONG with 9, a value that neither run type produces, so a BOOL of 0 or 1
        // afterwards shows that the run's start rewrote it.
        Attributes attributes{
            {L"name", L"debug"}, {L"type", L"LONG"}, {L"value", L"9"}, {L"ZTconfig", L"DEBUG_MODE"}};
        CVariableList::AddLocal(attributes);
        m_Engine->ProcessConfig(attributes, CVariableList::GetVariable(L"debug"));
        AddRoot();
        AddFunction(1, L"Pass");
        CheckAll();
        Run(runType);
        const CVariable& debug = CVariableList::GetVariable(L"debug");
        EXPECT_EQ(debug.GetType(), eBool);
        EXPECT_EQ(debug.GetRawValue(), runType == eDebugRun ? 1u : 0u);
        // The suite is not marked as containing tests, so the result reads "Completed" and not
        // "Passed"; a debug run adds its own suffix after that.
        EXPECT_EQ(CAppState::GetReportNamePart(),
                  runType == eDebugRun ? " - Completed - DEBUG" : " - Completed");
        EXPECT_EQ(m_Engine->GetRunType(), runType);
    }
}

// Whether the suite contains tests chooses the vocabulary: passed and failed with tests, completed
// and aborted without. A suite without tests that succeeds shows no dialog at all.
TEST_F(EngineTest, ValidationRunWordsItsResultAndWritesAVerdictLine) {
    struct {
        const char* what;
        bool containsTest;
        const wchar_t* function;
        const char* reportPart;
        const wchar_t* dialog; // null: none
        const wchar_t* line;
    } cases[] = {
        {"passing tests", true, L"Pass", " - Passed", L"Test suite Validation Passed!",
         L"Validation was successful"},
        {"failing tests", true, L"Fail", " - Failed", L"Test suite Validation Failed!",
         L"Validation was NOT successful"},
        {"abort-function flag raised", true, L"RequestAbortFunction", " - Failed",
         L"Test suite Validation Failed!", L"Validation was successful"},
        {"no tests, passing", false, L"Pass", " - Completed", nullptr, L"Test Suite ran to completion"},
        {"no tests, failing", false, L"Fail", " - Aborted", L"Test suite Validation Aborted!",
         L"Test Suite did NOT run to completion"},
    };
    CAppState::m_sTheApp->m_Validation = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Engine->ClearTree();
        m_Output->Clear();
        m_Dialogs.clear();
        // Each case writes to its own folder, so the verdict rests on this case's results and not
        // on a failure from an earlier one.
        auto log = std::make_unique<CTestSuiteLog>((m_Temp / "logs-") + c.what);
        CAppState::m_sTheApp->m_pSuiteLog = log.get();
        AddRoot();
        AddFunction(1, c.function);
        // Set in both directions for each case, so that no case depends on what the one before it
        // left.
        m_Engine->SuiteContainsTest(c.containsTest);
        CheckAll();
        m_Engine->CallTree(eNormalRun, log.get());
        EXPECT_EQ(CAppState::GetReportNamePart(), c.reportPart);
        EXPECT_NE(PaneText().find(std::wstring(c.line) + L"\r\n"), std::wstring::npos);
        if (c.dialog) {
            ASSERT_EQ(m_Dialogs.size(), 1u);
            EXPECT_EQ(m_Dialogs[0].text, c.dialog);
        } else {
            EXPECT_TRUE(m_Dialogs.empty());
        }
        // The flag sits in a shared object and one case raises it, so it would otherwise carry
        // over into the next run.
        EXPECT_FALSE(CUIUpdate::GetUIUpdate()->AbortFunction()) << "cleared at the end of the run";
        CAppState::m_sTheApp->m_pSuiteLog = m_Log.get();
    }
}

TEST_F(EngineTest, SuiteWithoutTestsShowsADialogOnlyWhenItFails) {
    struct {
        const wchar_t* function;
        const wchar_t* dialog;
    } cases[] = {{L"Pass", nullptr}, {L"Fail", L"Test suite Aborted!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.function));
        m_Engine->ClearTree();
        m_Dialogs.clear();
        auto log = std::make_unique<CTestSuiteLog>(m_Temp / Utf16ToUtf8(c.function));
        CAppState::m_sTheApp->m_pSuiteLog = log.get();
        AddRoot();
        // The type "Other" and no call to SuiteContainsTest() make this a suite without tests. Its
        // failure is worded as aborted and shown with the information icon.
        AddFunction(1, c.function, {{L"type", L"Other"}});
        CheckAll();
        m_Engine->CallTree(eNormalRun, log.get());
        if (c.dialog) {
            ASSERT_EQ(m_Dialogs.size(), 1u);
            EXPECT_EQ(m_Dialogs[0].text, c.dialog);
            EXPECT_EQ(m_Dialogs[0].icon, EDialogIcon::Information);
        } else {
            EXPECT_TRUE(m_Dialogs.empty());
        }
        CAppState::m_sTheApp->m_pSuiteLog = m_Log.get();
    }
}

// The stage in which a node throws decides what is lost. After a throw in init the main sequence
// is skipped; after one in the main sequence its remaining nodes are skipped; in both cases the
// exit stage still runs. After a throw in the exit stage the remaining exit nodes are skipped.
TEST_F(EngineTest, StageFailuresAreReportedAndTheRunGoesOn) {
    using EKind = CThrowingNode::EKind;
    struct {
        const char* what;
        int where; // 0 init, 1 main sequence, 2 exit
        EKind kind;
        // Without the final "Pass" of the exit stage, which the test adds itself for the init and
        // main cases.
        std::vector<std::string> calls;
        const wchar_t* message;
        const char* record;   // the engine entry that receives the message as an abort
        const char* finished; // the last test before the failure, which keeps its result (or null)
        bool unexpectedDialog;
    } cases[] = {
        {"init, ours",
         0,
         EKind::eOurs,
         {"Warn"},
         L"widget jammed",
         "Unexpected Failure in Test Suite Initialization (at Thrower)",
         nullptr,
         false},
        {"main, ours", 1, EKind::eOurs, {"Pass", "Warn"}, L"widget jammed",
         "Unexpected Failure in Test Suite Execution (at Thrower)", "Pass", false},
        {"main, foreign",
         1,
         EKind::eForeign,
         {"Pass", "Warn"},
         L"TEST SUITE ABORTED UNEXPECTEDLY.\r\n",
         "Unexpected Failure in Test Suite Execution (at Thrower)",
         "Pass",
         true},
        {"exit, ours",
         2,
         EKind::eOurs,
         {"Pass", "Fail", "Warn"},
         L"TestSuiteException: widget jammed",
         "Unexpected Failure in Test Suite Exit (at Thrower)",
         "Warn",
         false},
        {"exit, foreign",
         2,
         EKind::eForeign,
         {"Pass", "Fail", "Warn"},
         L"TEST SUITE EXITED UNEXPECTEDLY.",
         "Unexpected Failure in Test Suite Exit (at Thrower)",
         "Warn",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Engine->ClearTree();
        m_Output->Clear();
        m_Dialogs.clear();
        ResetRecorder();
        // The difference of the two pointers is the index of the case, so the folders are logs-0
        // to logs-4. This works because c is a reference to the array element and not a copy.
        auto log = std::make_unique<CTestSuiteLog>((m_Temp / "logs-") + std::to_string(&c - cases));
        CAppState::m_sTheApp->m_pSuiteLog = log.get();

        AddRoot();
        AddFunction(1, L"Pass");
        if (c.where == 0)
            m_Engine->AddInitNode(new CThrowingNode(c.kind));
        if (c.where == 1)
            m_Engine->AddToTree(1, L"thrower", reinterpret_cast<std::uintptr_t>(new CThrowingNode(c.kind)));
        AddFunction(1, L"Fail"); // not reached after a failure earlier in the main sequence
        // The order of these calls places the thrower. In the main sequence it sits between Pass
        // and Fail, and in the exit stage between Warn and the labelled Pass, so the recorded
        // calls show exactly where the stage stopped.
        m_Engine->AddExitNode(MakeFunction(L"Warn"));
        if (c.where == 2)
            m_Engine->AddExitNode(new CThrowingNode(c.kind));
        m_Engine->AddExitNode(MakeFunction(L"Pass", {{L"label", L"after the thrower"}}));
        m_Engine->SuiteContainsTest(true);
        CheckAll();
        m_Engine->CallTree(eNormalRun, log.get());

        std::vector<std::string> expectedCalls = c.calls;
        if (c.where != 2)
            expectedCalls.push_back("Pass"); // the exit stage runs to its end
        EXPECT_EQ(Calls(), expectedCalls);
        const CHARFORMAT2W format = FormatOf(c.message);
        EXPECT_TRUE(IsBoldRed(format) && IsItalic(format));
        // Read from this case's own run log. The callback keeps the last record with the wanted
        // name.
        std::optional<CTestLogRecord> record;
        CTestSuiteLog::ReadRunLog(log->RunLogPath(), log->RunLogStart(), [&](const CTestLogRecord& r) {
            if (r.name == c.record)
                record = r;
        });
        ASSERT_TRUE(record) << c.record;
        EXPECT_FALSE(record->actual);
        // At least one and not exactly one, so further abort texts in the same entry are accepted.
        EXPECT_GE(record->aborts, 1u);
        EXPECT_NE(Utf8ToUtf16(record->messages).find(c.message), std::wstring::npos);
        // The test that had finished keeps its result in the report and the summary.
        if (c.finished) {
            std::optional<CTestLogRecord> finished;
            CTestSuiteLog::ReadRunLog(log->RunLogPath(), log->RunLogStart(), [&](const CTestLogRecord& r) {
                if (r.name == c.finished)
                    finished = r;
            });
            ASSERT_TRUE(finished);
            EXPECT_EQ(finished->aborts, 0u);
        }
        // The abort belongs to the engine's entry. Counting it as a test would make the summary
        // show a test that does not exist.
        EXPECT_EQ(log->m_Aborted, 0u) << "no test is counted aborted";
        EXPECT_FALSE(log->SuitePassed());

        // A foreign exception brings a dialog of its own, shown before the result dialog, so the
        // result is the last one in either case.
        ASSERT_EQ(m_Dialogs.size(), c.unexpectedDialog ? 2u : 1u);
        if (c.unexpectedDialog) {
            EXPECT_EQ(m_Dialogs[0].text, L"Test suite aborted unexpectedly");
            EXPECT_EQ(m_Dialogs[0].title, L"Test Results");
            EXPECT_EQ(m_Dialogs[0].icon, EDialogIcon::Error);
        }
        EXPECT_EQ(m_Dialogs.back().text, L"Test suite Failed!");
        EXPECT_TRUE(std::filesystem::exists(log->SummaryPath()));
        // The exception leaves the walk in the middle, and the root's executing mark has to be
        // cleared on that way out as well.
        EXPECT_FALSE(m_Tree->GetItemNode(m_Tree->GetRootItem())->IsExecuting());
        CAppState::m_sTheApp->m_pSuiteLog = m_Log.get();
    }
}

TEST_F(EngineTest, InvalidComparisonInAConditionFailsTheSuiteVisibly) {
    std::string expected;
    try {
        // The same broken comparison is evaluated directly to learn its message, so the test does
        // not have to repeat the wording. The unique_ptr frees the tree when Evaluate() throws.
        std::unique_ptr<CBoolTree>(Comparison(L"1", L"bogus", L"2"))->Evaluate();
    } catch (const CZTException& error) {
        expected = error.what();
    }
    // An empty text would mean that Evaluate() did not throw, and the search for it in the pane
    // further down would prove nothing.
    ASSERT_FALSE(expected.empty());

    AddRoot();
    AddFunction(1, L"Pass", {}, {}, Comparison(L"1", L"bogus", L"2"));
    m_Engine->AddExitNode(MakeFunction(L"Warn"));
    m_Engine->SuiteContainsTest(true);
    CheckAll();
    Run();

    // The condition is evaluated before the call, so Pass itself is never called, while the exit
    // stage runs as usual.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Warn"}));
    const CHARFORMAT2W format = FormatOf(Utf8ToUtf16(expected));
    EXPECT_TRUE(IsBoldRed(format) && IsItalic(format));
    // The entry names the node at fault: the function whose condition is broken.
    const auto entry = FindRecord("Unexpected Failure in Test Suite Execution (at Function \"Pass\")");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->aborts, 1u);
    EXPECT_FALSE(m_Log->SuitePassed());
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Failed!");
    EXPECT_NE(ReadText(m_Log->SummaryPath()).find("Result: Failed\n"), std::string::npos);
}

// Both groups accept nodes that can be executed, and a bare CNodeInfo is not one. In the init
// group this stops the run before the main sequence; in the exit group it is noticed when its turn
// comes, after Warn has run.
TEST_F(EngineTest, PlainNodeInTheInitOrExitGroupIsAnInvalidNodeType) {
    struct {
        bool inInit;
        const wchar_t* message;
        std::vector<std::string> calls;
    } cases[] = {
        {true, L"Invalid node type for InitGroup:  Parameter", {"Warn"}},
        {false, L"TestSuiteException: Invalid node type for ExitGroup:  Parameter", {"Pass", "Warn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inInit);
        m_Engine->ClearTree();
        m_Output->Clear();
        ResetRecorder();
        AddRoot();
        AddFunction(1, L"Pass");
        // The node type given here is what the message quotes after the group's name.
        auto* plain = new CNodeInfo({}, nullptr, L"Parameter");
        if (c.inInit)
            m_Engine->AddInitNode(plain);
        // Placed between the two conditional additions, so in the exit case the plain node comes
        // second and Warn is still called.
        m_Engine->AddExitNode(MakeFunction(L"Warn"));
        if (!c.inInit)
            m_Engine->AddExitNode(plain);
        CheckAll();
        Run();
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_NE(PaneText().find(c.message), std::wstring::npos);
        EXPECT_FALSE(m_Log->SuitePassed());
    }
}

TEST_F(EngineTest, OutOfMemoryGivesTheClaimBackAndReachesTheHost) {
    AddRoot();
    m_Engine->AddToTree(
        1, L"thrower",
        reinterpret_cast<std::uintptr_t>(new CThrowingNode(CThrowingNode::EKind::eOutOfMemory)));
    m_Engine->AddExitNode(MakeFunction(L"Pass"));
    CheckAll();
    // Unlike the other exceptions, this one is not turned into a log entry: the caller of the run
    // receives it unchanged. The claim must be released on this path all the same.
    EXPECT_THROW(Run(), std::bad_alloc);
    EXPECT_TRUE(Calls().empty()) << "the exit stage does not run";
    EXPECT_TRUE(ClaimIsFree(m_Temp));
}

TEST_F(EngineTest, EmptyTreeEndsTheRunAndGivesTheClaimBack) {
    // No root is added in this test. The init stage does not need one and runs; the missing root
    // is noticed when the main sequence would start, and the run ends there without exit stage,
    // report or dialog.
    m_Engine->AddInitNode(MakeFunction(L"Pass"));
    m_Engine->AddExitNode(MakeFunction(L"Warn"));
    Run();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Pass"}));
    const CHARFORMAT2W format = FormatOf(L"Internal Error NULL root item.\r\n\r\n");
    EXPECT_TRUE(IsBoldRed(format) && IsItalic(format));
    EXPECT_TRUE(m_Dialogs.empty());
    EXPECT_FALSE(std::filesystem::exists(m_Log->ReportPath()));
    EXPECT_TRUE(ClaimIsFree(m_Temp));
}

TEST_F(EngineTest, ReportFileFailuresAreShownAndTheRunGoesOn) {
    AddRoot();
    AddFunction(1, L"Pass");
    m_Engine->SuiteContainsTest(true);
    CheckAll();
    // The run log stays open; the report and summary have nowhere to go.
    std::filesystem::remove_all(m_Log->Folder());
    Run();

    const std::wstring pane = PaneText();
    for (const wchar_t* start : {L"Couldn't create log file:  ", L"Couldn't create summary file:  "}) {
        SCOPED_TRACE(Utf16ToUtf8(start));
        // The text after this start contains a path that differs between runs, so the check looks
        // for the line's end from this position on.
        const std::size_t at = pane.find(start);
        ASSERT_NE(at, std::wstring::npos);
        EXPECT_NE(pane.find(L".\r\n", at), std::wstring::npos);
        EXPECT_TRUE(IsBoldRed(FormatOf(start)));
    }
    // One message box for each file that could not be written, then the result dialog. The loop
    // below covers the first two.
    ASSERT_EQ(m_Dialogs.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_Dialogs[i].kind, EDialogKind::MessageBox);
        EXPECT_EQ(m_Dialogs[i].title, L"File Failure");
        EXPECT_EQ(m_Dialogs[i].icon, EDialogIcon::None);
        EXPECT_EQ(m_Dialogs[i].parent, &m_MainWnd);
    }
    // Failing to write the files does not change the verdict on the tests.
    EXPECT_EQ(m_Dialogs[2].text, L"Test suite Passed!");
}

TEST_F(EngineTest, RegistryValuesSetVerbosityAndDisplayPacingAtRunStart) {
    CAppState& app = *CAppState::m_sTheApp;
    AddRoot();
    CheckAll();
    app.m_LogVerbosity = 4;
    app.m_MinDisplayUpdateTime = 11;
    // A first run without registry values. The two fields hold 4 and 11, and both must survive it.
    Run();
    EXPECT_EQ(app.m_LogVerbosity, 4) << "absent values leave the fields";
    EXPECT_EQ(app.m_MinDisplayUpdateTime, 11u);

    platform::SetRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\ztsuite", L"ZTLogVerbosity", 0x103);
    platform::SetRegistryDword(HKEY_LOCAL_MACHINE, L"Software\\ztsuite", L"ZTMinimumDisplayUpdateTime", 25);
    Run();
    // 0x103 is 259, and its low byte is 3. The display time is taken as it is, 25.
    EXPECT_EQ(app.m_LogVerbosity, 3) << "the low byte";
    EXPECT_EQ(app.m_MinDisplayUpdateTime, 25u);
}

TEST_F(EngineTest, RunWithoutASuiteLogIsRefused) {
    AddRoot();
    // A null suite log is answered with an exception, and the claim must be free afterwards, so a
    // later run is not blocked.
    EXPECT_THROW(m_Engine->CallTree(eNormalRun, nullptr), CTestSuiteException);
    EXPECT_TRUE(ClaimIsFree(m_Temp));
}

TEST_F(EngineTest, WithATULogStageFailuresAreWrittenThroughIt) {
    struct {
        bool inExit;
        const char* message;
        // The two stages write differently: the main sequence passes its text as formatted and
        // without a prefix, the exit stage as unformatted and with the exception's type in front.
        bool formatted;
    } cases[] = {{false, "widget jammed", true}, {true, "TestSuiteException: widget jammed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        m_Engine->ClearTree();
        m_Output->Clear();
        CRecordingTULog tuLog;
        // Repeated in each round and after ClearTree(), because the log object is new each time
        // and the installing function belongs to the run that is being built.
        InstallTULogAtInit(tuLog);
        AddRoot();
        if (!c.inExit)
            m_Engine->AddToTree(
                1, L"thrower",
                reinterpret_cast<std::uintptr_t>(new CThrowingNode(CThrowingNode::EKind::eOurs)));
        else
            m_Engine->AddExitNode(new CThrowingNode(CThrowingNode::EKind::eOurs));
        CheckAll();
        Run();

        ASSERT_EQ(tuLog.m_Writes.size(), 1u);
        EXPECT_EQ(tuLog.m_Writes[0].text, c.message);
        EXPECT_EQ(tuLog.m_Writes[0].status, TS_ABORTED);
        EXPECT_EQ(tuLog.m_Writes[0].formatted, c.formatted);
        // The pane still receives a separator in the engine's error style, but not the message
        // itself.
        const CHARFORMAT2W separator = FormatOf(L"\r\n\r\n ----- \r\n\r\n\r\n");
        EXPECT_TRUE(IsBoldRed(separator) && IsItalic(separator));
        EXPECT_EQ(PaneText().find(Utf8ToUtf16(c.message)), std::wstring::npos)
            << "the TU log shows it, not the engine";
        // tuLog ends with this round, so the application must not keep pointing to it.
        CAppState::m_sTheApp->m_pTULog = nullptr;
    }
}

TEST_F(EngineTest, LogStreamFailureAbortsTheCallAndIsShown) {
    // A TU log whose start of test fails as a full disk would.
    class CFullDiskTULog : public CRecordingTULog {
    public:
        // Called at the start of each test once the log is installed. The installing call has
        // already begun by then, so the first call to meet the exception is the init function
        // Pass, which is aborted before it reaches the library.
        void InitTest() override { throw std::ios_base::failure("disk full"); }
    } tuLog;
    InstallTULogAtInit(tuLog);
    m_Engine->AddInitNode(MakeFunction(L"Pass"));
    AddRoot();
    AddFunction(1, L"Pass");
    CheckAll();
    Run();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"InstallTULog"})) << "the aborted call fails the init stage";
    // The text that what() returns for a stream failure differs between standard libraries, so the
    // expected line is built from a real exception object.
    const std::string expected = std::string("IO Stream error - cannot write to log: ") +
                                 std::ios_base::failure("disk full").what() + ".\r\n";
    EXPECT_NE(PaneText().find(Utf8ToUtf16(expected)), std::wstring::npos);
    // Guards the call of back(), which needs a write to be there.
    ASSERT_FALSE(tuLog.m_Writes.empty());
    EXPECT_EQ(tuLog.m_Writes.back().text, "Initialization failed.  Aborting test suite.");
}

// The request is noticed when the init stage is over: both init functions run, the main sequence
// is left out and the exit stage follows. The result is worded as aborted, not as failed.
TEST_F(EngineTest, CancelDuringTheInitStageSkipsTheMainSequence) {
    m_Engine->AddInitNode(MakeFunction(L"Block"));
    m_Engine->AddInitNode(MakeFunction(L"Warn")); // a cancel does not interrupt the init stage
    m_Engine->AddExitNode(MakeFunction(L"Pass"));
    AddRoot();
    AddFunction(1, L"Fail");
    CheckAll();
    m_Engine->SuiteContainsTest(true);
    RunCancellingInBlock();

    EXPECT_EQ(Calls(), (std::vector<std::string>{"Block", "Warn", "Pass"}));
    const std::wstring pane = PaneText();
    EXPECT_NE(pane.find(L"TEST SUITE ABORTED BY USER."), std::wstring::npos);
    // The first and the last match are at the same position, and the line above has ruled out no
    // match at all, so the notice occurs exactly once.
    EXPECT_EQ(pane.find(L"TEST SUITE ABORTED BY USER."), pane.rfind(L"TEST SUITE ABORTED BY USER."));
    ASSERT_EQ(m_Dialogs.size(), 1u);
    EXPECT_EQ(m_Dialogs[0].text, L"Test suite Aborted!");
}

TEST_F(EngineTest, CallableNodesRunByCheckInsideGroupsAndAlwaysAtTheTop) {
    AddLong(L"top", L"0");
    AddLong(L"inner", L"0");
    CNodeInfo* root = AddRoot();
    // A node that sets a variable to 7. The variables start at 0, so their values show afterwards
    // which of the two nodes was executed.
    auto* top = new CSetNodeInfo({{L"variable", L"top"}}, nullptr, new CArithTree(L"7"));
    m_Engine->AddToTree(1, L"set top", reinterpret_cast<std::uintptr_t>(top));
    AddGroup(1, L"G");
    auto* inner = new CSetNodeInfo({{L"variable", L"inner"}}, nullptr, new CArithTree(L"7"));
    m_Engine->AddToTree(2, L"set inner", reinterpret_cast<std::uintptr_t>(inner));
    CheckAll();
    // Unchecked after CheckAll(), so the groups above stay in the run and just these two nodes
    // lose their tick.
    Uncheck(top);
    Uncheck(inner);
    Run();
    EXPECT_EQ(CVariableList::GetVariable(L"top").GetRawValue(), 7u) << "the main walk executes it unchecked";
    EXPECT_EQ(CVariableList::GetVariable(L"inner").GetRawValue(), 0u) << "a group skips it unchecked";

    // Ticks the whole tree again from the root. The second run shows that the check mark alone had
    // kept the inner node from running.
    m_Tree->UpdateChecks(ItemOf(root), 1, 1);
    Run();
    EXPECT_EQ(CVariableList::GetVariable(L"inner").GetRawValue(), 7u);
}

namespace {

// A view of the run that keeps, as lines, what it was told: the run's start and end, each function
// with the counts its node had when the result came, and the pane items that explain a result.
class CRecordingView : public IRunObserver {
public:
    // The reporter is given this object's address, so attaching and detaching are tied to its
    // lifetime. Copying is ruled out because a copy would never be attached, although its
    // destructor would still detach.
    CRecordingView() { CRunReporter::Attach(this); }
    ~CRecordingView() override { CRunReporter::Detach(this); }
    CRecordingView(const CRecordingView&) = delete;
    CRecordingView& operator=(const CRecordingView&) = delete;

    void OnRunStarted() override { m_Lines.push_back("started"); }
    void OnRunFinished(const std::string& message) override { m_Lines.push_back("finished " + message); }
    void OnFunctionStarted(CNodeInfo& node) override {
        m_Lines.push_back("function " + Utf16ToUtf8(node.GetAttribute(L"name")));
    }
    // The counts are read from the node at the moment of the call, so a line with "runs 1" proves
    // that the result was counted before the views were told.
    void OnNodeResult(CNodeInfo& node, TEST_STATUS status) override {
        char text[96];
        // The output is cut to the buffer's size and always terminated. A typical line such as
        // "result Pass 0x00000001 runs 1 fails 0" has 37 characters.
        std::snprintf(text, sizeof text, "result %s 0x%08X runs %u fails %u",
                      Utf16ToUtf8(node.GetAttribute(L"name")).c_str(), status, node.RunCount(), node.FailCount());
        m_Lines.push_back(text);
    }
    void OnPaneItem(const COutputEntry& entry) override {
        // Other pane items, such as the banner, are left out, so the expected lines hold nothing
        // but the explanation of a failure.
        if (entry.text.find(L"did not succeed") != std::wstring::npos)
            m_Lines.push_back("pane " + Utf16ToUtf8(entry.text));
    }

    std::vector<std::string> m_Lines;
};

} // namespace

TEST_F(EngineTest, ViewsHearTheRunEachFunctionAndItsCountedResultInOrder) {
    AddRoot();
    AddFunction(1, L"Pass");
    AddFunction(1, L"Fail");
    m_Engine->SuiteContainsTest(true);
    CheckAll();
    // Two views at once, to show that attaching a second one does not replace the first and that
    // both hear the same lines in the same order.
    CRecordingView first;
    CRecordingView second;
    Run();

    // For the failing function the counted result comes before the pane line that explains it. The
    // passing one has no pane line.
    const std::vector<std::string> expected = {
        "started",
        "function Pass",
        "result Pass 0x00000001 runs 1 fails 0",
        "function Fail",
        "result Fail 0x80000000 runs 1 fails 1",
        "pane Function Fail did not succeed.  Return value = 0x80000000\r\n",
        "finished Test suite Failed!",
    };
    EXPECT_EQ(first.m_Lines, expected);
    EXPECT_EQ(second.m_Lines, expected);
    // The host's window still has the node-result message, once per function.
    std::size_t results = 0;
    for (const CMessage& message : m_Messages)
        results += message.message == WM_ZT_NODE_RESULT ? 1 : 0;
    EXPECT_EQ(results, 2u);
}

TEST_F(EngineTest, ViewsHearTheEndOfARunThatCouldNotLoadItsLibrary) {
    AddRoot();
    m_Engine->SetDLLName(L"/nonexistent/libnothing.so");
    CRecordingView view;
    EXPECT_THROW(Run(), CTestSuiteException);
    // The end is announced even though an exception leaves the run, so a view is not left waiting.
    // The message is empty, since there is no result to word.
    EXPECT_EQ(view.m_Lines, (std::vector<std::string>{"started", "finished "}));
}

TEST_F(EngineTest, RunHoldsGiveTheLibraryAndTheClaimBackOnceOnEveryWayOut) {
    m_Engine->SetDLLName(RecorderPath());
    {
        // The constructor loads the library, and Release() gives it back early.
        CTestLibraryHold library(*m_Engine);
        EXPECT_TRUE(library.IsLoaded());
        EXPECT_TRUE(m_Engine->HoldsTestLibrary());
        library.Release();
        EXPECT_FALSE(m_Engine->HoldsTestLibrary());
        library.Release(); // nothing left to give back
        // A second hold can load the library again while the first, already released, is still in
        // scope.
        CTestLibraryHold later(*m_Engine);
        EXPECT_TRUE(m_Engine->HoldsTestLibrary());
        later.Release();
    }

    try {
        CTestLibraryHold library(*m_Engine);
        // The two holds are destroyed in reverse order while the exception unwinds, before the
        // handler is entered. The checks after the handler therefore see what the destructors did,
        // with no Release() involved.
        CSingleExecuteHold claim;
        EXPECT_FALSE(claim.AnotherInstanceRunning());
        EXPECT_FALSE(ClaimIsFree(m_Temp));
        throw std::runtime_error("a way out nobody planned");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m_Engine->HoldsTestLibrary());
    EXPECT_TRUE(ClaimIsFree(m_Temp));

    {
        // Released by hand, the hold has to remember that it owns nothing any more. Its destructor
        // runs at the closing brace, after the claim has been taken again outside it, and must
        // leave that new claim alone.
        CSingleExecuteHold claim;
        claim.Release();
        EXPECT_TRUE(ClaimIsFree(m_Temp));
        // Someone else's claim taken after ours went is not given back a second time.
        CLimitSingleExecute::GetSingleExecute();
    }
    EXPECT_FALSE(ClaimIsFree(m_Temp));
    // This claim was taken without a hold, so it has to be freed by hand, or it would outlast the
    // test.
    CLimitSingleExecute::FreeSingleExecute();
}
