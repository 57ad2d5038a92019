// The command-line host. Everything runs on the main thread; Ctrl-C only sets a flag, which the UI
// updater's handler forwards to the engine between items.
#include "runner/SuiteHost.h"

#include "calls/FunctionNodeInfo.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "document/DOMDocTestSuite.h"
#include "engine/CallTree.h"
#include "host/IniArgsBuilder.h"
#include "host/Station.h"
#include "hosting/HostedSuite.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "nodes/NodeTypes.h"
#include "platform/CrashLine.h"
#include "platform/Dialogs.h"
#include "platform/System.h"
#include "platform/RichText.h"
#include "platform/Terminal.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "runner/CompactView.h"
#include "runner/FailedSteps.h"
#include "runner/LiveArea.h"
#include "runner/ReportPaths.h"
#include "runner/RunPlan.h"
#include "runner/Rerun.h"
#include "runner/SuiteCheck.h"
#include "runner/TerminalColours.h"
#include "runner/TerminalPane.h"
#include "runner/UnitStream.h"
#include "runner/Upload.h"
#include "reports/RunFacts.h"
#include "results/ResultsDatabase.h"
#include "services/AppState.h"
#include "services/DOMDoc.h"
#include "services/LimitSingleExecute.h"
#include "services/OutputBuffer.h"
#include "services/RunFolder.h"
#include "services/RunOutcome.h"
#include "services/RunReporter.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Narrow(const std::wstring& text) { return Utf16ToUtf8(text); }

// Messages made for a dialog break their lines with "\r\n"; a terminal and a log file want "\n".
std::string UnixLineBreaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Removes a run's folder that holds nothing but a run log without records. Anything else in it stays.
void RemoveUnusedRunFolder(const std::string& folder, const std::string& runLog) {
    std::size_t records = 0;
    try {
        CTestSuiteLog::ReadRunLog(runLog, 0, [&](const CTestLogRecord&) { ++records; });
    } catch (const std::ios_base::failure&) {
        return;
    }
    std::error_code ec;
    if (records == 0 && fs::remove(runLog, ec)) {
        fs::remove(fs::path(folder) / "output.txt", ec); // what the pane showed before the load failed
        fs::remove(folder, ec); // fails, harmlessly, when anything else is in it
    }
}

// The windows a host registers with the library. The library keeps the first registration for the
// life of the process, so they must live as long: every host of the process shares this one set and
// empties it when it starts.
CSuiteWindows& HostWindows() {
    // Never destroyed: the registration that points at it outlives every host, to the process's end.
    static CSuiteWindows* windows = new CSuiteWindows;
    return *windows;
}

// A name as one line of a listing: control characters (a line break in a label) shown as escapes.
std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as the UTF-8 pair C2 80..C2 9F.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c >= 0x20 && c != 0x7F && !c1) {
            out += text[i];
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char escape[8];
            if (c1)
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned char>(text[++i]));
            else
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
        }
    }
    return out;
}

// The question asked when standard input cannot answer it: the run stops at that point.
class CNoAnswerException : public CTestSuiteException {
public:
    using CTestSuiteException::CTestSuiteException;
};

} // namespace

struct CSuiteHost::Impl {
    struct Item {
        HTREEITEM item;
        int depth;
        std::string path;
        std::string position; // 1-based child numbers from the root: "2.1"; "" for the root
    };

    const CRunnerOptions& options;
    std::FILE* out;
    std::FILE* err;
    CSuiteWindows& windows = HostWindows();
    CWnd& mainWnd = windows.mainWnd;
    CTreeWithDataCtrl& tree = windows.tree;
    CDocDisplay& display = windows.display;
    CRichEditCtrl& richText = windows.richText;
    CDocOutput& output = windows.output;
    std::unique_ptr<CLiveArea> live;
    std::unique_ptr<CTerminalPane> pane;
    CHostedSuite hosted{windows};
    // The hosted suite's, once read (null before and after).
    CCallTree* engine = nullptr;
    CDOMDocTestSuite* document = nullptr;
    std::string suitePath;
    std::string questionError;
    // What the run could not write at its end (the report, the summary), as the engine said it.
    std::vector<std::string> fileFailures;
    bool cancelForwarded = false;
    CTestSuiteLog* runLog = nullptr; // while a run is in progress
    bool colour = false;
    bool nothingToRerun = false;
    std::optional<CRerunSource> rerun; // the run a rerun reruns
    std::set<const CNodeInfo*> ranThen; // the nodes that run checked, by its selection
    std::vector<std::string> rerunNotices;
    CStation station; // the unit under test, its operator and the station
    std::string resultsDatabase; // absolute; empty for none
    bool endsWithProcess = false;
    std::chrono::steady_clock::time_point started; // of the run command, for the time it took
    std::unique_ptr<CFailedSteps> failedSteps;
    std::unique_ptr<CCompactView> compact;
    // A unit's run under `run --units`: its events to the parent, which asks its questions.
    std::unique_ptr<CUnitStream> unitStream;
    bool failedStepsBroken = false;
    // Where each node of the tree stands, for the list of failed steps.
    std::unordered_map<const CNodeInfo*, std::pair<std::string, std::string>> places;

