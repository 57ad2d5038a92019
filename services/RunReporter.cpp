// The run's reporter: where each kind of report goes, and the views that are told about it.
#include "services/RunReporter.h"

#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/TULog.h"
#include "services/UIUpdate.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

IRunObserver::~IRunObserver() = default;
void IRunObserver::OnPaneItem(const COutputEntry&) {}
bool IRunObserver::WantsPaneItems() const {
    return true;
}
void IRunObserver::OnRunStarted() {}
void IRunObserver::OnRunFinished(const std::string&) {}
void IRunObserver::OnLibraryLoaded(const std::string&) {}
void IRunObserver::OnFunctionStarted(CNodeInfo&) {}
void IRunObserver::OnNodeResult(CNodeInfo&, TEST_STATUS) {}
void IRunObserver::OnStepResult(CNodeInfo&, const CStepRecord&) {}
bool IRunObserver::WantsStepResults() const {
    return false;
}
void IRunObserver::OnStepNotRecorded(CNodeInfo&, const std::string&) {}
void IRunObserver::OnTreeChanged() {}
void IRunObserver::OnUpdate(bool) {}
void IRunObserver::OnNotice(const std::string&) {}

IOutputPane::~IOutputPane() = default;
std::int32_t IOutputPane::HeldTextStart() {
    return 0;
}

namespace {

constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kCyan = 0xFFFF00;
constexpr COLORREF kYellow = 0x00FFFF;
// A lenient reading: not an error, but not to be read past.
constexpr COLORREF kNoticeOrange = 0x0060C0;

// The attached views, as an immutable list that a new Attach or Detach replaces. A call to the views
// takes no lock (a view may report, pane items are told under the queue's lock, and a step tells the
// views several times): it is counted in one of two halves, and a replacement frees the old list only
// once both halves have emptied since it was installed. New calls go to the half a replacement turned
// to, so neither half fills again while the replacement waits for it.
struct CObserverList {
    std::vector<IRunObserver*> observers;
};

struct CObservers {
    ~CObservers() { delete current.load(); }
    std::mutex mutex; // one replacement at a time
    std::atomic<CObserverList*> current{new CObserverList};
    std::atomic<int> half{0};
    std::atomic<int> users[2] = {0, 0};
    std::atomic<bool> any{false};
    std::atomic<bool> anyPaneItems{false};
    std::atomic<bool> anyStepResults{false};
};

CObservers& Observers() {
    static CObservers observers;
    return observers;
}

#ifndef NDEBUG
// How deep this thread is inside telling the views; attaching or detaching from there would wait for
// itself. Counted only where the assertion reads it: every step tells the views several times.
thread_local int t_TellDepth = 0;
#endif

template <class Call> void Tell(Call&& call) {
    CObservers& observers = Observers();
    if (!observers.any.load(std::memory_order_acquire))
        return;
    // Counted first, then checked that the half is still the one new calls go to: a replacement that
    // turned in between may not have seen the count, so count again in the other half.
    int half = observers.half.load();
    for (;;) {
        observers.users[half].fetch_add(1);
        const int now = observers.half.load();
        if (now == half)
            break;
        observers.users[half].fetch_sub(1);
        half = now;
    }
    struct CUse {
        std::atomic<int>& users;
        explicit CUse(std::atomic<int>& u) : users(u) {
#ifndef NDEBUG
            ++t_TellDepth;
#endif
        }
        ~CUse() {
#ifndef NDEBUG
            --t_TellDepth;
#endif
            users.fetch_sub(1, std::memory_order_release);
        }
    } use{observers.users[half]};
    for (IRunObserver* observer : observers.current.load()->observers)
        call(*observer);
}

// Installs the list that `change` makes of the current one, then frees the old one once no call uses it.
template <class Change> void ReplaceObservers(Change&& change) {
    assert(t_TellDepth == 0 && "a view must not attach or detach from inside a call to the views");
    CObservers& observers = Observers();
    std::lock_guard<std::mutex> lock(observers.mutex);
    CObserverList* old = observers.current.load();
    auto* next = new CObserverList;
    next->observers = old->observers;
    change(next->observers);
    observers.current.store(next);
    observers.any.store(!next->observers.empty(), std::memory_order_release);
    observers.anyPaneItems.store(std::any_of(next->observers.begin(), next->observers.end(),
                                             [](const IRunObserver* o) { return o->WantsPaneItems(); }),
                                 std::memory_order_release);
    observers.anyStepResults.store(std::any_of(next->observers.begin(), next->observers.end(),
                                               [](const IRunObserver* o) { return o->WantsStepResults(); }),
                                   std::memory_order_release);
    // A call that read the old list is counted in one half or the other: turn new calls away from each
    // half in turn and wait for it to empty.
    for (int turn = 0; turn < 2; ++turn) {
        const int half = observers.half.load();
        observers.half.store(1 - half);
        while (observers.users[half].load() != 0)
            std::this_thread::yield();
    }
    delete old;
}

std::atomic<IOutputPane*> s_Pane{nullptr};
std::atomic<CRunReporter*> s_Current{nullptr};

CAppState& App() { return *CAppState::m_sTheApp; }

CFormatInfo BoldRed() {
    CFormatInfo format;
    format.setBold(true, 700);
    format.setColor(kRed);
    return format;
}

CFormatInfo BoldRedOn(COLORREF background) {
    CFormatInfo format = BoldRed();
    format.setBackColor(background);
    return format;
}

CTestLog* StateTestLog() {
    CTestSuiteLog* suite = CRunReporter::StateLog();
    return suite != nullptr ? suite->CurrentTestLog() : nullptr;
}

} // namespace

