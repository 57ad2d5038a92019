// The engine: holds the loaded suite and its settings, and runs it from start to end.
// The main sequence lives in the display tree; the engine owns the init and exit nodes and, during a
// run, the loaded test library.
#pragma once

#include "platform/Types.h"
#include "platform/WString.h"
#include "services/RunType.h"
#include "ztsuite/TestStatus.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CNodeInfo;
class CGroupNodeInfo;
class CFunctionNodeInfo;
class CDLLWrapper;
class CTestSuiteLog;
class CTestLog;
class CVariable;
class CTreeWithDataCtrl;
class CFormatInfo;
class CRunReporter;
class CTestLibraryHold;
class CSingleExecuteHold;
class CCallWorker;
namespace platform {
struct LeftBehind;
}

// Where a run's calls into the test library run.
struct CCallIsolation {
    // In a worker process that the engine supervises: a function that crashes, exits or hangs aborts
    // its step and the run goes on in a new worker. Otherwise in this process, as a debugger wants.
    bool inWorker = false;
    // In this process: load the library in a child process first, so that a library whose loading
    // crashes or exits is reported as a failed load instead of ending this process.
    bool probeLoad = false;
    // In a worker: a call not returned after this long is ended and its step aborted (0: no limit).
    std::chrono::milliseconds stepTimeout{0};
    // In a worker: after a lost worker the rest of the main sequence is skipped.
    bool stopOnCrash = false;
    // In a worker: asked while a call runs; true ends the call now (the operator asked again).
    std::function<bool()> endRequested;
    // Asked while the run's library loads in a child process at the run's start (the worker, or the
    // trial load); true ends the load, which then fails as cancelled (the operator asked to stop). A
    // worker started later in the run (after a lost one) is ended by endRequested instead: the exit
    // group of a cancelled run still needs it.
    std::function<bool()> loadCancelled;
    // In this process: while a call runs, a fatal signal or an exit names the function on standard
    // error (see platform/CrashLine.h; the host installs the handlers and chooses the status).
    bool crashLine = false;
    // In this process: the library's code stays mapped after the run until the process ends, for a
    // host that ends when its run does. Otherwise it is unmapped when the run is over. Either way a
    // thread the library started lives on in it past the report files.
    bool keepLibraryCode = false;
    // What the library leaves running when the run ends (in a worker: its process group; in this
    // process: the children it started) is named and left alone, instead of being ended.
    bool keepChildren = false;
};

class CCallTree {
public:
    static constexpr std::uint32_t DEFAULT_WAIT_TIME = 1500;
    // The cancel request: set by Cancel from any thread, read by the walks between items.
    static std::atomic<bool> m_DoCancel;

    CCallTree();
    virtual ~CCallTree();
    CCallTree(const CCallTree&) = delete;
    CCallTree& operator=(const CCallTree&) = delete;

    // Forgets the loaded suite: init and exit nodes, the display tree with its nodes, every variable,
    // the revision texts and the test library. Keeps names, debug-mode memory and the wait period.
    void ClearTree();

    // The engine takes ownership of the node.
    void AddInitNode(CNodeInfo* node);
    void AddExitNode(CNodeInfo* node);
    // Adds a display-tree item through the registered document display; data is the node pointer,
    // which the tree then owns.
    void AddToTree(int level, const wchar_t* text, std::uint64_t data);

    bool IsChecked(HTREEITEM item) const;
    // Function, set, information and question nodes, groups, and a plain node of type "Root".
    static bool ValidNodeType(CNodeInfo* node);
    static bool ValidSimpleGroupNodeType(CNodeInfo* node);

    ERunType GetRunType() const;
    void SetRunType(ERunType runType);
    void SetDebugMode(ERunType runType);
    void UpdateDebugMode();