    Impl(const CRunnerOptions& o, std::FILE* stdoutStream, std::FILE* stderrStream)
        : options(o), out(stdoutStream), err(stderrStream) {
        // What an earlier host of this process left in the shared windows is not this host's.
        output.Update();
        tree.ClearAllItemData();
        tree.DeleteAllItems();
        richText.SetWindowText(L"");
        const bool onTerminal = platform::IsTerminal(platform::EStream::Output);
        const EColourDepth depth =
            ChooseColourDepth(options.color, onTerminal, [](const char* name) { return std::getenv(name); });
        colour = depth != EColourDepth::None;
        pane = std::make_unique<CTerminalPane>(output, out, depth, onTerminal);
        live = std::make_unique<CLiveArea>(
            out, LiveMode(onTerminal), [] { return platform::TerminalColumns(platform::EStream::Output); });
        pane->SetLiveArea(live.get());
        hosted.RegisterWindows();
        CRunReporter::Attach(&terminal);
        platform::SetDialogHandler([this](const CDialogRequest& r) { return OnDialog(r); });
        CUIUpdate::GetUIUpdate()->SetHandler([this](bool) { OnCancelCheck(); });
        // No window: nothing of the run waits for the processor between two steps. (The pane's
        // flushing thread sleeps on a timer, and a thread woken so gets the processor without the
        // run's help. A worker process waits only for a call, and the channel's wait for its answer
        // gives the processor away itself where the two share one.)
        CUIUpdate::GetUIUpdate()->SetRunAlone(true);
    }

    ~Impl() {
        // Its thread describes steps through the compact view: it stops before anything else goes.
        pane->SetLiveArea(nullptr);
        live.reset();
        mainWnd.SetMessageHandler({});
        CUIUpdate::GetUIUpdate()->SetRunAlone(false);
        CUIUpdate::GetUIUpdate()->SetHandler({});
        CRunReporter::Detach(&terminal);
        if (compact)
            CRunReporter::Detach(compact.get());
        platform::SetDialogHandler({});
        CAppState* app = CAppState::m_sTheApp;
        app->m_pIniArgs = nullptr;
        app->m_pSuiteLog = nullptr;
        if (endsWithProcess) {
            LeaveToExit();
            return;
        }
        // The parser's nodes live in the tree; free them before the tree goes.
        hosted.Unload();
        engine = nullptr;
        document = nullptr;
        tree.ClearAllItemData();
        tree.DeleteAllItems();
    }

    // What the end of the process takes back: a large suite is hundreds of thousands of small
    // allocations. Kept reachable from a global, so that a leak check sees memory in use, not lost.
    struct CLeftToExit {
        std::unique_ptr<CCallTree> engine;
        std::unique_ptr<CDOMDocTestSuite> document;
        std::unordered_map<const CNodeInfo*, std::pair<std::string, std::string>> places;
    };
    static inline CLeftToExit* s_LeftToExit = nullptr;
    void LeaveToExit() {
        // The tree keeps its items and their nodes: the windows it belongs to are never destroyed.
        s_LeftToExit = new CLeftToExit{hosted.TakeEngine(), hosted.TakeDocument(), std::move(places)};
        engine = nullptr;
        document = nullptr;
    }

    // The terminal is a view of the run: it shows the pane as it grows and a line per result.
    struct CTerminalView final : IRunObserver {
        Impl& host;
        explicit CTerminalView(Impl& h) : host(h) {}
        void OnUpdate(bool) override { host.pane->Flush(); }
        // The pane's texts reach it through the pane's queue itself (its text sink).
        bool WantsPaneItems() const override { return false; }
        void OnStepResult(CNodeInfo& node, const CStepRecord& record) override { host.OnResult(&node, record); }
        bool WantsStepResults() const override { return true; }
        void OnFunctionStarted(CNodeInfo& node) override { host.KeepEarlierResult(node); }
    } terminal{*this};

    // In a rerun, a test that did not pass in the first run keeps that result beside its own record,
    // for the report to say what changed.
    void KeepEarlierResult(const CNodeInfo& node) {
        if (!rerun || rerun->results.empty() || !runLog || !runLog->CurrentTestLog())
            return;
        const auto place = places.find(&node);
        if (place == places.end())
            return;
        CTestLog& testLog = *runLog->CurrentTestLog();
        const auto earlier = rerun->results.find({place->second.first, testLog.Pass()});
        if (earlier == rerun->results.end())
            return;
        CEarlierResult result = earlier->second;
        result.message = "run " + rerun->folder + ": " + result.message;
        // After the attempts of a retry, which the log keeps before it.
        testLog.SetEarlierRunResult(std::move(result));
        runLog->SetProperty(EarlierResultsProperty(testLog.Id()), EarlierResultsText(testLog.EarlierResults()));
    }

    // Told after the views have caught up. The signal handler has said on the terminal already that
    // the cancel was requested.
    void OnCancelCheck() {
        if (platform::CancelRequested() && !cancelForwarded && engine) {
            cancelForwarded = true;
            CatchUp();
            engine->Cancel();
            if (runLog)
                runLog->SetCancelRequested();
        }
    }

    // One line per function call, from the count the engine just added to the node.
    void OnResult(const CNodeInfo* node, const CStepRecord& record) {
        if (!node)
            return;
        // A step without a result counted nothing: it has no line of its own.
        const char* word = record.outcome == EStepOutcome::ePassed    ? "PASS"
                           : record.outcome == EStepOutcome::eWarning ? "WARN"
                           : record.outcome == EStepOutcome::eFailed  ? "FAIL"
                           : record.outcome == EStepOutcome::eAborted || record.outcome == EStepOutcome::eNotCalled
                               ? "ABORT"
                               : nullptr;
        if (!word)
            return;
        if (word[0] == 'F' || word[0] == 'A')
            RecordFailedStep(node, record.id);
        if (options.output != EOutputMode::Pane)
            return; // the compact view has its own line
        pane->Flush();
        const CString& label = node->Known(CNodeInfo::EKnown::Label);
        const std::string name = Narrow(label.empty() ? node->Known(CNodeInfo::EKnown::Name) : label);
        const char* on = "";
        if (colour)
            on = word[0] == 'P' ? "\x1b[1;32m" : word[0] == 'W' ? "\x1b[1;33m" : "\x1b[1;31m";
        pane->Write(std::string(on) + "[" + word + "]" + (colour ? "\x1b[0m" : "") + " " + name + "\n");
    }