CRunReporter::CRunReporter(CTestSuiteLog* runLog)
    : m_pRunLog(runLog), m_pPrevious(s_Current.exchange(this)) {}

CRunReporter::~CRunReporter() {
    s_Current.store(m_pPrevious);
}

CRunReporter& CRunReporter::Current() {
    if (CRunReporter* current = s_Current.load())
        return *current;
    // Between runs there is no run log: only the application state's logs and the pane.
    static CRunReporter idle{CIdle{}};
    return idle;
}

void CRunReporter::Attach(IRunObserver* observer) {
    if (observer == nullptr)
        return;
    ReplaceObservers([observer](std::vector<IRunObserver*>& list) {
        if (std::find(list.begin(), list.end(), observer) == list.end())
            list.push_back(observer);
    });
}

void CRunReporter::Detach(IRunObserver* observer) {
    ReplaceObservers([observer](std::vector<IRunObserver*>& list) { std::erase(list, observer); });
}

void CRunReporter::SetPane(IOutputPane* pane) {
    s_Pane.store(pane);
}

CTestSuiteLog* CRunReporter::StateLog() {
    return App().m_pSuiteLog;
}

CTestSuiteLog* CRunReporter::ResultLog() const {
    CTestSuiteLog* state = StateLog();
    return state != nullptr ? state : m_pRunLog;
}

CTULog* CRunReporter::TULog() {
    return App().m_pTULog;
}

CTULog* CRunReporter::EnabledTULog() {
    CTULog* log = App().m_pTULog;
    return log != nullptr && log->m_Enabled != 0 ? log : nullptr;
}

unsigned CRunReporter::VerboseLevel() {
    return App().m_Validation != 0 ? 0u : 5u;
}

void CRunReporter::Verbose(std::wstring_view text, COLORREF colour) {
    CUIUpdate::GetBuffer()->AddVerbose(text, VerboseLevel(), colour);
}

void CRunReporter::Verbose(std::wstring_view text, std::string_view utf8, COLORREF colour) {
    CUIUpdate::GetBuffer()->AddVerbose(text, utf8, VerboseLevel(), colour);
}

void CRunReporter::Verbose(std::wstring_view text, const CFormatInfo& format) {
    CUIUpdate::GetBuffer()->AddVerbose(text, VerboseLevel(), format);
}

void CRunReporter::VerboseAt(unsigned level, std::string_view text, const CFormatInfo& format) {
    CUIUpdate::GetBuffer()->AddVerbose(text, level, format);
}

