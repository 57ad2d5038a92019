// What a run reports, in one place. The engine, the call dispatcher, the nodes and the variable store
// name what happened (a verbose line, a function that did not succeed, a stage that failed, ...); the
// reporter decides where it goes (the TU log, a test log, the output pane, the UI updater's queue) and
// tells the attached views.
#pragma once

#include "platform/Types.h"
#include "services/Measurement.h"
#include "services/StepRecord.h"
#include "ztsuite/TestStatus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CFormatInfo;
class CNodeInfo;
class CTestLog;
class CTestSuiteLog;
class CTULog;
struct COutputEntry;

// A view of what runs report: the host's display, the terminal, a console, a worker's forwarder.
//
// To attach one: derive, override what the view shows (every call has an empty default), and call
// CRunReporter::Attach(&view); call CRunReporter::Detach(&view) before it goes. Several views may be
// attached at once; each is told in the order it was attached. After Detach returns, no call to the
// view is in progress or will come. The calls come on the thread that reported: the engine's thread
// for everything but OnPaneItem, which also comes from any thread that queues pane output (a test
// library's own threads, the host). A view must not attach or detach from inside one of these calls,
// and must not throw from them.
class IRunObserver {
public:
    virtual ~IRunObserver();

    // A text, or a format alone, joined the registered output pane's queue; told in queue order while
    // the queue is locked, so keep it short and queue nothing from here.
    virtual void OnPaneItem(const COutputEntry& entry);
    // False for a view that never looks at pane items (asked when it attaches): with no view that
    // does, the queue tells nobody, which spares every queued text a call to each view.
    virtual bool WantsPaneItems() const;
    // CCallTree::CallTree began, or ended with this final message ("Test suite Passed!"); a run that
    // ended before its result (the library did not load, the tree was empty, memory ran out) ends with
    // an empty one.
    virtual void OnRunStarted();
    virtual void OnRunFinished(const std::string& finalMessage);
    // The run loaded its test library from this file (the path the loader resolved the suite's "dll"
    // to): told once per run, before any function is called.
    virtual void OnLibraryLoaded(const std::string& path);
    // A function node is about to be called (its test log is open), and its result has been counted
    // into it and its ancestors (the node's counts include it).
    virtual void OnFunctionStarted(CNodeInfo& node);
    virtual void OnNodeResult(CNodeInfo& node, TEST_STATUS status);
    // Then, to a view that wants it (asked when it attaches), the step's record as it stands with its
    // result in: what the step came to, its messages, its duration, the arguments its call received.
    // Valid during the call only.
    virtual void OnStepResult(CNodeInfo& node, const CStepRecord& record);
    virtual bool WantsStepResults() const;
    // The step's record could not be written to the run log (a full disk): the step is aborted with
    // line, whether or not its result was told before.
    virtual void OnStepNotRecorded(CNodeInfo& node, const std::string& line);
    // Executing marks or counts of the tree's nodes changed: the tree wants redrawing.
    virtual void OnTreeChanged();
    // The UI updater let an update through (paced by the minimum display update time unless forced).
    virtual void OnUpdate(bool force);
    // What the run read leniently, named once (CRunReporter::LenientReading): one line, without a break.
    virtual void OnNotice(const std::string& text);
};

// The output pane as reports reach it; the display registers the process's pane (the host's, or a
// headless one nobody shows before a host registers).
class IOutputPane {
public:
    virtual ~IOutputPane();
    // Queue only, from any thread; a null format means none.
    virtual void Append(const wchar_t* text, CFormatInfo* format) = 0;
    virtual void AppendLine(const wchar_t* text, CFormatInfo* format) = 0; // text + "\r\n"
    virtual void Append(const char* text, CFormatInfo* format) = 0;
    virtual void AppendLine(const char* text, CFormatInfo* format) = 0;
    // Where the next text queued will land (the text shown and what is queued before it); selects the
    // next of the locations. Both take the pane's lock.
    virtual bool GetTextEnd(_charrange& end) = 0;
    virtual bool GotoNext(const std::vector<_charrange>& locations) = 0;
    // The first text position the pane can still show (0: all of its text); takes the pane's lock.
    virtual std::int32_t HeldTextStart();
};

