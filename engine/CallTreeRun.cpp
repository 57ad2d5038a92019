// The suite run: preparation, library load, the single-instance check, the init stage, the main walk,
// the exit stage, the report files, the result shown to the operator, and the stage failure handlers.
#include "engine/CallTree.h"

#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/TreeWithDataCtrl.h"
#include "engine/RunHolds.h"
#include "nodes/CallableNode.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/System.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/Harness.h"
#include "services/RunReporter.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <ios>
#include <new>
#include <string>

namespace {
constexpr COLORREF kRed = 0x0000FF;

bool PassesOrWarns(TEST_STATUS status) {
    return TestStatusPasses(status) || (status & TS_WARNING) != 0;
}

CWnd* DialogParent() {
    CWnd* parent = AfxGetMainWnd();
    return parent != nullptr ? parent : GetActiveWindow();
}

// The result dialog: OK only, the text as its content; kind 1 shows the information icon, any other
// non-zero kind the error icon.
void ShowResultDialog(const std::wstring& text, const std::wstring& title, int iconKind) {
    CDialogRequest request;
    request.kind = EDialogKind::TaskDialog;
    request.title = title;
    request.text = text;
    request.icon =
        iconKind == 1 ? EDialogIcon::Information : (iconKind != 0 ? EDialogIcon::Error : EDialogIcon::None);
    request.yesNo = false;
    request.parent = DialogParent();
    platform::ShowDialog(request);
}

void ShowAbortedUnexpectedly() {
    CUIUpdate::DoUpdate(true);
    ShowResultDialog(L"Test suite aborted unexpectedly", L"Test Results", 2);
}
} // namespace

const char* CCallTree::FailureEntryName(EStage stage) {
    switch (stage) {
    case EStage::eInit:
        return "Unexpected Failure in Test Suite Initialization";
    case EStage::eMain:
        return "Unexpected Failure in Test Suite Execution";
    case EStage::eExit:
        return "Unexpected Failure in Test Suite Exit";
    case EStage::eIdentity:
        break;
    }
    return "Unexpected Failure in Test Suite Setup";
}

void CCallTree::ClearExecutingFlags() {
    CTreeWithDataCtrl* tree = Tree();
    if (tree == nullptr)
        return;
    HTREEITEM const root = tree->GetRootItem();
    HTREEITEM item = root;
    while (item != nullptr) {
        if (CNodeInfo* node = tree->GetItemNode(item); node != nullptr && node->IsExecuting())
            node->SetExecuting(false);
        HTREEITEM next = item == root ? tree->GetChildItem(root) : tree->NextOne(item, root);
        item = next == root ? nullptr : next;
    }
}

void CCallTree::CallTree(ERunType runType, CTestSuiteLog* log) {
    // Every stage writes to the run's log; without one there is nothing to run against.
    if (log == nullptr)
        throw CTestSuiteException("Cannot run the test suite: no suite log was given.");

    CRunReporter reporter(log);
    reporter.SetSource(Utf16ToUtf8(SuiteFileName()), [this](const CNodeInfo* node) { return NodeLine(node); });
    // The views hear of the end on every way out, with the final message when there is one.
    std::string finalMessage;
    struct CFinished {
        CRunReporter& reporter;
        const std::string& message;
        ~CFinished() { reporter.RunFinished(message); }
    } finished{reporter, finalMessage};
    reporter.RunStarted();

    PrepareRun(runType, log);
    CTestLibraryHold library(*this);
    if (!library.IsLoaded())
        FailLibraryLoad(library, log);
    AnnounceLibrary(reporter, log);
    CSingleExecuteHold claim;
    bool executed = true;
    if (const std::string unusable = claim.UnusableLock(); !unusable.empty() || claim.AnotherInstanceRunning()) {
        RefuseSecondRun(reporter, log, unusable);
        executed = false;
    } else if (!RunStages(runType, reporter, library, claim)) {
        return; // the empty tree: nothing after the main sequence happens
    }
    CleanUp(reporter, log, library, claim);
    finalMessage = ShowResult(executed, reporter, log);
    EndRun();
}