void CRunReporter::VerboseAt(unsigned level, std::wstring_view text, const CFormatInfo& format) {
    CUIUpdate::GetBuffer()->AddVerbose(text, level, format);
}

void CRunReporter::VerboseAt(unsigned level, std::string_view text, COLORREF colour) {
    CUIUpdate::GetBuffer()->AddVerbose(text, level, colour);
}

void CRunReporter::VerboseAt(unsigned level, std::wstring_view text, COLORREF colour) {
    CUIUpdate::GetBuffer()->AddVerbose(text, level, colour);
}

void CRunReporter::QueueItem(const std::string& text, const CFormatInfo& format) {
    CUIUpdate::GetBuffer()->AddItem(text, format);
}

void CRunReporter::PaneText(const char* text, const CFormatInfo* format) {
    if (IOutputPane* pane = s_Pane.load()) {
        CFormatInfo copy = format != nullptr ? *format : CFormatInfo{};
        pane->Append(text, format != nullptr ? &copy : nullptr);
    }
}

void CRunReporter::PaneLine(const char* text, const CFormatInfo* format) {
    if (IOutputPane* pane = s_Pane.load()) {
        CFormatInfo copy = format != nullptr ? *format : CFormatInfo{};
        pane->AppendLine(text, format != nullptr ? &copy : nullptr);
    }
}

void CRunReporter::PaneLine(const wchar_t* text, const CFormatInfo* format) {
    if (IOutputPane* pane = s_Pane.load()) {
        CFormatInfo copy = format != nullptr ? *format : CFormatInfo{};
        pane->AppendLine(text, format != nullptr ? &copy : nullptr);
    }
}

void CRunReporter::PaneMessage(const std::string& text, const CFormatInfo& format) {
    const bool endsWithBreak = !text.empty() && (text.back() == '\n' || text.back() == '\r');
    PaneText((endsWithBreak ? text : text + "\r\n").c_str(), &format);
}

CFormatInfo CRunReporter::ErrorFormat() {
    CFormatInfo format = BoldRed();
    format.setItalic(true);
    return format;
}

bool CRunReporter::OutputLocation(_charrange& end, std::int32_t& heldFrom) {
    IOutputPane* pane = s_Pane.load();
    if (pane == nullptr || !pane->GetTextEnd(end))
        return false;
    heldFrom = pane->HeldTextStart();
    return true;
}

void CRunReporter::GotoOutput(const std::vector<_charrange>& locations) {
    if (IOutputPane* pane = s_Pane.load())
        pane->GotoNext(locations);
}

void CRunReporter::NotifyPaneItem(const COutputEntry& entry) {
    if (!Observers().anyPaneItems.load(std::memory_order_acquire))
        return;
    Tell([&](IRunObserver& observer) { observer.OnPaneItem(entry); });
}

void CRunReporter::NotifyUpdate(bool force) {
    Tell([&](IRunObserver& observer) { observer.OnUpdate(force); });
}

void CRunReporter::RunStarted() {
    Tell([](IRunObserver& observer) { observer.OnRunStarted(); });
}

void CRunReporter::RunFinished(const std::string& finalMessage) {
    Tell([&](IRunObserver& observer) { observer.OnRunFinished(finalMessage); });
}

void CRunReporter::LibraryLoaded(const std::string& path) {
    PaneLine(("Test library: " + path).c_str(), nullptr);
    Tell([&](IRunObserver& observer) { observer.OnLibraryLoaded(path); });
}

void CRunReporter::FunctionStarted(CNodeInfo& node) {
    Tell([&](IRunObserver& observer) { observer.OnFunctionStarted(node); });
}

void CRunReporter::NodeResult(CNodeInfo& node, TEST_STATUS status) {
    if (CWnd* mainWnd = AfxGetMainWnd())
        mainWnd->SendMessage(WM_ZT_NODE_RESULT, 0, reinterpret_cast<std::uintptr_t>(&node));
    Tell([&](IRunObserver& observer) { observer.OnNodeResult(node, status); });
    if (!Observers().anyStepResults.load(std::memory_order_acquire))
        return;
    // The record of the step the result is in for: made from its test log, as the run log will get it
    // when the log closes; without one (no suite log), what the status says.
    CTestSuiteLog* log = ResultLog();
    if (const CTestLog* testLog = log != nullptr ? log->CurrentTestLog() : nullptr) {
        log->MakeRecord(*testLog, m_StepResult);
    } else {
        m_StepResult = CStepRecord();
        m_StepResult.status = status;
        m_StepResult.outcome = StepOutcome(status, 0, 0, 0);
    }
    Tell([&](IRunObserver& observer) {
        if (observer.WantsStepResults())
            observer.OnStepResult(node, m_StepResult);
    });
}