// One run's reporter, owned by the run (CCallTree::CallTree makes one on its stack). While it exists
// it is the current one, which the dispatcher, the nodes and the variable store report through;
// between runs the current one is the process's idle reporter, which has no run log.
//
// Two suite logs are in play and may differ: the run's log (the `log` argument of CallTree) holds the
// engine's own entries and the test logs it opens; the application state's (`m_pSuiteLog`, may be
// null) is the one test libraries and the dispatcher write to and results are counted from. Every
// operation below says which one it uses.
class CRunReporter {
public:
    // Becomes the current reporter until it goes; runLog is the run's suite log and must outlive it.
    explicit CRunReporter(CTestSuiteLog* runLog);
    // Makes the reporter current before it the current one again.
    ~CRunReporter();
    CRunReporter(const CRunReporter&) = delete;
    CRunReporter& operator=(const CRunReporter&) = delete;

    // The reporter of the run in progress, else the idle one. Lives until the run ends.
    static CRunReporter& Current();

    static void Attach(IRunObserver* observer);
    static void Detach(IRunObserver* observer);
    // The display registers its pane once, when the library loads; null restores "no pane" (reports
    // meant for the pane are then dropped).
    static void SetPane(IOutputPane* pane);

    // The logs. ResultLog: the application state's, or the run's when the host installed none there.
    CTestSuiteLog* RunLog() const { return m_pRunLog; }
    static CTestSuiteLog* StateLog();
    CTestSuiteLog* ResultLog() const;
    // The TU log, when one is installed; the enabled one, when it is also switched on.
    static CTULog* TULog();
    static CTULog* EnabledTULog();

    // Verbose output: the UI updater's queue, at level 0 in a validation run and 5 otherwise unless a
    // level is given.
    static unsigned VerboseLevel();
    void Verbose(std::wstring_view text, COLORREF colour);
    void Verbose(std::wstring_view text, const CFormatInfo& format);
    // utf8: exactly `text` in UTF-8, kept by a caller that reports the same text on every step.
    void Verbose(std::wstring_view text, std::string_view utf8, COLORREF colour);
    void VerboseAt(unsigned level, std::string_view text, const CFormatInfo& format);
    void VerboseAt(unsigned level, std::wstring_view text, const CFormatInfo& format);
    void VerboseAt(unsigned level, std::string_view text, COLORREF colour);
    void VerboseAt(unsigned level, std::wstring_view text, COLORREF colour);
    // An item of the UI updater's queue, always shown. The same queue as the pane's once a host has
    // registered one; before that the two differ, and each caller keeps the one it always used.
    void QueueItem(const std::string& text, const CFormatInfo& format);

    // The output pane: text as it is, a line (text + "\r\n"), and a message that ends with a line
    // break (one is added when the text has none).
    void PaneText(const char* text, const CFormatInfo* format);
    void PaneLine(const char* text, const CFormatInfo* format);
    void PaneLine(const wchar_t* text, const CFormatInfo* format);
    void PaneMessage(const std::string& text, const CFormatInfo& format);
    // The run's error format: bold 700, italic, red.
    static CFormatInfo ErrorFormat();

    // Where the pane's next text will land, for a node's output location; false when there is no pane. heldFrom: the
    // first position the pane can still show (see IOutputPane::HeldTextStart).
    static bool OutputLocation(_charrange& end, std::int32_t& heldFrom);
    // Has the pane select the next of the locations; also outside a run.
    static void GotoOutput(const std::vector<_charrange>& locations);
    // Called by the registered pane's queue for every item, under the queue's lock.
    static void NotifyPaneItem(const COutputEntry& entry);
    // Called by the UI updater when it lets an update through.
    static void NotifyUpdate(bool force);

    void RunStarted();
    void RunFinished(const std::string& finalMessage);
    // "Test library: PATH" in the pane, and the views told.
    void LibraryLoaded(const std::string& path);
    void FunctionStarted(CNodeInfo& node);
    // Sends the main window the node-result message (0x8018) and tells the views.
    void NodeResult(CNodeInfo& node, TEST_STATUS status);
    // A step whose record the run log could not take: line goes to the pane as it is and the views
    // are told.
    void StepNotRecorded(CNodeInfo& node, const std::string& line);
    void TreeChanged();