    // Init and exit steps are not in the tree and have no place to rerun.
    void RecordFailedStep(const CNodeInfo* node, std::uint64_t recordId) {
        const auto place = places.find(node);
        if (!failedSteps || place == places.end())
            return;
        try {
            failedSteps->Add(place->second.first, place->second.second);
            failedSteps->AddResult(place->second.first, recordId);
        } catch (const std::ios_base::failure& e) {
            if (!failedStepsBroken)
                std::fprintf(err, "ztsuite: %s; --rerun-failed will not find this run's failures\n",
                             e.what());
            failedStepsBroken = true;
        }
    }

    // What a message or prompt of the host must follow: the live output so far, and no running line.
    void CatchUp() {
        if (compact)
            compact->Catch();
        pane->Sync();
        live->Clear();
    }

    // Lines for running steps are redrawn where the terminal moves its cursor. Elsewhere only the
    // default view writes them, once each: a quiet run stays quiet, and -v's pane says what runs.
    CLiveArea::EMode LiveMode(bool onTerminal) const {
        const char* term = std::getenv("TERM");
        if (onTerminal && term && *term && std::string_view(term) != "dumb")
            return CLiveArea::EMode::InPlace;
        return options.output == EOutputMode::Compact ? CLiveArea::EMode::Standing : CLiveArea::EMode::Off;
    }