void CRunReporter::StepNotRecorded(CNodeInfo& node, const std::string& line) {
    PaneLine(line.c_str(), nullptr);
    Tell([&](IRunObserver& observer) { observer.OnStepNotRecorded(node, line); });
}

void CRunReporter::TreeChanged() {
    Tell([](IRunObserver& observer) { observer.OnTreeChanged(); });
}

// The routing of the reports below differs on purpose from one to the next; each difference is the
// behaviour the operator and the log library have always seen, so do not make them alike:
//  - "a TU log" is any installed one (the engine's reports, a call's exception), "an enabled TU log"
//    one that is also switched on (the dispatcher's abort explanations and status adjustment);
//  - with a TU log the TU log writes the test log and queues the pane text itself, so the reporter
//    writes neither; without one the reporter writes both, since nothing else would;
//  - "the pane" is the registered output pane, "the queue" the UI updater's; they are one queue once a
//    host registers its pane, two before.

void CRunReporter::FunctionDidNotSucceed(const std::string& name, TEST_STATUS status, CTestLog& testLog) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    const std::string message = "Function " + name + " did not succeed.  Return value = " + hex + "\r\n";
    const char* text = message.c_str();
    if (CTULog* tuLog = TULog()) {
        // An abort is also a function that did not complete; a status with neither bit says nothing.
        if ((status & TS_ABORTED) != 0) {
            tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, text);
            tuLog->DoWrite(TS_FAILED, CTULog::GetDefaultLogVerbosity(TS_FAILED), nullptr,
                           "Function did not complete.");
        } else if ((status & TS_FAILED) != 0) {
            tuLog->DoWrite(TS_FAILED, CTULog::GetDefaultLogVerbosity(TS_FAILED), nullptr, text);
        }
        return;
    }
    // Without a TU log the text is always shown, whatever the bits, in the queue.
    QueueItem(message, BoldRed());
    if ((status & TS_ABORTED) != 0)
        testLog.Write(TS_ABORTED, text);
    else if ((status & TS_FAILED) != 0)
        testLog.Write(TS_FAILED, text);
}

void CRunReporter::CallAbort(const std::wstring& text) {
    if (CTULog* log = EnabledTULog()) {
        log->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, text.c_str());
        return;
    }
    // The pane, unformatted, and the state's current test log, whose abort count it raises.
    PaneLine(text.c_str(), nullptr);
    if (CTestLog* testLog = StateTestLog())
        testLog->Write(TS_ABORTED, text.c_str());
}

void CRunReporter::CallLost(const std::wstring& text) {
    if (CTULog* log = EnabledTULog()) {
        log->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, text.c_str());
        return;
    }
    CFormatInfo format = ErrorFormat();
    PaneLine(text.c_str(), &format);
    if (CTestLog* testLog = StateTestLog())
        testLog->Write(TS_ABORTED, text.c_str());
}

void CRunReporter::CallException(const std::string& message) {
    if (CTULog* log = TULog()) {
        log->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, message.c_str());
        return;
    }
    if (CTestLog* testLog = StateTestLog())
        testLog->Write(TS_ABORTED, message.c_str());
    // The queue, not the pane, and on yellow so that it stands apart from the engine's own errors.
    QueueItem(message, BoldRedOn(kYellow));
}

void CRunReporter::NotCalledInValidation() {
    if (CTestLog* testLog = StateTestLog())
        testLog->MarkNotCalledInValidation();
}