    // The engine's explanation of a function that returned a status that neither passes nor warns and
    // that wrote no failure or abort itself. testLog: the function's own test log.
    void FunctionDidNotSucceed(const std::string& name, TEST_STATUS status, CTestLog& testLog);
    // The dispatcher's explanation of an abort (an exception that escaped the marshalling or the call).
    void CallAbort(const std::wstring& text);
    // The explanation of a call whose process was lost (it crashed, exited, timed out or was ended):
    // as CallAbort, but in the pane in the error format, since nothing else on the screen says that a
    // process died.
    void CallLost(const std::wstring& text);
    // A CZTException thrown by a test function during the call itself.
    void CallException(const std::string& message);
    // A validation run did not call the function, which takes parameters and none by reference: its
    // log says so, for the views.
    void NotCalledInValidation();
    // The function the node names is not exported by the test library.
    void MissingFunction(const std::wstring& text);
    // The record of a user's cancel request. `where` names the node the run stopped after, with its
    // line (empty when none ran).
    void UserAbort(const std::string& where = std::string());
    // An error that ended a run stage (caught by the run's handlers). entryName: the engine entry that
    // records it for the run; logFormat: the format of the TU log write; where: the node at fault with
    // its line (empty when none was running).
    void StageFailure(const char* entryName, const std::string& message, const CFormatInfo* logFormat,
                      const std::string& where = std::string());
    // An init function that failed (the init stage ends), and an exit function that failed (the exit
    // stage ends): each in an engine entry of its own in the run log.
    void InitFailed();
    void ExitFunctionFailed(const std::wstring& name);
    // A lost worker process replaced by a new one in which the init group's functions run again: an
    // engine entry of the run log (not an actual test, nothing counted) takes what they write, and the
    // pane says so. ReinitialisationEnded closes the entry; a non-empty `failure` is written to it as
    // an abort and shown in the error format.
    void ReinitialisationStarted();
    void ReinitialisationEnded(const std::string& failure);
    // The engine's word on where the calls run (a worker that did not start, the rest of the main
    // sequence skipped): the pane, in the error format.
    void WorkerMessage(const std::string& text);
    // A variable type check that failed in a validation run.
    void ValidationMismatch(const std::wstring& message);
    // What a test library reports (ZTLogMessage, ZTOutputText), in the engine's process whether the call
    // runs there or in a worker: a message goes into the running test's log and the UI updater's
    // queue (nothing without a running test), a text into the queue alone.
    void LibraryMessage(TEST_STATUS status, const std::string& text);
    void LibraryText(const std::string& text);
    // A measurement a test library recorded (ZTMeasureNumber, ...), in the engine's process wherever
    // the call runs: without limits of its own it takes those of the run's [Limits]; its verdict is
    // set and written to the running test's log as LibraryMessage writes (a failure outside its
    // limits, an information line inside them, nothing without limits), and it joins the step's
    // facts. True unless it failed or is a NaN. Throws CZTRunTimeException, recording nothing, for a
    // call outside a running test, an empty name, a name this step already recorded, or limits that
    // contradict each other.
    bool LibraryMeasurement(CMeasurement& measurement);

    // Every lenient reading of what a user wrote (a value text that names no variable, read as 0; a
    // setting passed over for its default) is named through here, so that each reads the same wherever
    // it is met and a reader finds them all in one place: the pane, the views (OnNotice) and, in a run,
    // the run log, from which the report's <system-err> and the summary name them. Named once per key
    // in a run (a node's text read on every pass says so once); a null key is named every time. Line 0:
    // the reading belongs to no line of the file.
    void LenientReading(const void* key, const std::string& file, int line, const std::string& text,
                        const std::string& why, const std::string& readAs);
    // The one wording: "FILE:LINE: 'TEXT' WHY and is read as READAS".
    static std::string LenientReadingText(const std::string& file, int line, const std::string& text,
                                          const std::string& why, const std::string& readAs);
    // The run log property a notice is kept under ("notice." and its number, in the order they came).
    static bool IsNoticeProperty(const std::string& name);
    // Where the nodes of the suite being run come from, for the readings named while it runs: the
    // engine sets them as the run starts. SourceLine: the node's line, 0 when unknown.
    void SetSource(std::string file, std::function<int(const CNodeInfo*)> lineOf);
    const std::string& SourceFile() const { return m_SourceFile; }
    int SourceLine(const CNodeInfo* node) const { return m_LineOf ? m_LineOf(node) : 0; }

private:
    struct CIdle {};
    explicit CRunReporter(CIdle) : m_pRunLog(nullptr), m_pPrevious(nullptr) {}
    // The engine's own entry in the run log: closes the current test log, opens `name`, not an actual
    // test, with its header.
    CTestLog* OpenEntry(const char* name);
    // An engine entry of its own for what went wrong outside a test's own result, so that a test that
    // had already finished keeps its result: the text, with where it happened, as an abort.
    void RunLevelEntry(const char* name, const std::string& text, const std::string& where);

    CTestSuiteLog* m_pRunLog;
    CRunReporter* m_pPrevious;
    CStepRecord m_StepResult; // reused from one step to the next
    std::string m_SourceFile;
    std::function<int(const CNodeInfo*)> m_LineOf;
    std::vector<const void*> m_Named; // the keys of the readings named, sorted
    std::size_t m_Notices = 0;
};