    void SetCurrentXMLFileName(const CString& fileName) { m_CurrentXMLFileName = fileName; }
    const CString& GetCurrentXMLFileName() const { return m_CurrentXMLFileName; }
    void SetDLLName(const CString& name) { m_DLLName = name; }
    const CString& GetDLLName() const { return m_DLLName; }
    void SetDLLLoadErrorText(const CString& text) { m_DLLLoadErrorText = text; }
    const CString& GetDLLLoadErrorText() const { return m_DLLLoadErrorText; }
    void SetLogFileName(const wchar_t* suiteName);
    const wchar_t* GetLogFileName() const { return m_LogFileName.c_str(); }
    // The suite's name as the document gives it (UTF-8), before it was made a file name.
    const std::string& GetSuiteTitle() const { return m_SuiteTitle; }
    void SetRevisionNumber(const std::string& revision);
    void SetRevisionDate(const std::string& date);
    const std::string& GetRevisionNumber() const { return m_RevisionNumber; }
    const std::string& GetRevisionDate() const { return m_RevisionDate; }
    void SuiteContainsTest(bool containsTest) { m_SuiteContainsTest = containsTest; }
    bool SuiteContainsTest() const { return m_SuiteContainsTest; }
    std::uint32_t BetweenTestWaitPeriod() const { return m_BetweenTestWaitPeriod; }
    void BetweenTestWaitPeriod(std::uint32_t milliseconds) { m_BetweenTestWaitPeriod = milliseconds; }
    // How many more times a main-sequence test that fails or aborts is called (0: never again).
    std::uint32_t Retries() const { return m_Retries; }
    void Retries(std::uint32_t retries) { m_Retries = retries; }

    const std::vector<CNodeInfo*>& GetInitNodes() const { return m_InitNodes; }
    const std::vector<CNodeInfo*>& GetExitNodes() const { return m_ExitNodes; }
    // The node the run is executing now (the innermost: a function, a set, a popup, else its group);
    // null between runs. A host asks it from inside a call the node makes, a dialog's say.
    const CNodeInfo* RunningNode() const { return m_pRunningNode; }

    // Takes effect at the next run.
    void SetIsolation(CCallIsolation isolation);
    // True while the engine holds a test library (in this process or in a worker).
    bool HoldsTestLibrary() const;
    const CCallIsolation& GetIsolation() const { return m_Isolation; }

    // Requests a cancel; returns at once. Safe from another thread or from the host's UI handler.
    void Cancel();

    bool VariableExists(const CString& name) const;

    // The line of the document a node was read from (the parser says), for the messages that name the
    // node at fault; 0 when unknown. Forgotten with the tree.
    void SetNodeLine(const CNodeInfo* node, int line);
    int NodeLine(const CNodeInfo* node) const;

    // Runs the loaded suite. log must live until the call returns. Throws CTestSuiteException when the
    // test library cannot be loaded or log is null, and passes std::bad_alloc on; every other failure
    // is reported and the run goes on.
    void CallTree(ERunType runType, CTestSuiteLog* log);

    // Checks and applies the "ZTconfig" attribute of a variable the parser has just declared.
    void ProcessConfig(std::map<std::wstring, std::wstring>& attributes, CVariable& variable);

protected:
    void DeleteNodes(std::vector<CNodeInfo*>& nodes);
    HTREEITEM GetRootItem();
    HTREEITEM GetNextItem();
    CVariable* FindConfig(const CString& configName);