void CRunReporter::MissingFunction(const std::wstring& text) {
    // Written whether or not there is a TU log: the log library never hears of a function not found.
    if (CTestLog* testLog = StateTestLog()) {
        testLog->MarkNotCalled();
        testLog->Write(TS_ABORTED, text.c_str());
    }
    const CFormatInfo format = BoldRedOn(kCyan);
    PaneLine(text.c_str(), &format);
}

void CRunReporter::UserAbort(const std::string& where) {
    static const char kAbortedByUser[] = "TEST SUITE ABORTED BY USER.\n";
    // The write into the current test log is kept; when that log's test had already finished, the log
    // is settled and keeps its result, and the entry below is what counts the abort.
    CTestLog* current = m_pRunLog != nullptr ? m_pRunLog->CurrentTestLog() : nullptr;
    if (CTULog* tuLog = TULog()) {
        // Nothing is written without a test log for the TU log to write into.
        if (current != nullptr) {
            current->Open();
            tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, kAbortedByUser);
            current->Close();
        }
    } else {
        if (current != nullptr) {
            current->Open();
            current->Write(TS_ABORTED, kAbortedByUser);
            current->Close();
        }
        // The pane in bold red, not italic: a request of the operator, not an error of the run.
        const CFormatInfo format = BoldRed();
        PaneText((std::string(kAbortedByUser) + "\r\n").c_str(), &format);
        if (!where.empty())
            PaneLine(("The run stopped after " + where + ".").c_str(), &format);
    }
    if (m_pRunLog != nullptr)
        // The user's text is logged once, above; the entry says what it means for the run.
        RunLevelEntry("Test Suite Aborted by User", "The run was cancelled by the user.",
                      where.empty() ? std::string() : "after " + where);
}

CTestLog* CRunReporter::OpenEntry(const char* name) {
    if (CTestLog* current = m_pRunLog->CurrentTestLog())
        current->Close();
    m_pRunLog->AddTestLog(name);
    CTestLog* entry = m_pRunLog->CurrentTestLog();
    // Under the stage it stands for in the reports, as the stage's own steps are.
    const std::int32_t stage = m_pRunLog->m_RunStage;
    entry->SetReportPlace(stage == 3 ? "ExitGroup" : stage < 2 ? "InitGroup" : "", "");
    entry->IsActualTest(false);
    entry->MarkEngineEntry();
    entry->GenerateTempHeader();
    return entry;
}

void CRunReporter::RunLevelEntry(const char* name, const std::string& text, const std::string& where) {
    // The text stays as it is; where it happened goes into the entry's name.
    const std::string entryName = where.empty() ? std::string(name) : std::string(name) + " (" + where + ")";
    CTestLog* entry = OpenEntry(entryName.c_str());
    entry->Write(TS_ABORTED, text.c_str());
    entry->Close();
}

void CRunReporter::StageFailure(const char* entryName, const std::string& message, const CFormatInfo* logFormat,
                                const std::string& where) {
    const CFormatInfo errorFormat = ErrorFormat();
    if (CTULog* tuLog = TULog()) {
        // The TU log writes into the current test log; with none there is nowhere to write. That write
        // is kept; a test that had finished keeps its result (its log is settled), and the entry below
        // records the error for the run.
        if (CTestLog* current = m_pRunLog->CurrentTestLog()) {
            current->Open();
            PaneText("\r\n\r\n ----- \r\n\r\n\r\n", &errorFormat);
            tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), logFormat, message.c_str());
            current->Close();
        }
    } else {
        // Without a TU log nothing else records the error: the operator must see it, and where it was.
        PaneMessage(message, errorFormat);
        if (!where.empty())
            PaneMessage("This happened " + where + ".", errorFormat);
    }
    // An entry of its own, never the last test's log: a test that passed stays passed, and the suite is
    // not worded a pass.
    RunLevelEntry(entryName, message, where);
}

void CRunReporter::ReinitialisationStarted() {
    static const char kText[] = "Re-initialisation: the worker process was lost; the init group runs again in a new one.";
    CTestLog* entry = OpenEntry("Re-initialisation after a lost worker process");
    entry->Write(1, kText);
    CFormatInfo bold;
    bold.setBold(true, 700);
    PaneLine(kText, &bold);
}