    int OnDialog(const CDialogRequest& request) {
        CatchUp();
        const std::string title = Narrow(request.title);
        const std::string text = Narrow(request.text);
        if (request.yesNo) {
            if (options.answer) {
                std::fprintf(err, "? %s -> %s\n", text.c_str(), *options.answer ? "yes" : "no");
                return *options.answer ? IDYES : IDNO;
            }
            if (unitStream) {
                const std::optional<bool> answer = unitStream->Ask(text);
                if (answer) {
                    std::fprintf(err, "? %s -> %s\n", text.c_str(), *answer ? "yes" : "no");
                    return *answer ? IDYES : IDNO;
                }
                questionError = platform::CancelRequested()
                                    ? "the question (\"" + text + "\") was not answered: the run was cancelled"
                                    : "the suite asks a question (\"" + text +
                                          "\") but standard input is not a terminal; give --answer yes or --answer no";
                throw CNoAnswerException(questionError);
            }
            if (platform::IsTerminal(platform::EStream::Input)) {
                for (bool again = false;; again = true) {
                    if (again)
                        std::fputs("Please answer y, yes, n or no.\n", err);
                    std::fprintf(err, "? %s [y/n] ", text.c_str());
                    std::fflush(err);
                    std::string line;
                    if (!platform::ReadInputLine(line)) {
                        // Ctrl-C (the read is interrupted) or Ctrl-D: no answer is made up, so the
                        // variable keeps its value for the exit group.
                        std::fputs("\n", err);
                        questionError = "the question (\"" + text + "\") was not answered: " +
                                        (platform::CancelRequested() ? "the run was cancelled"
                                                                     : "standard input ended");
                        throw CNoAnswerException(questionError);
                    }
                    if (const std::optional<bool> answer = ReadYesNo(line))
                        return *answer ? IDYES : IDNO;
                }
            }
            questionError = "the suite asks a question (\"" + text +
                            "\") but standard input is not a terminal; give --answer yes or --answer no";
            throw CNoAnswerException(questionError);
        }
        if (title == "File Failure")
            fileFailures.push_back(text);
        if (request.icon == EDialogIcon::Error || request.icon == EDialogIcon::Warning ||
            title == "File Failure" || title == "Error" || title == "DLL Load Error") {
            std::fprintf(err, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", text.c_str());
            return IDOK;
        }
        if (title == "Results" || title == "Test Results") {
            std::fprintf(out, "\n%s\n", text.c_str());
            return IDOK;
        }
        std::fprintf(out, "\n[%s] %s\n", title.empty() ? "Information" : title.c_str(), text.c_str());
        if (unitStream)
            unitStream->Send({"info", text});
        if (platform::IsTerminal(platform::EStream::Input) && platform::IsTerminal(platform::EStream::Error)) {
            std::fputs("Press Enter to continue. ", err);
            std::fflush(err);
            std::string line;
            platform::ReadInputLine(line);
        }
        std::fflush(out);
        return IDOK;
    }

    // Loads and parses the suite; on failure prints why and returns false.
    bool Load() {
        CSuiteSettings settings;
        settings.suite = options.suite;
        settings.product = options.product;
        settings.iniFile = options.iniFile;
        for (const CRunnerArg& a : options.args)
            settings.settings.push_back({a.section, a.key, a.value});
        // Over --arg: the options name the settings themselves.
        settings.serial = options.serial;
        settings.socket = options.socket;
        if (!options.operatorName.empty())
            settings.settings.push_back({"Station", "Operator", options.operatorName});
        settings.verbosity = options.verbosity;
        settings.waitMs = options.waitMs;
        settings.retries = options.retries;
        settings.stepTimeoutMs = options.stepTimeoutMs;
        settings.validate = options.validate;
        // check calls nothing: its trial load is a child process whatever --in-process says, and the
        // step timeout (the INI file's too) bounds it.
        settings.inProcess = options.inProcess && options.command != ERunnerCommand::Check;
        settings.stopOnCrash = options.onCrash == EOnCrash::Stop;
        // check walks the whole document after the parse: reading it twice would hold it and the
        // nodes together all the same, and take longer.
        settings.keepDocument = options.command == ERunnerCommand::Check || options.strict;
        CSuiteLoadFailure failure;
        const bool done = hosted.Load(settings, failure);
        suitePath = hosted.SuitePath();
        engine = hosted.Engine();
        document = hosted.Document();
        if (done) {
            pane->Flush();
            return true;
        }
        SayLoadFailure(failure);
        return false;
    }

    void SayLoadFailure(const CSuiteLoadFailure& failure) {
        using EKind = CSuiteLoadFailure::EKind;
        const char* suite = options.suite.c_str();
        switch (failure.kind) {
        case EKind::eNone:
            break;
        case EKind::eNoSuiteFile:
            std::fprintf(err, "ztsuite: %s: no such suite file\n", suite);
            break;
        case EKind::eIniInclude:
            std::fprintf(err,
                         "ztsuite: %s: the included INI file '%s' cannot be found (a relative name is "
                         "taken from the current folder)\n",
                         options.iniFile.c_str(), failure.text.c_str());
            break;
        case EKind::eIniFile:
            std::fprintf(err, "ztsuite: %s: cannot read the INI file\n", options.iniFile.c_str());
            break;
        case EKind::eStepTimeout:
        case EKind::eSocketSection:
            std::fprintf(err, "ztsuite: %s\n", failure.text.c_str());
            break;
        case EKind::eNotForProduct:
            std::fprintf(err, "ztsuite: %s: %s; choose one with --product NAME\n", suite, failure.text.c_str());
            break;
        case EKind::eDocumentErrors:
            for (const CDOMDocError& e : hosted.Document()->GetErrors())
                std::fprintf(err, "%s\n", Narrow(FormatDOMDocError(e)).c_str());
            break;
        case EKind::eParse:
            if (failure.line > 0)
                std::fprintf(err, "%s:%d: %s\n", suite, failure.line, failure.text.c_str());
            else
                std::fprintf(err, "%s: %s\n", suite, failure.text.c_str());
            break;
        }
    }

    CCallIsolation Isolation() const {
        // The second Ctrl-C or SIGTERM ends the call that is running then, not the exit group's calls
        // after it; the third ends the process.
        CCallIsolation isolation = hosted.Isolation([ended = 1]() mutable {
            const int requests = platform::CancelRequests();
            if (requests <= ended)
                return false;
            ended = requests;
            return true;
        });
        isolation.crashLine = options.inProcess;
        // ztsuite ends with its run: a thread the library left running keeps its code until then.
        isolation.keepLibraryCode = true;
        isolation.keepChildren = options.keepChildren;
        // A library whose initialiser never returns has no running test to wait for: the first
        // request ends its load.
        isolation.loadCancelled = [] { return platform::CancelRequested(); };
        return isolation;
    }

    // Hands every item of the tree to add in document order with its depth, path and position; the
    // strings are the walk's own and change after add returns.
    template <typename Add>
    void Walk(HTREEITEM item, int depth, std::string& path, std::string& position, Add& add) {
        const std::size_t pathEnd = path.size();
        const std::size_t positionEnd = position.size();
        char number[24];
        for (unsigned count = 1; item; item = tree.GetNextSiblingItem(item), ++count) {
            path.resize(pathEnd);
            position.resize(positionEnd);
            const CNodeInfo* node = tree.GetItemNode(item);
            if (node && depth > 0) {
                if (pathEnd > 0)
                    path += '/';
                path += StepSegment(*node);
            }
            if (depth > 0) {
                if (positionEnd > 0)
                    position += '.';
                position.append(number, std::to_chars(number, number + sizeof number, count).ptr);
            }
            add(item, node, depth, path, position);
            Walk(tree.GetChildItem(item), depth + 1, path, position, add);
        }
        path.resize(pathEnd);
        position.resize(positionEnd);
    }

    template <typename Add>
    void Walk(Add add) {
        std::string path, position;
        Walk(tree.GetRootItem(), 0, path, position, add);
    }

    std::vector<Item> Items() {
        std::vector<Item> items;
        Walk([&](HTREEITEM item, const CNodeInfo*, int depth, const std::string& path,
                 const std::string& position) { items.push_back({item, depth, path, position}); });
        return items;
    }

    fs::path LogsBase() const {
        return options.logsDir.empty() ? fs::path("ztsuite-logs") : fs::path(options.logsDir);
    }

    // The run that --rerun-failed or --last-failed names, read; false (with a message) when there is
    // none or it cannot be read.
    bool ReadRerunSource() {
        const char* option = options.lastFailed ? "--last-failed" : "--rerun-failed";
        std::string folder;
        if (options.rerunFailed) {
            folder = *options.rerunFailed;
        } else {
            folder = CFailedSteps::Newest(LogsBase().string(), suitePath);
            if (folder.empty()) {
                std::fprintf(err, "ztsuite: --last-failed: no earlier run of %s under %s\n",
                             suitePath.c_str(), LogsBase().string().c_str());
                return false;
            }
        }
        try {
            rerun = CRerunSource::Read(folder);
        } catch (const std::runtime_error& e) {
            std::fprintf(err, "ztsuite: %s: %s\n", option, e.what());
            return false;
        }
        // A run folder copied from another machine names the suite where it was; the places still hold.
        if (rerun->steps.suite != suitePath)
            std::fprintf(err, "ztsuite: note: %s was a run of %s\n", folder.c_str(), rerun->steps.suite.c_str());
        return true;
    }

    // A rerun tests what the first run tested: each top-level group that holds a failed step runs in
    // full, with that run's selection inside it, so that the failed steps get the inputs and the state
    // their group gives them; a failed step outside every group runs with the top-level nodes before
    // it. False (with a message) when a failed step's place no longer holds a function step.
    bool SelectFailed(const std::vector<Item>& items) {
        const char* option = options.lastFailed ? "--last-failed" : "--rerun-failed";
        const CFailedSteps::CRecord& record = rerun->steps;
        std::unordered_map<std::string, const Item*> byPosition;
        for (const Item& i : items)
            byPosition.emplace(i.position, &i);
        std::set<std::string> groups; // the top-level places that run again
        std::size_t before = 0;       // a loose failed step: the top-level places up to its own run again
        for (const CFailedSteps::CStep& step : record.steps) {
            const auto found = byPosition.find(step.position);
            const CNodeInfo* node =
                found == byPosition.end() ? nullptr : tree.GetItemNode(found->second->item);
            if (!node || node->GetType() != L"Function") {
                std::fprintf(err,
                             "ztsuite: %s: step %s ('%s') of %s is not a function step of %s any more: the "
                             "suite has changed since that run\n",
                             option, step.position.c_str(), step.path.c_str(), record.file.c_str(),
                             options.suite.c_str());
                return false;
            }
            if (found->second->path != step.path)
                std::fprintf(err, "ztsuite: note: step %s was '%s' in that run and is '%s' now\n",
                             step.position.c_str(), step.path.c_str(), found->second->path.c_str());
            const auto dot = step.position.find('.');
            if (dot != std::string::npos)
                groups.insert(step.position.substr(0, dot));
            else
                before = std::max<std::size_t>(before, std::stoul(step.position));
        }
        if (record.steps.empty()) {
            nothingToRerun = true;
            std::fprintf(err, "ztsuite: no step failed or aborted in %s: nothing to rerun\n", rerun->folder.c_str());
            return true;
        }
        // That run's selection first, as it made it.
        HTREEITEM root = tree.GetRootItem();
        tree.UpdateChecks(root, rerun->only.empty() ? 1 : 0, 1);
        if (!ApplyPatterns(items, rerun->only, 1, "that run's --only") ||
            !ApplyPatterns(items, rerun->skip, 0, "that run's --skip"))
            return false;
        if (!rerun->shard.empty()) {
            // Written by a run as INDEX/COUNT; a run log edited or damaged since is named, not guessed at.
            CShard shard;
            unsigned index = 0, count = 0;
            char rest = 0;
            if (std::sscanf(rerun->shard.c_str(), "%u/%u%c", &index, &count, &rest) != 2 || count == 0 ||
                index >= count) {
                std::fprintf(err, "ztsuite: %s: %s: its shard '%s' is no INDEX/COUNT\n", option,
                             rerun->folder.c_str(), rerun->shard.c_str());
                return false;
            }
            shard.index = index;
            shard.count = count;
            shard.source = "that run";
            SelectShard(items, shard, false);
        }
        for (const Item& i : items)
            if (i.depth > 0 && tree.IsChecked(i.item))
                ranThen.insert(tree.GetItemNode(i.item));
        // Then only the top-level places that hold what failed.
        std::size_t kept = 0, topLevel = 0;
        for (const Item& i : items) {
            if (i.depth != 1)
                continue;
            ++topLevel;
            if (groups.count(i.position) != 0 || std::stoul(i.position) <= before)
                ++kept;
            else
                tree.UpdateChecks(i.item, 0, 1);
        }
        std::fprintf(err, "ztsuite: rerun of %s: %zu failed step%s, %zu of %zu top-level nodes run again\n",
                     rerun->folder.c_str(), record.steps.size(), record.steps.size() == 1 ? "" : "s", kept,
                     topLevel);
        return true;
    }

    // What a rerun leaves out that the first run did: a variable that the nodes run now read and that
    // only nodes left out wrote keeps its initial value here, and each is named with the place that
    // wrote it then.
    void NameUnrunWriters(const std::vector<Item>& items) {
        std::set<std::wstring> read, writtenNow;
        std::map<std::wstring, const CNodeInfo*> writtenThen;
        for (const CNodeInfo* node : engine->GetInitNodes())
            VariablesWritten(*node, writtenNow);
        for (const CNodeInfo* node : engine->GetExitNodes())
            VariablesWritten(*node, writtenNow);
        for (const Item& i : items) {
            const CNodeInfo* node = i.depth > 0 ? tree.GetItemNode(i.item) : nullptr;
            if (!node)
                continue;
            if (tree.IsChecked(i.item)) {
                VariablesRead(*node, read);
                VariablesWritten(*node, writtenNow);
            } else if (ranThen.count(node) != 0) {
                std::set<std::wstring> written;
                VariablesWritten(*node, written);
                for (const std::wstring& name : written)
                    writtenThen.emplace(name, node);
            }
        }
        for (const auto& [name, writer] : writtenThen) {
            if (read.count(name) == 0 || writtenNow.count(name) != 0)
                continue;
            const CVariable& variable = CVariableList::GetVariable(name);
            const std::uint64_t value = variable.GetRawValue();
            rerunNotices.push_back(CRunReporter::LenientReadingText(
                fs::path(suitePath).filename().string(), engine->NodeLine(writer), Narrow(name),
                "is written only by a step this rerun leaves out (" + Narrow(writer->GetType()) + " " +
                    StepSegment(*writer) + ")",
                "its initial value " + std::to_string(value)));
        }
    }

    // Deals the top-level groups round-robin in document order and clears the other shards' ones, as
    // an unchecked group is cleared; the init and exit groups are outside the tree and run in every shard.
    void SelectShard(const std::vector<Item>& items, const CShard& shard, bool say) {
        std::uint32_t dealt = 0, kept = 0;
        for (const Item& i : items) {
            if (i.depth != 1)
                continue;
            if (dealt++ % shard.count == shard.index)
                ++kept;
            else
                tree.UpdateChecks(i.item, 0, 1);
        }
        if (say)
            std::fprintf(err, "ztsuite: shard %u/%u (from %s): %u of %u top-level groups\n", shard.index,
                         shard.count, shard.source.c_str(), kept, dealt);
    }

    // Checks (state 1) or clears (0) what each pattern matches. False (with a message) when a pattern
    // matches nothing, so that a mistyped path never runs silently less than meant.
    bool ApplyPatterns(const std::vector<Item>& items, const std::vector<std::string>& patterns, int state,
                       const char* option) {
        for (const std::string& pattern : patterns) {
            bool matched = false;
            for (const Item& i : items) {
                if (i.depth > 0 && platform::WildcardMatch(pattern, i.path)) {
                    tree.UpdateChecks(i.item, state, 1);
                    matched = true;
                }
            }
            if (!matched) {
                std::fprintf(err, "ztsuite: %s '%s' matches no node of the suite (see 'ztsuite list')\n", option,
                             pattern.c_str());
                return false;
            }
        }
        return true;
    }

    // Checks the whole suite, or what --only, --skip, --shard or a rerun choose.
    bool Select() {
        HTREEITEM root = tree.GetRootItem();
        const bool rerunning = options.rerunFailed || options.lastFailed;
        if (rerunning && !ReadRerunSource())
            return false;
        if (!root)
            return true;
        if (!rerunning && options.only.empty() && options.skip.empty() && !options.shard) {
            tree.UpdateChecks(root, 1, 1);
            return true;
        }
        const std::vector<Item> items = Items();
        if (rerunning) {
            if (!SelectFailed(items) || !ApplyPatterns(items, options.skip, 0, "--skip"))
                return false;
            NameUnrunWriters(items);
            return true;
        }
        tree.UpdateChecks(root, options.only.empty() ? 1 : 0, 1);
        if (!ApplyPatterns(items, options.only, 1, "--only") || !ApplyPatterns(items, options.skip, 0, "--skip"))
            return false;
        if (options.shard)
            SelectShard(items, *options.shard, true);
        return true;
    }

    ERunType RunType() const { return options.debug ? eDebugRun : engine->GetRunType(); }

    int Run() {
        started = std::chrono::steady_clock::now();
        if (const std::string refused = RefusedReportPath(options.junit); !refused.empty()) {
            std::fprintf(err, "ztsuite: %s\n", refused.c_str());
            return 2;
        }
        if (options.unitStream >= 0) {
            unitStream = std::make_unique<CUnitStream>(options.unitStream,
                                                       [this](const CNodeInfo& node) { return Describe(node); });
            unitStream->Send({"hello", "1"});
        }
        if (!Load() || !ReadStationFacts() || !ChooseResults() || !Select() || !StrictlyClean())
            return 2;
        if (unitStream)
            unitStream->Send({"name", Narrow(engine->GetLogFileName())});
        if (nothingToRerun)
            return 0;
        if (!options.shardStatusFile.empty()) {
            // Bazel asks a test to touch this file to show that it ran only its shard.
            std::ofstream touched(options.shardStatusFile, std::ios::app);
            if (!touched)
                std::fprintf(err, "ztsuite: cannot touch TEST_SHARD_STATUS_FILE '%s'\n",
                             options.shardStatusFile.c_str());
        }
        if (!options.lockFile.empty())
            CLimitSingleExecute::SetLockPath(options.lockFile);
        places.reserve(tree.GetCount());
        // Only steps are asked for their place (their results and lines); a group's path is as long as
        // the group is deep, so keeping it would make every group of a deep suite cost more.
        Walk([&](HTREEITEM, const CNodeInfo* node, int depth, const std::string& path, const std::string& position) {
            if (node && depth > 0 && dynamic_cast<const CGroupNodeInfo*>(node) == nullptr)
                places.emplace(node, std::make_pair(position, path));
        });
        StartView();
        platform::InstallCancelSignals();
        // Without a worker nothing can end a running call, so the second request ends the process.
        platform::SetCancelRequestsToEnd(options.inProcess ? 2 : 3);
        // In process, a test function that crashes or exits ends ztsuite: it says which, with status 3.
        if (options.inProcess)
            platform::InstallCrashLine(3);
        engine->SetIsolation(Isolation());
        std::unique_ptr<CTestSuiteLog> log;
        try {
            log = std::make_unique<CTestSuiteLog>(
                MakeRunFolder(LogsBase().string(), Narrow(engine->GetLogFileName()),
                              RunFolderTail(options.socket, station.serial)));
        } catch (const std::exception& e) {
            std::fprintf(err, "ztsuite: cannot create the log folder: %s\n", e.what());
            return 2;
        }
        CAppState::m_sTheApp->m_pSuiteLog = log.get();
        if (unitStream) {
            // Sent at once: a crash that ends this process (in process) must not take the folder with
            // it, since the parent rebuilds the unit's reports there.
            unitStream->Send({"folder", log->Folder()});
            unitStream->Flush();
        }
        // Cleared on every way out, before the log goes.
        struct CRunLogGuard {
            Impl& host;
            ~CRunLogGuard() {
                COutputBuffer::SetTranscript(nullptr);
                host.runLog = nullptr;
            }
        } guard{*this};
        try {
            failedSteps = std::make_unique<CFailedSteps>(log->Folder(), suitePath);
        } catch (const std::ios_base::failure& e) {
            std::fprintf(err, "ztsuite: %s; --rerun-failed will not find this run's failures\n", e.what());
        }
        try {
            DescribeRun(*log);
            runLog = log.get();
            COutputBuffer::SetTranscript(log.get());
            engine->CallTree(RunType(), log.get());
        } catch (const CZTException& e) {
            // Only a run that could not start ends here (the test library did not load): no test ran
            // and no report was written, so the run's folder is left out as well.
            CatchUp();
            if (unitStream)
                CRunReporter::Detach(unitStream.get());
            std::fprintf(err, "ztsuite: %s: %s\n", options.suite.c_str(), UnixLineBreaks(e.what()).c_str());
            const std::string folder = log->Folder();
            const std::string runLogPath = log->RunLogPath();
            CAppState::m_sTheApp->m_pSuiteLog = nullptr;
            COutputBuffer::SetTranscript(nullptr);
            runLog = nullptr;
            log.reset();
            if (failedSteps) {
                failedSteps.reset();
                std::error_code ignored;
                fs::remove(fs::path(folder) / CFailedSteps::kFileName, ignored);
            }
            RemoveUnusedRunFolder(folder, runLogPath);
            // A load the operator cancelled ends as the last request would.
            return platform::CancelRequested() ? 130 : 2;
        }
        CatchUp();
        return Summarise(*log);
    }

    // The path of a step as the compact lines show it ("Sweep/Measure"; the view adds the iteration of
    // each looping group around it); init and exit steps under their group's name.
    std::string Describe(const CNodeInfo& node) const {
        const auto place = places.find(&node);
        if (place != places.end())
            return place->second.second;
        const auto& init = engine->GetInitNodes();
        const bool inInit = std::find(init.begin(), init.end(), &node) != init.end();
        return std::string(inInit ? "InitGroup/" : "ExitGroup/") + StepSegment(node);
    }

    // The compact lines (or, with -v, the pane) from here on, and the recap at the end in every mode.
    void StartView() {
        CCompactView::CSettings settings;
        settings.lines = options.output == EOutputMode::Compact ? CCompactView::ELines::Every
                         : options.output == EOutputMode::Quiet ? CCompactView::ELines::Failures
                                                                : CCompactView::ELines::None;
        settings.colour = colour;
        settings.slowest = options.durations;
        if (live->Mode() != CLiveArea::EMode::Off)
            settings.live = live.get();
        settings.total =
            PlannedTestCount(tree, engine->GetInitNodes(), engine->GetExitNodes(), RunType() == eDebugRun);
        compact = std::make_unique<CCompactView>(
            settings, [this](const CNodeInfo& node) { return Describe(node); },
            [this](const std::string& text) { pane->Write(text); });
        pane->Flush();
        pane->SetShown(options.output == EOutputMode::Pane);
        CRunReporter::Attach(compact.get());
        if (unitStream) {
            if (settings.total)
                unitStream->Send({"total", std::to_string(*settings.total)});
            CRunReporter::Attach(unitStream.get());
        }
    }

    // The unit, the operator and the station, from the settings the load read; a serial that cannot be
    // one is refused before anything runs.
    bool ReadStationFacts() {
        try {
            station = ReadStation(*CAppState::m_sTheApp->m_pIniArgs, HostName());
        } catch (const std::invalid_argument& e) {
            std::fprintf(err, "ztsuite: %s\n", e.what());
            return false;
        }
        return true;
    }

    // What the reports say about the run besides its steps.
    void DescribeRun(CTestSuiteLog& log) {
        log.SetProperty("product", options.product);
        DescribeStation(log, station);
        if (options.socket != 0)
            log.SetProperty("socket", std::to_string(options.socket));
        if (rerun) {
            // What a rerun of this run reruns in turn: the first run's selection, with this one's --skip.
            std::vector<std::string> skip = rerun->skip;
            skip.insert(skip.end(), options.skip.begin(), options.skip.end());
            RecordSelection(log, rerun->only, skip, rerun->shard);
            log.SetProperty("rerunOf", rerun->folder);
            for (std::size_t i = 0; i < rerunNotices.size(); ++i) {
                char name[40];
                std::snprintf(name, sizeof name, "notice.rerun.%06zu", i + 1);
                log.SetProperty(name, rerunNotices[i]);
                std::fprintf(out, "%s\n", rerunNotices[i].c_str());
            }
        } else {
            RecordSelection(log, options.only, options.skip,
                            options.shard ? std::to_string(options.shard->index) + "/" +
                                                std::to_string(options.shard->count)
                                          : std::string());
        }
        // What the INI files gave that the engine passed over, named as every lenient reading is.
        for (std::size_t i = 0; i < hosted.PassedOver().size(); ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "notice.ini.%06zu", i + 1);
            log.SetProperty(name, hosted.PassedOver()[i].notice);
            std::fprintf(out, "%s\n", hosted.PassedOver()[i].notice.c_str());
        }
        std::string ini;
        for (const std::wstring& file : CIniArgsBuilder::FilesRead())
            ini += (ini.empty() ? "" : ";") + Narrow(file);
        log.SetProperty("iniFiles", ini);
        // The further report paths are kept in the run log too, absolute, so that a report rebuilt from
        // it (after a kill, from any folder) rewrites them as well instead of leaving a stale file.
        std::string junit;
        for (const std::string& path : options.junit) {
            log.AddReportPath(path);
            std::error_code ignored;
            const fs::path absolute = fs::absolute(path, ignored);
            junit += (junit.empty() ? "" : "\n") + (absolute.empty() ? path : absolute.string());
        }
        if (!junit.empty())
            log.SetProperty(kJUnitPathsProperty, junit);
    }