    void CallGroup(CGroupNodeInfo* const group);
    TEST_STATUS CallFunction(const CString& name, CFunctionNodeInfo* const node);
    void HandleUserAbort();

private:
    // The stages of CallFunction. A step whose condition is false is only reported; the others get a
    // test log (`testLog` set as soon as it is open, for the failure handlers), the call, the counts
    // and the views' notice (`status` set as soon as the call returned), then the wait between steps.
    void RecordSkippedStep(const CFunctionNodeInfo& node, const CString& label, bool actualTest);
    void OpenStepLog(CFunctionNodeInfo& node, const CString& label, bool actualTest, CTestLog*& testLog);
    // mayRetry: a failure or abort of this attempt is retried, so it is neither counted nor told.
    void RunStep(const CString& name, CFunctionNodeInfo& node, CTestLog& testLog, bool actualTest,
                 TEST_STATUS& status, bool mayRetry);
    // After a failed attempt: the wait, then the next attempt begun (true), or the attempt kept as the
    // step's result (false: a cancel, --on-crash stop, no worker to be had).
    bool RetryStep(CFunctionNodeInfo& node, const CString& label, CTestLog& testLog, TEST_STATUS status);
    // Counts the step's result into the node and, for a test, every ancestor.
    static void CountStep(CFunctionNodeInfo& node, bool actualTest);
    void WaitBetweenSteps();
    // The stages of CallGroup: its passes while the loop goes on, the children of one pass in the walk's
    // order, and one child run as its kind is.
    void RunGroupPasses(CGroupNodeInfo& group, HTREEITEM groupItem);
    void RunGroupChildren(HTREEITEM groupItem);
    void RunChild(CNodeInfo& child);

private:
    // Which part of a run is in progress; names the engine's own log entry when a stage fails.
    enum class EStage { eIdentity, eInit, eMain, eExit };
    static const char* FailureEntryName(EStage stage);

    // The stages of CallTree, in order. Each that can end the run early says how.
    void PrepareRun(ERunType runType, CTestSuiteLog* log);
    // Throws the load failure to the host, the library already released.
    [[noreturn]] void FailLibraryLoad(CTestLibraryHold& library, CTestSuiteLog* log);
    void AnnounceLibrary(CRunReporter& reporter, CTestSuiteLog* log);
    // unusableLock: why the lock file cannot be used, when that is the reason; empty when another
    // instance holds the claim.
    void RefuseSecondRun(CRunReporter& reporter, CTestSuiteLog* log, const std::string& unusableLock);
    // Steps 4 to 7 and their failure handlers; false when the tree is empty and the run ends there
    // (claim and library released).
    bool RunStages(ERunType runType, CRunReporter& reporter, CTestLibraryHold& library, CSingleExecuteHold& claim);
    void SetSuiteIdentity(ERunType runType);
    bool RunInitAndMain(EStage& stage, CRunReporter& reporter);
    // True when the main sequence may run.
    bool RunInitStage(CRunReporter& reporter);
    // False when there is no root item.
    bool RunMainSequence(CRunReporter& reporter);
    void RunExitStage(CRunReporter& reporter);
    void CleanUp(CRunReporter& reporter, CTestSuiteLog* log, CTestLibraryHold& library, CSingleExecuteHold& claim);
    // Returns the final message.
    std::string ShowResult(bool executed, CRunReporter& reporter, CTestSuiteLog* log);
    void EndRun();

    // The registered display's tree; null before a host registers its windows.
    CTreeWithDataCtrl* Tree();
    void RedrawTree();
    // Clears the executing mark of every node of the tree, after a stage ended by an exception.
    void ClearExecutingFlags();

    friend class CTestLibraryHold;
    // The test library for a run: in a worker, or in this process (after a child's trial load when
    // asked). False with the loader's code and text when it does not load.
    bool LoadTestLibrary(std::uint32_t& code, CString& diagnostic);
    // Unloads the library: ends the worker, or releases the module; then ends (or keeps) what the
    // library left running, which ReportLeftBehind names.
    void ReleaseTestLibrary();
    // Says in the pane and the run log what the library left running and what became of it.
    void ReportLeftBehind(CRunReporter& reporter);
    // The file the test library was loaded from (absolute), in the worker or here; empty when none.
    std::string LoadedLibraryPath() const;
    // Before a call in a worker: a lost worker is replaced, and the init group's functions run again in
    // the new one when the init stage had passed. False when that failed: in the main sequence the walk
    // then stops as after a cancel.
    bool PrepareWorker();
    bool RestartWorker();
    TEST_STATUS InvokeFunction(CFunctionNodeInfo& node, const CString& name);
    // The walk goes on: no cancel request, and no lost worker that stopped it.
    bool WalkGoesOn() const { return !m_DoCancel && !m_WalkStopped; }