void CRunReporter::ReinitialisationEnded(const std::string& failure) {
    CTestLog* entry = m_pRunLog->CurrentTestLog();
    if (!failure.empty()) {
        if (entry != nullptr)
            entry->Write(TS_ABORTED, failure.c_str());
        WorkerMessage(failure);
    }
    if (entry != nullptr)
        entry->Close();
}

void CRunReporter::WorkerMessage(const std::string& text) {
    CFormatInfo format = ErrorFormat();
    PaneLine(text.c_str(), &format);
}

void CRunReporter::InitFailed() {
    static const char kText[] = "Initialization failed.  Aborting test suite.";
    CTestLog* entry = OpenEntry("Unexpected Failure in Test Suite Initialization");
    if (CTULog* tuLog = TULog()) {
        tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, kText);
    } else {
        entry->Write(TS_ABORTED, kText);
        PaneMessage(kText, ErrorFormat());
    }
    if (CTestLog* current = m_pRunLog->CurrentTestLog())
        current->Close();
}

void CRunReporter::ExitFunctionFailed(const std::wstring& name) {
    // Unlike the init failure, this one goes to the TU log as wide text, with the summary counts.
    const std::wstring text = L"Exit function failed: " + name;
    CTestLog* entry = OpenEntry("Unexpected Failure in Test Suite Exit");
    if (CTULog* tuLog = TULog()) {
        tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, text.c_str());
        tuLog->DumpSummaryCounts();
    } else {
        entry->Write(TS_ABORTED, text.c_str());
        PaneMessage(Utf16ToUtf8(text), ErrorFormat());
    }
    if (CTestLog* current = m_pRunLog->CurrentTestLog())
        current->Close();
}

void CRunReporter::ValidationMismatch(const std::wstring& message) {
    PaneLine(message.c_str(), nullptr);
}

void CRunReporter::LibraryMessage(TEST_STATUS status, const std::string& text) {
    CTestLog* log = StateTestLog();
    if (!log)
        return;
    log->Write(status, text.c_str());
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += "\r\n";
    CFormatInfo format;
    if (status & (TS_ABORTED | TS_FAILED)) {
        format.setBold(true, 700);
        format.setColor(kRed);
    } else if (status & TS_WARNING) {
        format.setColor(0x007FBF);
    }
    CUIUpdate::GetBuffer()->AddItem(line, format);
}

void CRunReporter::LibraryText(const std::string& text) {
    CUIUpdate::GetBuffer()->AddItem(text.c_str(), static_cast<const CFormatInfo*>(nullptr));
}

std::string CRunReporter::LenientReadingText(const std::string& file, int line, const std::string& text,
                                             const std::string& why, const std::string& readAs) {
    std::string out = file;
    if (line > 0)
        out += ":" + std::to_string(line);
    out += ": '" + text + "' " + why + " and is read as " + readAs;
    // One line wherever it goes: a break inside the text would start what reads as another notice.
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return out;
}

bool CRunReporter::IsNoticeProperty(const std::string& name) {
    return name.rfind("notice.", 0) == 0;
}

void CRunReporter::SetSource(std::string file, std::function<int(const CNodeInfo*)> lineOf) {
    m_SourceFile = std::move(file);
    m_LineOf = std::move(lineOf);
}

void CRunReporter::LenientReading(const void* key, const std::string& file, int line, const std::string& text,
                                  const std::string& why, const std::string& readAs) {
    if (key != nullptr) {
        const auto at = std::lower_bound(m_Named.begin(), m_Named.end(), key);
        if (at != m_Named.end() && *at == key)
            return;
        m_Named.insert(at, key);
    }
    const std::string notice = LenientReadingText(file, line, text, why, readAs);
    CFormatInfo format;
    format.setColor(kNoticeOrange);
    PaneLine(notice.c_str(), &format);
    if (m_pRunLog != nullptr) {
        char name[32];
        std::snprintf(name, sizeof name, "notice.%06zu", ++m_Notices);
        m_pRunLog->SetProperty(name, notice);
    }
    Tell([&](IRunObserver& view) { view.OnNotice(notice); });
}