    int Summarise(CTestSuiteLog& log) {
        if (unitStream)
            CRunReporter::Detach(unitStream.get());
        if (compact) {
            CRunReporter::Detach(compact.get());
            std::vector<std::pair<std::string, std::string>> runErrors;
            for (const auto& [id, entry] : log.RunErrors())
                runErrors.push_back(entry);
            std::fputs(compact->Recap(runErrors).c_str(), out);
        }
        // The summary file's word, so that the terminal and the file never disagree; the exit status
        // follows it.
        const EOutcome outcome = log.Outcome();
        const char* word = OutcomeWord(outcome);
        std::fputs("\n", out);
        // A report that could not be written is never announced as if it were there, and the run
        // cannot count as passed: nobody downstream would see its results.
        auto announce = [&](const char* what, const std::string& path, const char* failureStart) {
            for (const std::string& failure : fileFailures)
                if (failure.rfind(failureStart, 0) == 0) {
                    std::fprintf(out, "ztsuite: %s NOT written: %s\n", what, path.c_str());
                    std::fprintf(err, "ztsuite: the %s %s was not written: %s\n", what, path.c_str(),
                                 UnixLineBreaks(failure).c_str());
                    return;
                }
            std::fprintf(out, "ztsuite: %s %s\n", what, path.c_str());
        };
        announce("report", log.ReportPath(), "Couldn't create log file:");
        announce("page", log.HtmlReportPath(), "Couldn't create log file:");
        announce("summary", log.SummaryPath(), "Couldn't create summary file:");
        if (outcome != EOutcome::eDidNotExecute)
            UploadResults(log);
        if (!questionError.empty())
            std::fprintf(err, "ztsuite: %s\n", questionError.c_str());
        if (outcome == EOutcome::eDidNotExecute)
            ExplainRefusal();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // What the counts do not show: skips, calls a validation run left out, failures outside the tests.
        const std::string besides = CCompactView::Besides(log.m_Skipped, log.NotCalledInValidation(),
                                                           log.FailedActions(), log.RunErrors().size());
        std::fputs(CCompactView::EndLine(word, static_cast<std::uint64_t>(log.TestCount()), log.m_Passed,
                                         log.m_Warnings, log.m_Failed, log.m_Aborted, options.validate,
                                         took.count(), besides)
                       .c_str(),
                   out);
        std::fflush(out);
        if (unitStream) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", took.count());
            unitStream->Send({"end", word, std::to_string(log.TestCount()), std::to_string(log.m_Passed),
                              std::to_string(log.m_Warnings), std::to_string(log.m_Failed),
                              std::to_string(log.m_Aborted), seconds});
            unitStream->Flush();
        }
        return OutcomeExitStatus(outcome) == 0 && fileFailures.empty() ? 0 : 1;
    }

    // Where the run's results go, chosen before the run: a URL this program cannot write is refused
    // then, and a relative path is taken from the folder the run starts in (a test library may change
    // the current folder while it runs).
    bool ChooseResults() {
        try {
            resultsDatabase =
                ResultsTarget(options.results, CAppState::m_sTheApp->m_pIniArgs, LogsBase().string());
        } catch (const std::invalid_argument& e) {
            std::fprintf(err, "ztsuite: %s\n", e.what());
            return false;
        }
        if (!resultsDatabase.empty() && !IsPostgresUrl(resultsDatabase)) {
            std::error_code ec;
            resultsDatabase = fs::absolute(resultsDatabase, ec).lexically_normal().string();
        }
        return true;
    }

    // After the reports: the run into the results database, and what earlier runs left pending. What
    // the database does never changes how the run ended.
    void UploadResults(CTestSuiteLog& log) {
        if (!resultsDatabase.empty())
            UploadAtRunEnd(log.Folder(), resultsDatabase, err);
    }

    // The pane says that another suite runs, or that the lock file cannot be used; the operator also
    // needs which lock, whose it is, and the host's way to choose another.
    void ExplainRefusal() const {
        const CLimitSingleExecute::CRefusal refusal = CLimitSingleExecute::LastRefusal();
        if (!refusal.error.empty()) {
            std::fprintf(
                err,
                "ztsuite: the run did not start: the single-instance lock file %s cannot be used (%s), and "
                "no other run holds it; choose another with --lock PATH (or ZTSUITE_LOCK_FILE=PATH)\n",
                refusal.path.c_str(), refusal.error.c_str());
            return;
        }
        const std::string holder =
            refusal.holder > 0 ? "process " + std::to_string(refusal.holder) : "another process";
        std::fprintf(
            err,
            "ztsuite: the run did not start: %s holds the single-instance lock %s (one suite run at a "
            "time shares it); wait for that run to end, or give this run a lock of its own with "
            "--lock PATH (or ZTSUITE_LOCK_FILE=PATH)\n",
            holder.c_str(), refusal.path.c_str());
    }

    int List() {
        if (!Load() || !Select())
            return 2;
        for (const Item& i : Items()) {
            const CNodeInfo* node = tree.GetItemNode(i.item);
            const std::string kind = node ? Narrow(node->GetType()) : "?";
            // A group whose own mark is clear still runs its checked children: "-" says so.
            const char mark = tree.IsChecked(i.item)                          ? 'x'
                              : node && node->GetCheckedDescendents() > 0 ? '-'
                                                                          : ' ';
            std::fprintf(out, "%*s[%c] %-12s %s\n", 2 * i.depth, "", mark,
                         kind.c_str(), EscapeControls(i.depth == 0 ? Narrow(tree.GetItemText(i.item)) : i.path).c_str());
        }
        return 0;
    }

    // A library that takes long to initialise its hardware loads in a run without a bound; check's own
    // trial load never waits for good.
    std::chrono::milliseconds CheckLoadBound() const {
        const std::uint32_t bound = hosted.StepTimeoutMs();
        return std::chrono::milliseconds(bound != 0 ? bound : kCheckLoadBoundMs);
    }

    // run --strict: a suite with anything check would find is refused before it runs, as check --strict
    // fails on it.
    bool StrictlyClean() {
        if (!options.strict)
            return true;
        CCheckFindings findings(options.suite);
        CheckSuite(*document, engine->GetDLLName(), CheckLoadBound(), findings);
        pane->Flush();
        if (findings.All().empty())
            return true;
        findings.Report(err, true, std::string());
        std::fprintf(err, "ztsuite: %s: not run: --strict refuses a suite with check findings\n",
                     options.suite.c_str());
        return false;
    }

    int Check() {
        if (!Load())
            return 2;
        const std::string summary = "valid; " + std::to_string(Items().size()) + " tree nodes, " +
                                    std::to_string(engine->GetInitNodes().size()) + " init and " +
                                    std::to_string(engine->GetExitNodes().size()) + " exit nodes";
        CCheckFindings findings(options.suite);
        CheckSuite(*document, engine->GetDLLName(), CheckLoadBound(), findings);
        for (const CHostedSuite::CPassedOver& passed : hosted.PassedOver())
            findings.AddIn(passed.file, passed.line, passed.reading);
        if (const CIniArgs* settings = CAppState::m_sTheApp->m_pIniArgs)
            CheckLimits(*settings, findings);
        pane->Flush();
        return findings.Report(out, options.strict, summary);
    }
};

CSuiteHost::CSuiteHost(const CRunnerOptions& options, std::FILE* out, std::FILE* err)
    : m(std::make_unique<Impl>(options, out, err)) {}
CSuiteHost::~CSuiteHost() = default;
int CSuiteHost::Run() { return m->Run(); }
int CSuiteHost::List() { return m->List(); }
int CSuiteHost::Check() { return m->Check(); }
void CSuiteHost::EndsWithProcess() { m->endsWithProcess = true; }