    // Names the node being run, for the stage failure handlers: a scope left by an exception keeps its
    // node, so that the innermost node at fault is the one named; a scope of a node that is not a group
    // left normally makes it the last one finished, which a cancel names.
    class CRunningNode {
    public:
        CRunningNode(CCallTree& tree, CNodeInfo* node);
        ~CRunningNode();
        CRunningNode(const CRunningNode&) = delete;
        CRunningNode& operator=(const CRunningNode&) = delete;

    private:
        CCallTree& m_Tree;
        CNodeInfo* m_Node;
        CNodeInfo* m_Saved;
        int m_Exceptions;
    };
    // The node as a message names it: its kind, its label or name, the line and the suite's file
    // ("Set "total", line 23 of suite.xml"); empty for null.
    std::string Describe(const CNodeInfo* node) const;
    // The suite's file without its folders, as messages name it.
    CString SuiteFileName() const;
    // Where a step stands, for the reports (see ReportPlace in CallTreeExecute.cpp).
    void ReportPlace(const CNodeInfo& node, std::int32_t runStage, std::string& path, std::string& pass);
    // The test steps of a group not run because its condition is false, each recorded once as skipped
    // with the group and its condition as the reason; unchecked steps are left out.
    void RecordSkippedGroup(CGroupNodeInfo& group, HTREEITEM groupItem);
    // The node at fault of the failure being handled, described, and forgotten.
    std::string TakeFault();

    struct DebugMode {
        bool set = false;
        ERunType runType = eNormalRun;
    };

    CString m_DLLName;
    CString m_DLLLoadErrorText;
    std::vector<CNodeInfo*> m_InitNodes;
    std::vector<CNodeInfo*> m_ExitNodes;
    CString m_LogFileName;
    std::string m_SuiteTitle;
    HTREEITEM m_CurrentItem = nullptr;
    CDLLWrapper* m_pTestLibrary = nullptr;
    std::uint32_t m_BetweenTestWaitPeriod = 0;
    std::uint32_t m_Retries = 0;
    std::map<CString, DebugMode> m_DebugModes;
    CString m_CurrentXMLFileName;
    std::string m_RevisionNumber;
    std::string m_RevisionDate;
    CTestSuiteLog* m_pLog = nullptr;
    bool m_SuiteContainsTest = false;
    CCallIsolation m_Isolation;
    std::string m_CrashSubject; // the crash line's subject while a call runs in process
    std::unique_ptr<CCallWorker> m_pWorker;
    std::string m_LibraryPath;
    // In this process: the children there were before the library loaded (the host's own).
    std::vector<int> m_ChildrenBefore;
    std::vector<platform::LeftBehind> m_LeftBehind;
    EStage m_Stage = EStage::eIdentity;
    bool m_InitPassed = false;
    bool m_WalkStopped = false;

    std::map<const CNodeInfo*, int> m_NodeLines;
    CNodeInfo* m_pRunningNode = nullptr;
    CNodeInfo* m_pLastFinished = nullptr;
    // The names of the groups down to m_pPlaceGroup, joined by '/', when none of them is a loop: the
    // steps of one group share it, and a group entered from it adds its own name, so that a step's
    // place costs the same however deep it stands. Forgotten at the start of every run.
    const CNodeInfo* m_pPlaceGroup = nullptr;
    std::string m_PlaceGroups;
    // The place last made for a step in a loop or outside any group, and what it was made from.
    struct CPassPlace {
        bool made = false;
        const CNodeInfo* parent = nullptr;
        std::int32_t runStage = 0;
        std::uint64_t passesBegun = 0;
        std::string path, pass;
    };
    CPassPlace m_PassPlace;
};