// 1. Preparation: the run's type, cleared counts, the report name, the root's output location, no
// cancel request, and the verbosity and display pacing from the registry.
void CCallTree::PrepareRun(ERunType runType, CTestSuiteLog* log) {
    CAppState& app = *CAppState::m_sTheApp;
    m_pRunningNode = nullptr;
    m_pLastFinished = nullptr;
    m_pPlaceGroup = nullptr;
    m_PassPlace.made = false;
    m_pLog = log;
    SetRunType(runType);
    if (!m_SuiteTitle.empty())
        log->SetProperty("suite", m_SuiteTitle);
    log->SetProperty("runType", std::to_string(static_cast<int>(runType)));
    log->SetProperty("validation", app.m_Validation != 0 ? "true" : "false");
    if (CTreeWithDataCtrl* tree = Tree())
        tree->ResetNodeRunCounts();
    CAppState::ReportNamePart("");
    if (HTREEITEM root = GetRootItem()) {
        if (CNodeInfo* rootNode = Tree()->GetItemNode(root))
            rootNode->AddOutputLoc();
    }
    m_DoCancel = false;
    CUIUpdate::GetUIUpdate()->AbortFunction(false);
    std::string key;
    GetZTKey(key);
    const std::wstring wideKey = Utf8ToUtf16(key);
    std::uint32_t value = 0;
    if (TS_GetRegistryDword(HKEY_LOCAL_MACHINE, wideKey.c_str(), L"ZTLogVerbosity", &value))
        app.m_LogVerbosity = static_cast<std::uint8_t>(value & 0xFF);
    if (TS_GetRegistryDword(HKEY_LOCAL_MACHINE, wideKey.c_str(), L"ZTMinimumDisplayUpdateTime", &value))
        app.m_MinDisplayUpdateTime = value;
    app.m_pTULog = nullptr;
}

// 2. A library that did not load ends the run before anything is claimed or reported.
void CCallTree::FailLibraryLoad(CTestLibraryHold& library, CTestSuiteLog* log) {
    log->AttemptDeleteTempFiles();
    CString message = L"Unable to open test suite library: " + m_DLLName + L".  Error = " +
                      std::to_wstring(library.ErrorCode()) + L" - " + library.Diagnostic();
    if (!m_DLLLoadErrorText.empty())
        message += L"\r\n" + m_DLLLoadErrorText;
    library.Release();
    throw CTestSuiteException(Utf16ToUtf8(message));
}

// Which file was loaded depends on the folders searched: it is said, so that nobody tests a stale copy.
void CCallTree::AnnounceLibrary(CRunReporter& reporter, CTestSuiteLog* log) {
    const std::string loaded = LoadedLibraryPath();
    if (loaded.empty())
        return;
    log->SetLibraryPath(loaded);
    reporter.LibraryLoaded(loaded);
}

// 3. Another instance holds the claim: this run does not execute, but still writes its report files.
// A lock file that cannot be used at all refuses the run the same way, but nobody holds the claim then,
// so the text says what is wrong with the file and how to choose another instead.
void CCallTree::RefuseSecondRun(CRunReporter& reporter, CTestSuiteLog* log, const std::string& unusableLock) {
    log->m_RunStage = 1;
    CFormatInfo boldRed;
    boldRed.setBold(true, 700);
    boldRed.setColor(kRed);
    if (!unusableLock.empty()) {
        reporter.VerboseAt(0,
                           "\nThe single-instance lock cannot be used: " + unusableLock +
                               ".\n\nNo other run holds it: the file itself cannot be opened or locked. Choose "
                               "another lock file, in a folder that exists and is writable (ZTSUITE_LOCK_FILE=PATH).",
                           boldRed);
        return;
    }
    reporter.VerboseAt(0,
                       std::string_view("\nAnother ZT Test Suite is currently executing.\n\nOnly one Test Suite "
                                        "may run at one time."),
                       boldRed);
}

// Steps 4 to 7, the outer protected region: a failure of the identity step or of the exit stage is
// reported and the run goes on at the clean-up. False when the tree is empty (the run ends there).
bool CCallTree::RunStages(ERunType runType, CRunReporter& reporter, CTestLibraryHold& library,
                          CSingleExecuteHold& claim) {
    EStage stage = EStage::eIdentity;
    try {
        SetSuiteIdentity(runType);
        if (!RunInitAndMain(stage, reporter)) {
            // Nothing after this point runs, so the claim is given back here: holding it would refuse
            // every later run of every instance.
            claim.Release();
            library.Release();
            return false;
        }
        stage = EStage::eExit;
        RunExitStage(reporter);
    } catch (const std::bad_alloc&) {
        claim.Release();
        library.Release();
        throw;
    } catch (const CZTException& error) {
        ClearExecutingFlags();
        reporter.StageFailure(FailureEntryName(stage), std::string("TestSuiteException: ") + error.what(), nullptr,
                              TakeFault());
    } catch (...) {
        ClearExecutingFlags();
        reporter.StageFailure(FailureEntryName(stage), "TEST SUITE EXITED UNEXPECTEDLY.", nullptr, TakeFault());
        ShowAbortedUnexpectedly();
    }
    return true;
}

// 4. The suite's identity in its log, and the DEBUG_MODE and PROMPT_FOR_PARAMS variables.
void CCallTree::SetSuiteIdentity(ERunType runType) {
    m_Stage = EStage::eIdentity;
    CAppState& app = *CAppState::m_sTheApp;
    m_pLog->SetSuiteName(Utf16ToUtf8(m_CurrentXMLFileName).c_str());
    if (!m_RevisionNumber.empty())
        m_pLog->SetSuiteRevision(m_RevisionNumber.c_str());
    if (!m_RevisionDate.empty())
        m_pLog->SetSuiteRevisionDate(m_RevisionDate.c_str());
    if (CVariable* debugMode = FindConfig(L"DEBUG_MODE")) {
        if (runType == eNormalRun || runType == eDebugRun) {
            debugMode->SetType(eBool);
            debugMode->SetRawValue(runType == eDebugRun ? 1 : 0);
        }
    }
    if (CVariable* prompt = FindConfig(L"PROMPT_FOR_PARAMS")) {
        app.m_PromptForParams = 1;
        if (app.m_PromptForParamsMode == 0 || app.m_PromptForParamsMode == 1) {
            prompt->SetType(eBool);
            prompt->SetRawValue(static_cast<std::uint64_t>(app.m_PromptForParamsMode));
        }
    } else {
        app.m_PromptForParams = 0;
    }
}

// Steps 5 and 6, the inner protected region: a failure is reported and the run goes on at the exit
// stage; memory exhaustion passes on. False when the tree is empty.
bool CCallTree::RunInitAndMain(EStage& stage, CRunReporter& reporter) {
    const CFormatInfo errorFormat = CRunReporter::ErrorFormat();
    try {
        stage = m_Stage = EStage::eInit;
        m_InitPassed = RunInitStage(reporter);
        if (m_InitPassed) {
            if (m_DoCancel)
                HandleUserAbort();
            stage = m_Stage = EStage::eMain;
            if (!RunMainSequence(reporter))
                return false;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CZTException& error) {
        ClearExecutingFlags();
        reporter.StageFailure(FailureEntryName(stage), error.what(), &errorFormat, TakeFault());
    } catch (...) {
        ClearExecutingFlags();
        reporter.StageFailure(FailureEntryName(stage), "TEST SUITE ABORTED UNEXPECTEDLY.\r\n", &errorFormat,
                              TakeFault());
        ShowAbortedUnexpectedly();
    }
    return true;
}

// 5. The init stage: the engine's own list, so check marks and cancel requests do not apply. True when
// the last init function passed or warned (or there was none), so that the main sequence runs.
bool CCallTree::RunInitStage(CRunReporter& reporter) {
    TEST_STATUS initStatus = 1;
    for (CNodeInfo* node : m_InitNodes)
        node->ResetRunCount();
    for (CNodeInfo* node : m_InitNodes) {
        CRunningNode running(*this, node);
        auto* callable = dynamic_cast<CCallableNode*>(node);
        if (callable == nullptr)
            throw CTestSuiteException("Invalid node type for InitGroup:  " + Utf16ToUtf8(node->GetType()));
        if (auto* function = dynamic_cast<CFunctionNodeInfo*>(node)) {
            initStatus = CallFunction(function->GetAttribute(L"name"), function);
            if (!PassesOrWarns(initStatus)) {
                reporter.InitFailed();
                break;
            }
        } else {
            callable->Execute();
        }
    }
    return PassesOrWarns(initStatus);
}

// 6. The main sequence: the walk of the display tree until its end or a cancel request. False when
// there is no root item.
bool CCallTree::RunMainSequence(CRunReporter& reporter) {
    m_pLog->m_RunStage = 2;
    HTREEITEM item = GetRootItem();
    if (item == nullptr) {
        const CFormatInfo errorFormat = CRunReporter::ErrorFormat();
        reporter.PaneText("Internal Error NULL root item.\r\n\r\n", &errorFormat);
        return false;
    }
    CTreeWithDataCtrl* tree = Tree();
    CNodeInfo* rootNode = tree->GetItemNode(item);
    if (rootNode != nullptr)
        rootNode->SetExecuting(true);
    Sleep(0);
    while (item != nullptr && WalkGoesOn()) {
        CNodeInfo* node = tree->GetItemNode(item);
        if (auto* group = dynamic_cast<CGroupNodeInfo*>(node)) {
            CallGroup(group);
        } else if (auto* function = dynamic_cast<CFunctionNodeInfo*>(node);
                   function != nullptr && function->GetCheckedDescendents() > 0) {
            CRunningNode running(*this, function);
            CallFunction(function->GetAttribute(L"name"), function);
        } else if (auto* callable = dynamic_cast<CCallableNode*>(node)) {
            CRunningNode running(*this, callable);
            callable->Execute();
        }
        item = GetNextItem();
        if (item == nullptr) {
            m_DoCancel = false;
        } else if (m_DoCancel) {
            HandleUserAbort();
            break;
        } else if (m_WalkStopped) {
            break; // a lost worker could not be replaced; PrepareWorker said so
        }
    }
    if (rootNode != nullptr)
        rootNode->SetExecuting(false);
    return true;
}

// 7. The exit stage: always, whatever happened before, and not interrupted by a cancel.
void CCallTree::RunExitStage(CRunReporter& reporter) {
    m_Stage = EStage::eExit;
    m_pLog->m_RunStage = 3;
    CUIUpdate::DoUpdate(true);
    m_BetweenTestWaitPeriod = 0;
    for (CNodeInfo* node : m_ExitNodes)
        node->ResetRunCount();
    for (CNodeInfo* node : m_ExitNodes) {
        CRunningNode running(*this, node);
        auto* callable = dynamic_cast<CCallableNode*>(node);
        if (callable == nullptr)
            throw CTestSuiteException("Invalid node type for ExitGroup:  " + Utf16ToUtf8(node->GetType()));
        if (auto* function = dynamic_cast<CFunctionNodeInfo*>(node)) {
            const CString name = function->GetAttribute(L"name");
            if (!PassesOrWarns(CallFunction(name, function))) {
                reporter.ExitFunctionFailed(name);
                break;
            }
        } else {
            callable->Execute();
        }
    }
}

// 8. Clean-up: the claim and the library go first, then the report and summary files, whose stream
// failures are shown and passed over.
void CCallTree::CleanUp(CRunReporter& reporter, CTestSuiteLog* log, CTestLibraryHold& library,
                        CSingleExecuteHold& claim) {
    claim.Release();
    library.Release();
    // After the exit group, before the reports: a process the library left behind is named in them.
    ReportLeftBehind(reporter);
    const auto fileFailure = [&](const std::string& text) {
        reporter.PaneMessage(text, CRunReporter::ErrorFormat());
        CUIUpdate::DoUpdate(true);
        MessageBoxA(AfxGetMainWnd(), text.c_str(), "File Failure", MB_OK);
    };
    try {
        if (log->CreateReportFile())
            log->AttemptDeleteTempFiles();
    } catch (const std::ios_base::failure& failure) {
        fileFailure(std::string("Couldn't create log file:  ") + failure.what() + ".");
    }
    try {
        log->CreateSummaryFile();
    } catch (const std::ios_base::failure& failure) {
        fileFailure(std::string("Couldn't create summary file:  ") + failure.what() + ".");
    }
    CUIUpdate::DoUpdate(true);
    CAppState::FunctionIsExecuting(false);
}

// 9. The result: the final message, the report name, the validation verdict line and the dialog.
// Returns the final message.
std::string CCallTree::ShowResult(bool executed, CRunReporter& reporter, CTestSuiteLog* log) {
    const CAppState& app = *CAppState::m_sTheApp;
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    const bool suitePassed = reporter.ResultLog()->SuitePassed();
    std::string passText = "Completed";
    std::string failText = "Aborted";
    if (m_SuiteContainsTest) {
        passText = "Passed";
        failText = log->TestCount() > 0 ? "Failed" : "Aborted";
    }
    std::string message = "Test suite ";
    if (!executed) {
        message += "did not execute";
    } else {
        std::string result;
        if (app.m_Validation == 0) {
            result = m_DoCancel ? "Aborted" : (suitePassed ? passText : failText);
            message += result;
        } else {
            message += "Validation ";
            result = suitePassed && !ui->AbortFunction() ? passText : failText;
            message += result;
            const char* line =
                m_SuiteContainsTest
                    ? (suitePassed ? "Validation was successful" : "Validation was NOT successful")
                    : (suitePassed ? "Test Suite ran to completion" : "Test Suite did NOT run to completion");
            reporter.PaneLine(line, nullptr);
        }
        CAppState::AppendReportNamePart(" - " + result + (GetRunType() == eDebugRun ? " - DEBUG" : ""));
    }
    ui->UpdateUI(true);
    message += "!";
    if (m_SuiteContainsTest || !suitePassed)
        ShowResultDialog(Utf8ToUtf16(message), L"Results", executed || suitePassed ? 1 : 2);
    return message;
}

// 10. The harness's end of the suite.
void CCallTree::EndRun() {
    CAppState& app = *CAppState::m_sTheApp;
    CTULog* tuLog = app.m_pTULog;
    CTUUserInput* userInput = app.m_pUserInput;
    Common_EndTestSuite(tuLog, userInput);
    CUIUpdate::GetUIUpdate()->AbortFunction(false);
}
