// The console host. Every model (tree, nodes, pane, engine) is touched on the engine's thread only:
// between runs in Serve's loop, during a run when the run's reporter tells its views of an update (the
// UI updater's paced calls between items). Pages see the models through events built here from the
// models themselves: the tree's check marks and counts, GetDocNodeColor's colours, the pane control's
// text and format runs.
#include "console/ConsoleHost.h"

#include "console/EventHub.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/NodeColours.h"
#include "display/TreeWithDataCtrl.h"
#include "document/DOMDocTestSuite.h"
#include "engine/CallTree.h"
#include "host/IniArgsBuilder.h"
#include "host/Station.h"
#include "hosting/HostedSuite.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "nodes/NodeTypes.h"
#include "platform/Dialogs.h"
#include "platform/RichText.h"
#include "platform/System.h"
#include "platform/Terminal.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "reports/RunFacts.h"
#include "services/AppState.h"
#include "services/LimitSingleExecute.h"
#include "services/Measurement.h"
#include "services/RunFolder.h"
#include "services/RunReporter.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A non-forced display update at most this often, as the terminal has it: the pages' updates are
// coalesced to this pace, so a fast run pays for a few tens of updates a second, not one per step.
constexpr std::uint32_t kDisplayUpdateMs = 50;

std::string Dump(const json& value) {
    // Texts come from documents and test libraries: a stray byte is replaced, never a failed update.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Answers of a dialog closed without one (the page's close button, Escape, the console ending).
constexpr int kNoAnswer = 0;

// The most characters of a popup's text a tree row shows; a longer first line ends in "…".
constexpr std::size_t kRowTextLength = 80;

// The row of an information popup shows the first line of its text, a question's row its question: the
// tree's own text says only the kind ("InfoPopup"), which leaves every popup of a suite looking alike.
std::wstring PopupRowText(const CNodeInfo& node) {
    const CString& type = node.GetType();
    if (type != L"InfoPopup" && type != L"BooleanPopup")
        return {};
    const CString& text = node.AttributeRef(L"text");
    std::wstring line = text.substr(0, text.find_first_of(L"\r\n"));
    while (!line.empty() && (line.back() == L' ' || line.back() == L'\t'))
        line.pop_back();
    if (line.size() > kRowTextLength)
        line = line.substr(0, kRowTextLength - 1) + L"\u2026";
    return line;
}

// The most measurements the table of a step keeps of one run: a step that records ten thousand, or one
// in a long loop, costs the page no more than a table one reads; the rest are counted, and every one
// is in measurements.csv.
constexpr std::size_t kMeasuresKept = 1000;
// The first line of a step's message as the page shows it: control characters and broken bytes as
// the escapes the terminal and the reports show.
std::string ShownLine(const std::string& text) {
    std::string line = VisibleText(text.substr(0, text.find_first_of("\r\n")));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    return line;
}

// A step as the page names it: its label and the passes around it, as the reports name its case.
std::string ShownStep(const CStepRecord& r) {
    return VisibleText(r.pass.empty() ? r.name : r.name + " [" + r.pass + "]");
}

// What a step came to, in the status bar's words.
const char* ShownOutcome(const CStepRecord& r) {
    switch (Classify(r)) {
    case ECase::ePass:
        return "passed";
    case ECase::eWarning:
        return "passed with a warning";
    case ECase::eFailure:
        return "failed";
    case ECase::eAbort:
        return r.outcome == EStepOutcome::eNotCalled ? "aborted: its function was not called" : "aborted";
    case ECase::eSkipped:
        return "skipped";
    case ECase::eNotCalled:
        return "not called in a validation run";
    case ECase::eNoResult:
        break;
    }
    return "no result";
}

// A line of the page's list of what failed, or the selected step's latest result.
struct CShownStep {
    std::string kind, step, message;
};

// The most entries the page's list of failures holds; the rest are counted (report.html has them all).
constexpr std::size_t kProblemsShown = 100;

struct CRowState {
    int checked = 0;
    int partial = 0;
    std::int64_t draw = 0;
    COLORREF text = 0;
    COLORREF back = 0;
    friend bool operator==(const CRowState&, const CRowState&) = default;
};

} // namespace

struct CConsoleHost::Impl {
    const CConsoleOptions& options;
    CEventHub& hub;
    std::FILE* err;

    CSuiteWindows windows;
    CTreeWithDataCtrl& tree = windows.tree;
    CDocDisplay& display = windows.display;
    CRichEditCtrl& richText = windows.richText;
    CDocOutput& output = windows.output;
    CHostedSuite hosted{windows};
    // The hosted suite's, once read (null before and after).
    CCallTree* engine = nullptr;
    CDOMDocTestSuite* document = nullptr;
    std::unique_ptr<CTestSuiteLog> log;
    std::string suitePath;

    // Engine thread only.
    std::vector<HTREEITEM> rows;
    std::unordered_map<HTREEITEM, std::int64_t> rowOf;
    std::vector<CRowState> sentRows;
    std::int64_t sentSelection = -2;
    bool sentEnabled = true;
    std::int32_t sentPaneLength = 0;
    std::int32_t keptPaneFrom = 0; // where the pane events the hub keeps for later pages begin
    std::string sentState;
    json loadErrors = json::array();
    bool loaded = false;
    bool runValidate = false;
    bool runDebug = false;
    std::string runSerial; // of the latest run; "" when it had none
    // Station.Serial as the load read it (an INI file's, --arg's): a run without a serial of its own has it.
    std::optional<std::string> loadedSerial;
    bool cancelForwarded = false;
    bool treeChanged = true; // rows are drawn again only after this (or a check, a key, a pick)
    std::chrono::steady_clock::time_point lastPublish{};
    std::string result;
    json counts = json::object();
    // What the run's tests came to so far, counted from their records as the reports count them (an
    // action counts nothing; a function never called is the abort its log records). Engine thread only.
    CRunFacts stepCounts;
    // The measurements each step recorded in the latest run, by its node, for the table of the selected
    // step's: per record (a loop's pass is a record of its own; a later record of the same id replaces
    // it), each row its pass, attempt, name, value, unit, limits and verdict. Engine thread only.
    struct CRecordMeasures {
        std::uint64_t id = 0;
        json rows;
        std::uint64_t more = 0; // not kept: the step's table is full
        json attempts;          // a retried step's earlier attempts: pass, attempt, first error
    };
    struct CStepMeasures {
        std::vector<CRecordMeasures> records;
        std::size_t kept = 0;
    };
    std::unordered_map<const CNodeInfo*, CStepMeasures> measures;
    const CNodeInfo* sentMeasuresOf = nullptr;
    bool measuresChanged = true;
    // Beside the tree, whose colours are the nodes' own: each step's latest result by its node (the
    // selected row's details), and the steps that failed or aborted, by their record's id (a later
    // record of a step, a retry that passed, replaces its entry). The engine's own entries that failed
    // come from the suite log. Engine thread only.
    std::unordered_map<const CNodeInfo*, CShownStep> latestByNode;
    std::map<std::uint64_t, CShownStep> problems;
    std::size_t problemsMore = 0;
    std::optional<std::int64_t> durationMs; // of the latest run, from its start to its result
    // What the run spent waiting on the operator's answers: not the run's own time.
    std::chrono::steady_clock::duration dialogWait{};

    // Shared with the server's threads.
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<CCommand> commands;
    struct CPaneRead {
        std::int64_t from = 0, to = 0;
        std::promise<std::string> answer;
    };
    std::deque<std::shared_ptr<CPaneRead>> paneReads;
    std::atomic<bool> paneReadsWaiting{false}; // looked at once a step without the lock
    bool busy = false; // a Run or Reload is queued or going
    bool running = false;
    bool quitting = false;
    bool cancelRequested = false;
    std::atomic<int> cancelRequests{0}; // Cancels of this run; read by the worker's wait for a call
    std::uint64_t dialogSeq = 0;
    std::uint64_t openDialog = 0;
    bool openDialogYesNo = false;
    std::optional<int> dialogAnswer;
    std::string reportFolder;
    CStation station; // of the suite as loaded: what every run until the next Reload tests
    std::string suiteTitle; // guarded by mutex

    Impl(const CConsoleOptions& o, CEventHub& h, std::FILE* e) : options(o), hub(h), err(e) {
        hosted.RegisterWindows();
        if (!options.lockFile.empty())
            CLimitSingleExecute::SetLockPath(options.lockFile);
        CRunReporter::Attach(&view);
        platform::SetDialogHandler([this](const CDialogRequest& r) { return OnDialog(r); });
        UpdateDocObjectDefaultColors();
        // Nothing of the run waits for the processor between two steps (the server's threads wait on
        // their sockets, the pages' updates are paced, and a worker process waits only for a call,
        // the channel giving the processor away itself where the two share one): a between-test
        // wait of 0 need not yield, as in `run`.
        CUIUpdate::GetUIUpdate()->SetRunAlone(true);
        richText.ReserveText(kPaneReserve);
    }

    ~Impl() {
        CUIUpdate::GetUIUpdate()->SetRunAlone(false);
        CRunReporter::Detach(&view);
        platform::SetDialogHandler({});
        CAppState* app = CAppState::m_sTheApp;
        app->m_pIniArgs = nullptr;
        app->m_pSuiteLog = nullptr;
        Unload();
    }

    void Unload() {
        // The parser's nodes live in the tree; free them before the tree is emptied.
        hosted.Unload();
        engine = nullptr;
        document = nullptr;
        display.Clear();
        ForgetSteps(); // their nodes are gone
        rows.clear();
        rowOf.clear();
        sentRows.clear();
        ForgetMeasures();
    }

    void ForgetMeasures() {
        measures.clear();
        sentMeasuresOf = nullptr;
        measuresChanged = true;
    }

    void AddMeasures(const CNodeInfo& node, const CStepRecord& record) {
        const std::vector<CAttemptMeasurement> all = AllAttemptsMeasurements(record);
        json attempts = EarlierAttempts(record);
        if (all.empty() && attempts.empty() && !measures.count(&node))
            return;
        CStepMeasures& step = measures[&node];
        auto same = std::find_if(step.records.begin(), step.records.end(),
                                 [&](const CRecordMeasures& r) { return r.id == record.id; });
        if (same == step.records.end())
            same = step.records.insert(step.records.end(), CRecordMeasures{record.id, json::array(), 0, json()});
        step.kept -= same->rows.size();
        same->rows = json::array();
        same->more = 0;
        same->attempts = std::move(attempts);
        for (const CAttemptMeasurement& am : all) {
            if (step.kept >= kMeasuresKept) {
                ++same->more;
                continue;
            }
            ++step.kept;
            same->rows.push_back(json{{"pass", record.pass},
                                      {"attempt", am.attempt},
                                      {"name", VisibleText(am.m.name)},
                                      {"value", VisibleText(ValueText(am.m))},
                                      {"unit", VisibleText(am.m.unit)},
                                      {"limits", VisibleText(LimitsText(am.m))},
                                      {"verdict", VerdictWord(am.m.verdict)}});
        }
        if (&node == sentMeasuresOf)
            measuresChanged = true;
    }

    // The earlier attempts of a retried step's record (its facts "attempt.K", that attempt's messages),
    // each with the first failure or abort it wrote, in order; empty for a step called once.
    static json EarlierAttempts(const CStepRecord& record) {
        json list = json::array();
        constexpr std::string_view prefix = "attempt.";
        for (const auto& [name, messages] : record.facts) {
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string error;
            for (std::size_t at = 0; at < messages.size() && error.empty();) {
                const std::size_t end = std::min(messages.find('\n', at), messages.size());
                const std::string_view line = std::string_view(messages).substr(at, end - at);
                for (std::string_view tag : {"FAILURE: ", "ABORT: "})
                    if (line.substr(0, tag.size()) == tag)
                        error = std::string(line.substr(tag.size()));
                at = end + 1;
            }
            list.push_back(json{{"pass", record.pass}, {"attempt", name.substr(prefix.size())}, {"error", VisibleText(error)}});
        }
        return list;
    }

    // The console is a view of the run: each update the reporter lets through applies what the pages
    // asked for and sends them what changed; results and executing marks say the rows need drawing.
    // The status bar's counts come from each step's record, as every other view's verdicts do; the
    // tree's colours stay the nodes' own (their counts, check mark and display-result flag).
    struct CConsoleView final : IRunObserver {
        Impl& host;
        explicit CConsoleView(Impl& h) : host(h) {}
        void OnUpdate(bool) override { host.OnUpdate(); }
        void OnTreeChanged() override { host.treeChanged = true; }
        void OnNodeResult(CNodeInfo&, TEST_STATUS) override { host.treeChanged = true; }
        void OnStepResult(CNodeInfo& node, const CStepRecord& record) override {
            host.stepCounts.Add(record);
            host.AddMeasures(node, record);
            host.NoteStep(node, record);
        }
        bool WantsStepResults() const override { return true; }
    } view{*this};

    void NoteStep(const CNodeInfo& node, const CStepRecord& r) {
        const ECase kind = Classify(r);
        CShownStep shown{ShownOutcome(r), ShownStep(r), ShownLine(r.firstError)};
        const bool bad = kind == ECase::eFailure || kind == ECase::eAbort || kind == ECase::eNoResult;
        if (!bad) {
            problems.erase(r.id);
        } else if (problems.count(r.id) || problems.size() < kProblemsShown) {
            CShownStep& entry = problems[r.id];
            entry = shown;
            // An action is no test: the list says so, as the terminal's recap does.
            if (!r.actual)
                entry.kind = kind == ECase::eFailure ? "action failed" : "action aborted";
        } else {
            ++problemsMore;
        }
        latestByNode[&node] = std::move(shown);
    }

    void ForgetSteps() {
        latestByNode.clear();
        problems.clear();
        problemsMore = 0;
    }

    // ---- loading -------------------------------------------------------------------------------

    void LoadError(const std::string& file, int line, const std::string& message) {
        loadErrors.push_back(json{{"file", file}, {"line", line}, {"message", message}});
    }

    bool Load() {
        loadErrors = json::array();
        loaded = false;
        CSuiteSettings settings;
        settings.suite = options.suite;
        settings.product = options.product;
        settings.iniFile = options.iniFile;
        for (const CConsoleSetting& a : options.args)
            settings.settings.push_back({a.section, a.key, a.value});
        // After the other settings, as a run has them: the option names the setting itself.
        if (!options.serial.empty())
            settings.settings.push_back({"Station", "Serial", options.serial});
        if (!options.operatorName.empty())
            settings.settings.push_back({"Station", "Operator", options.operatorName});
        // A socket's console (of a units console): its lock, its [SocketN] settings and Station.Socket. Its
        // serial is each run's own (UseSerial).
        settings.socket = options.socket;
        settings.verbosity = options.verbosity;
        settings.waitMs = options.waitMs;
        settings.retries = options.retries;
        settings.stepTimeoutMs = options.stepTimeoutMs;
        settings.inProcess = options.inProcess;
        settings.stopOnCrash = options.stopOnCrash;
        CSuiteLoadFailure failure;
        const bool done = hosted.Load(settings, failure);
        suitePath = hosted.SuitePath();
        engine = hosted.Engine();
        document = hosted.Document();
        loadedSerial.reset();
        if (const CIniArgs* args = CAppState::m_sTheApp->m_pIniArgs; args != nullptr) {
            std::string serial;
            if (args->GetArg("Station", "Serial", serial))
                loadedSerial = CIniArgs::Unblanked(serial);
        }
        if (done)
            return ReadStationFacts();
        AddLoadFailure(failure);
        return false;
    }

    // The unit, the operator and the station from the settings just read. A serial that cannot be one
    // leaves the suite unloaded, as a run refuses it before anything runs.
    bool ReadStationFacts() {
        CStation read;
        try {
            read = ReadStation(*CAppState::m_sTheApp->m_pIniArgs, HostName());
        } catch (const CSerialRefused& e) {
            LoadError(e.file.empty() ? options.suite : e.file, e.line, e.reason);
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex);
        station = std::move(read);
        suiteTitle = engine ? engine->GetSuiteTitle() : std::string();
        loaded = true;
        return true;
    }

    void AddLoadFailure(const CSuiteLoadFailure& failure) {
        using EKind = CSuiteLoadFailure::EKind;
        switch (failure.kind) {
        case EKind::eNone:
            break;
        case EKind::eNoSuiteFile:
            LoadError(options.suite, 0, "no such suite file");
            break;
        case EKind::eIniInclude:
            LoadError(options.iniFile, 0, "the included INI file '" + failure.text + "' cannot be found");
            break;
        case EKind::eIniFile:
            LoadError(options.iniFile, 0, "cannot read the INI file");
            break;
        case EKind::eStepTimeout:
        case EKind::eSocketSection:
            LoadError(options.iniFile.empty() ? options.suite : options.iniFile, 0, failure.text);
            break;
        case EKind::eNotForProduct:
            LoadError(options.suite, 0, failure.text + "; choose one with --product NAME");
            break;
        case EKind::eDocumentErrors:
            for (const CDOMDocError& e : hosted.Document()->GetErrors())
                LoadError(Utf16ToUtf8(e.file), e.line, Utf16ToUtf8(e.message));
            break;
        case EKind::eParse:
            LoadError(options.suite, failure.line, failure.text);
            break;
        }
    }

    void IndexRows() {
        rows.clear();
        rowOf.clear();
        for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item))
            IndexBranch(item);
        sentRows.assign(rows.size(), CRowState{-1, -1, -1, 0, 0});
        sentSelection = -2;
        treeChanged = true;
    }

    void IndexBranch(HTREEITEM item) {
        rowOf.emplace(item, static_cast<std::int64_t>(rows.size()));
        rows.push_back(item);
        for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
            IndexBranch(child);
    }

    void PublishTree() {
        json list = json::array();
        std::vector<int> depth(rows.size(), 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HTREEITEM parent = tree.GetParentItem(rows[i]);
            depth[i] = parent ? depth[static_cast<std::size_t>(rowOf.at(parent))] + 1 : 0;
            const CNodeInfo* node = tree.GetItemNode(rows[i]);
            std::wstring text = node ? PopupRowText(*node) : std::wstring();
            if (text.empty())
                text = tree.GetItemText(rows[i]);
            list.push_back(json::array({depth[i], Utf16ToUtf8(text), node ? Utf16ToUtf8(node->GetType()) : std::string()}));
        }
        json tree_{{"file", suitePath}, {"rows", std::move(list)}, {"errors", loadErrors}};
        hub.Replace("tree", Dump(tree_));
        // A new tree makes every row's state new: the kept rows went with the old tree.
        hub.Keep("rows", "rows", "");
    }

    // ---- publishing ----------------------------------------------------------------------------

    void Publish() {
        lastPublish = std::chrono::steady_clock::now();
        output.Update();
        PublishPane();
        PublishRows();
        PublishMeasures();
        PublishState();
    }

    // The table of the selected step's measurements, and its earlier attempts when it was tried again:
    // sent when the selection moves or the step records more; a node without any (a group, a step not
    // run yet) sends an empty table, which the page hides.
    void PublishMeasures() {
        const HTREEITEM selected = tree.GetSelectedItem();
        const CNodeInfo* node = selected ? tree.GetItemNode(selected) : nullptr;
        if (node == sentMeasuresOf && !measuresChanged)
            return;
        sentMeasuresOf = node;
        measuresChanged = false;
        json list = json::array(), attempts = json::array();
        std::uint64_t more = 0;
        if (const auto found = node ? measures.find(node) : measures.end(); found != measures.end()) {
            for (const CRecordMeasures& record : found->second.records) {
                for (const json& row : record.rows)
                    list.push_back(row);
                for (const json& attempt : record.attempts)
                    attempts.push_back(attempt);
                more += record.more;
            }
        }
        const std::int64_t row = selected && rowOf.count(selected) ? rowOf.at(selected) : -1;
        hub.Replace("measures", Dump(json{{"row", row}, {"rows", std::move(list)}, {"more", more},
                                          {"attempts", std::move(attempts)}}));
    }

    // The pages hold the pane's tail, not its whole text: a long run's pane is millions of characters
    // that no one reads as they go by. An update carries at most this much of the end, and a page asks
    // for earlier text (ReadPane) when the operator scrolls to it or picks a node whose output is there.
    static constexpr std::int32_t kPaneTail = 16 * 1024;
    // A run of 100,000 steps writes some six million characters: the pane's room for a few such runs
    // is reserved up front, so that it grows without copying tens of megabytes now and then.
    static constexpr std::int32_t kPaneReserve = 32 * 1024 * 1024;
    // What the kept pane events may grow to before they are replaced by one of the tail alone.
    static constexpr std::int32_t kPaneKept = 4 * kPaneTail;

    // Where the tail that ends at length begins: a line's start, so that the page's first line is whole.
    std::int32_t TailStart(std::int32_t from, std::int32_t length) const {
        if (length - from <= kPaneTail)
            return from;
        const std::wstring& text = richText.GetText();
        const std::int32_t start = length - kPaneTail;
        const std::size_t line = text.find(L'\n', static_cast<std::size_t>(start));
        return line != std::wstring::npos && static_cast<std::int32_t>(line) + 1 < length
                   ? static_cast<std::int32_t>(line) + 1
                   : start;
    }

    // The pane's text in [from, to) as {"from","length","segs"}: segs are [start, end, text, mask, effects,
    // weight, colour, background], one per format run. Written directly: a run's updates are the
    // console's largest messages, and a JSON value per segment would cost more than the text itself.
    std::string PaneJson(std::int32_t from, std::int32_t to) const {
        const std::wstring& text = richText.GetText();
        const std::int32_t length = richText.GetTextLength();
        std::string out;
        out.reserve(static_cast<std::size_t>(to - from) + 64);
        out += "{\"from\":" + std::to_string(from) + ",\"length\":" + std::to_string(length) + ",\"segs\":[";
        // The runs tile the text in order: start at the one that holds `from`, not at the first.
        const std::vector<CFormatRun>& runs = richText.GetRuns();
        auto run = std::partition_point(runs.begin(), runs.end(),
                                        [from](const CFormatRun& r) { return r.range.cpMax <= from; });
        bool first = true;
        for (; run != runs.end() && run->range.cpMin < to; ++run) {
            const std::int32_t a = std::max(run->range.cpMin, from), b = std::min(run->range.cpMax, to);
            if (a >= b)
                continue;
            const CHARFORMAT2W& f = run->format;
            out += first ? "[" : ",[";
            first = false;
            out += std::to_string(a) + ',' + std::to_string(b) + ',';
            AppendJsonText(out, std::wstring_view(text).substr(static_cast<std::size_t>(a),
                                                               static_cast<std::size_t>(b - a)));
            for (const std::uint64_t field : {std::uint64_t{f.dwMask}, std::uint64_t{f.dwEffects},
                                              std::uint64_t{f.wWeight}, std::uint64_t{f.crTextColor},
                                              std::uint64_t{f.crBackColor}}) {
                out += ',';
                out += std::to_string(field);
            }
            out += ']';
        }
        out += "]}";
        return out;
    }

    // A JSON string of wide text, in UTF-8; what is not a character (a lone surrogate) becomes U+FFFD.
    static void AppendJsonText(std::string& out, std::wstring_view text) {
        static const char hex[] = "0123456789abcdef";
        out += '"';
        for (const wchar_t wc : text) {
            auto c = static_cast<std::uint32_t>(wc);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                    c = 0xFFFD;
                if (c < 0x800) {
                    out += static_cast<char>(0xC0 | (c >> 6));
                } else if (c < 0x10000) {
                    out += static_cast<char>(0xE0 | (c >> 12));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (c >> 18));
                    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                }
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        out += '"';
    }

    void PublishPane() {
        const std::int32_t length = richText.GetTextLength();
        const std::int32_t changed = std::min(richText.TakeChangedFrom(), sentPaneLength);
        if (changed == length && length == sentPaneLength)
            return;
        // A page drops what it holds from `from` on and appends the segments; a `from` outside what it
        // holds starts it afresh there.
        const std::int32_t from = TailStart(changed, length);
        sentPaneLength = length;
        std::string update = PaneJson(from, length);
        if (from != changed || from <= keptPaneFrom) {
            // The update covers the tail by itself: it is all a page that connects later needs.
            keptPaneFrom = from;
            hub.Replace("pane", std::move(update));
        } else if (length - keptPaneFrom > kPaneKept) {
            hub.Send("pane", update);
            keptPaneFrom = TailStart(0, length);
            hub.Keep("pane", "pane", PaneJson(keptPaneFrom, length));
        } else {
            hub.Append("pane", std::move(update));
        }
    }

    // Any thread: the pane's text in [from, to) as PublishPane writes it (at most kPaneRead characters
    // from `from`), read on the engine's thread between items, in a dialog's wait or between runs.
    static constexpr std::int32_t kPaneRead = 64 * 1024;
    std::optional<std::string> ReadPane(std::int64_t from, std::int64_t to) {
        auto read = std::make_shared<CPaneRead>();
        read->from = from;
        read->to = to;
        std::future<std::string> answer = read->answer.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quitting)
                return std::nullopt;
            paneReads.push_back(read);
            paneReadsWaiting = true;
            wake.notify_all();
        }
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return std::nullopt; // the engine is held up (in-process, a call that does not return)
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return std::nullopt; // the console ended first
        }
    }

    // Engine thread: answers the reads the pages asked for.
    void ServePaneReads() {
        if (!paneReadsWaiting.load())
            return;
        std::deque<std::shared_ptr<CPaneRead>> reads;
        {
            std::lock_guard<std::mutex> lock(mutex);
            reads.swap(paneReads);
            paneReadsWaiting = false;
        }
        if (reads.empty())
            return;
        output.Update(); // text that the pages were told of is in the control
        const std::int64_t length = richText.GetTextLength();
        for (const auto& read : reads) {
            const auto from = static_cast<std::int32_t>(std::clamp<std::int64_t>(read->from, 0, length));
            const auto to = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(std::min(read->to, std::int64_t{from} + kPaneRead), from, length));
            read->answer.set_value(PaneJson(from, to));
        }
    }

    CRowState RowState(HTREEITEM item, bool enabled) {
        CRowState state;
        CNodeInfo* node = tree.GetItemNode(item);
        state.checked = tree.IsChecked(item) ? 1 : 0;
        state.partial = !state.checked && node && node->GetCheckedDescendents() > 0 ? 1 : 0;
        NMTVCUSTOMDRAW draw;
        draw.hItem = item;
        draw.uItemState = tree.GetSelectedItem() == item ? CDIS_SELECTED : 0;
        state.draw = GetDocNodeColor(state.text, state.back, enabled, false, node, tree, &draw);
        if (state.draw == CDRF_DODEFAULT)
            state.text = state.back = 0;
        return state;
    }

    void PublishRows() {
        if (!treeChanged)
            return;
        treeChanged = false;
        bool isRunning;
        {
            std::lock_guard<std::mutex> lock(mutex);
            isRunning = running;
        }
        const bool enabled = !isRunning;
        const HTREEITEM selected = tree.GetSelectedItem();
        const std::int64_t selection = selected && rowOf.count(selected) ? rowOf.at(selected) : -1;
        json changed = json::array();
        json all = json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CRowState state = RowState(rows[i], enabled);
            json row = json::array({i, state.checked, state.partial, state.draw, state.text, state.back});
            if (!(state == sentRows[i])) {
                sentRows[i] = state;
                changed.push_back(row);
            }
            all.push_back(std::move(row));
        }
        if (changed.empty() && selection == sentSelection && enabled == sentEnabled)
            return;
        sentSelection = selection;
        sentEnabled = enabled;
        hub.Keep("rows", "rows",
                 Dump(json{{"rows", std::move(all)}, {"sel", selection}, {"enabled", enabled}}));
        hub.Send("rows", Dump(json{{"rows", std::move(changed)}, {"sel", selection}, {"enabled", enabled}}));
    }

    json StepCountsJson() const {
        return json{{"passed", stepCounts.passed},
                    {"warnings", stepCounts.warned},
                    {"failed", stepCounts.failed},
                    {"aborted", stepCounts.aborted},
                    {"notCalled", stepCounts.notCalled},
                    {"failedActions", stepCounts.failedActions},
                    {"runErrors", log ? log->RunErrors().size() : 0}};
    }

    // What failed, in run order: the steps, and the engine's entries (a stage error, a failed init
    // group, a cancel) as the suite log holds them.
    json ProblemsJson() const {
        std::map<std::uint64_t, CShownStep> all = problems;
        if (log)
            for (const auto& [id, entry] : log->RunErrors())
                all[id] = {"error", VisibleText(entry.first), ShownLine(entry.second)};
        json list = json::array();
        for (const auto& [id, p] : all)
            list.push_back(json{{"kind", p.kind}, {"step", p.step}, {"message", p.message}});
        return list;
    }

    // The selected row's step as its latest result left it; null when it has none in this run.
    json SelectedStepJson() {
        const HTREEITEM item = tree.GetSelectedItem();
        const CNodeInfo* node = item ? tree.GetItemNode(item) : nullptr;
        const auto found = node ? latestByNode.find(node) : latestByNode.end();
        if (found == latestByNode.end())
            return nullptr;
        return json{{"step", found->second.step}, {"outcome", found->second.kind}, {"message", found->second.message}};
    }

    json StateJson() {
        json problemList = ProblemsJson(), selected = SelectedStepJson();
        std::lock_guard<std::mutex> lock(mutex);
        json reports = json::object();
        if (!reportFolder.empty()) {
            std::error_code ec;
            for (const char* name : {"report.xml", "summary.txt", "report.html"})
                reports[name] = fs::is_regular_file(fs::path(reportFolder) / name, ec);
        }
        json live = counts;
        if (running && !rows.empty())
            live = StepCountsJson();
        json step;
        if (running && engine)
            if (const std::string path = StepPath(engine->RunningNode()); !path.empty())
                step = path;
        return json{{"loaded", loaded},
                    {"running", running},
                    {"step", step},
                    {"serial", runSerial},
                    {"cancelling", cancelRequested && running},
                    {"validation", runValidate},
                    {"debug", runDebug},
                    {"result", result},
                    {"counts", live},
                    {"problems", std::move(problemList)},
                    {"problemsMore", problemsMore},
                    {"selected", std::move(selected)},
                    {"reports", reports},
                    {"station", loaded ? json{{"serial", runSerial.empty() ? station.serial : runSerial},
                                              {"operator", station.operatorName},
                                              {"name", station.name}}
                                       : json()},
                    {"errors", loadErrors},
                    {"durationMs", durationMs ? json(*durationMs) : json()}};
    }

    void PublishState() {
        const std::string state = Dump(StateJson());
        if (state == sentState)
            return;
        sentState = state;
        hub.Replace("state", state);
    }

    void PublishPaneSelection() {
        const _charrange sel = richText.GetSel();
        hub.Replace(
            "panesel",
            Dump(json{{"start", sel.cpMin}, {"end", sel.cpMax}, {"line", richText.GetFirstVisibleLine()}}));
    }

    // ---- the engine's thread: commands ---------------------------------------------------------

    HTREEITEM Row(std::int64_t row) const {
        return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)]
                                                                       : nullptr;
    }

    // A pick of a node: the pane shows the next place its output began.
    void Pick(HTREEITEM item) {
        if (CNodeInfo* node = tree.GetItemNode(item)) {
            output.Update(); // the locations point into text that must be in the control
            node->GotoOutput();
            PublishPaneSelection();
        }
    }

    void Apply(const CCommand& c) {
        treeChanged = true;
        switch (c.kind) {
        case ECommand::Check:
            if (HTREEITEM item = Row(c.row))
                tree.UpdateChecks(item, c.state == 1 ? 1 : 0, 1);
            break;
        case ECommand::Select:
            if (HTREEITEM item = Row(c.row)) {
                tree.SelectItem(item);
                Pick(item);
            }
            break;
        case ECommand::Key:
            ApplyKey(c);
            break;
        case ECommand::Run:
        case ECommand::Reload:
        case ECommand::Quit:
            break;
        }
    }

    void ApplyKey(const CCommand& c) {
        static const std::unordered_map<std::string, unsigned> keys = {
            {"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"End", VK_END},     {"Home", VK_HOME},
            {"Left", VK_LEFT},    {"Up", VK_UP},         {"Right", VK_RIGHT}, {"Down", VK_DOWN}};
        const HTREEITEM before = tree.GetSelectedItem();
        if (c.key == "Space") {
            if (before)
                tree.UpdateChecks(before, tree.IsChecked(before) ? 0 : 1, 1);
            return;
        }
        const auto key = keys.find(c.key);
        if (key == keys.end())
            return;
        if (c.pageRows > 0)
            tree.SetVisibleCount(c.pageRows);
        if (!before && tree.GetRootItem() && key->second != VK_LEFT && key->second != VK_RIGHT) {
            // Nothing selected yet: the first move selects the first row, as a tree with the focus does.
            tree.SelectItem(tree.GetRootItem());
        } else {
            tree.OnKeyDown(key->second, 1, 0);
        }
        if (tree.GetSelectedItem() != before && tree.GetSelectedItem())
            Pick(tree.GetSelectedItem());
    }

    bool TakeCommand(CCommand& c, std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, wait, [&] { return !commands.empty() || !paneReads.empty() || quitting; });
        if (commands.empty())
            return false;
        c = commands.front();
        commands.pop_front();
        return true;
    }

    bool Quitting() {
        if (platform::CancelRequested()) {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        return quitting;
    }

    // ---- the run ---------------------------------------------------------------------------------

    // Inside the run, between items: what the pages asked for, then what the run changed.
    void OnUpdate() {
        bool forwardCancel = false;
        std::deque<CCommand> pending;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (platform::CancelRequested())
                quitting = true;
            if ((cancelRequested || quitting) && !cancelForwarded) {
                cancelForwarded = true;
                forwardCancel = true;
            }
            pending.swap(commands);
        }
        if (forwardCancel && engine)
            engine->Cancel();
        for (const CCommand& c : pending)
            Apply(c); // Run and Reload were refused when posted; Quit has set quitting
        ServePaneReads();
        // The dispatcher forces an update before every call, so the reporter's updates come once per
        // step: the pane takes its text each time (a node's output location is the pane's text end), the
        // pages hear of it at the display pacing. The run's end and every dialog publish at once.
        output.Update();
        const auto now = std::chrono::steady_clock::now();
        if (!pending.empty() || now - lastPublish >= std::chrono::milliseconds(kDisplayUpdateMs))
            Publish();
    }

    void DoRun(const CCommand& c) {
        if (!loaded) {
            Finish("not loaded");
            return;
        }
        CAppState* app = CAppState::m_sTheApp;
        runValidate = c.validate;
        runDebug = c.debug;
        UseSerial(c.serial);
        cancelForwarded = false;
        result.clear();
        counts = json::object();
        stepCounts = CRunFacts();
        ForgetMeasures();
        ForgetSteps();
        durationMs.reset();
        std::unique_ptr<CTestSuiteLog> runLog;
        try {
            const std::string base = options.logsDir.empty() ? "ztsuite-logs" : options.logsDir;
            runLog =
                std::make_unique<CTestSuiteLog>(MakeRunFolder(base, Utf16ToUtf8(engine->GetLogFileName()),
                                                              RunFolderTail(options.socket, runSerial)));
        } catch (const std::exception& e) {
            output.AppendLine(("ztsuite: cannot create the log folder: " + std::string(e.what())).c_str(),
                              nullptr);
            Finish("did not execute");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = true;
            cancelRequested = false;
            cancelRequests = 0;
            reportFolder.clear();
        }
        log = std::move(runLog);
        // What the reports say about the run besides its steps, as a run from the command line says it;
        // the unit is the run's own when it carries one.
        CStation described = station;
        described.serial = runSerial;
        log->SetProperty("product", options.product);
        DescribeStation(*log, described);
        if (options.socket != 0)
            log->SetProperty("socket", std::to_string(options.socket));
        app->m_Validation = c.validate ? 1 : 0;
        app->m_pSuiteLog = log.get();
        treeChanged = true; // the tree is drawn disabled while the run goes
        Publish();
        // As `run` does: a test function that crashes, exits or hangs costs its step, not the console.
        // A Cancel after the first ends the call that is running then (one that hangs, say); the first
        // only stops the run between items. Each further Cancel ends the call running at its time.
        CCallIsolation isolation = hosted.Isolation([this, ended = 1]() mutable {
            // Asked on this thread while a call goes: a call that hangs holds up every update, so the
            // pages hear here of the step that is running and of the Cancel already taken.
            if (std::chrono::steady_clock::now() - lastPublish >= std::chrono::milliseconds(kDisplayUpdateMs))
                Publish();
            ServePaneReads();
            const int requests = cancelRequests.load();
            if (requests <= ended)
                return false;
            ended = requests;
            return true;
        });
        engine->SetIsolation(isolation);
        const ERunType runType = c.debug ? eDebugRun : engine->GetRunType();
        std::string failure;
        const auto started = std::chrono::steady_clock::now();
        dialogWait = {};
        try {
            engine->CallTree(runType, log.get());
        } catch (const CZTException& e) {
            failure = e.what(); // the run could not start: the test library did not load
        }
        durationMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started -
                                                                  dialogWait)
                .count();
        app->m_pSuiteLog = nullptr;
        app->m_Validation = 0;
        bool wasCancelled;
        {
            std::lock_guard<std::mutex> lock(mutex);
            wasCancelled = cancelRequested || cancelForwarded;
        }
        if (!failure.empty()) {
            output.AppendLine(("ztsuite: " + failure).c_str(), nullptr);
            Finish("did not execute");
            // The operator at the page learns it as a dialog, as of every other stop that needs a look.
            CDialogRequest request;
            request.kind = EDialogKind::TaskDialog;
            request.title = L"DLL Load Error";
            request.text = Utf8ToUtf16(failure);
            request.icon = EDialogIcon::Error;
            OnDialog(request);
            return;
        }
        const bool executed = log->m_RunStage != 1;
        const bool cancelled = log->AbortedByUser() || wasCancelled;
        const bool passed = executed && !cancelled && log->SuitePassed();
        // How many tests ran is the suite log's (a test without a result is among them); what they came
        // to is their records'.
        counts = StepCountsJson();
        counts["tests"] = log->TestCount();
        {
            std::lock_guard<std::mutex> lock(mutex);
            reportFolder = log->Folder();
        }
        Finish(!executed   ? "did not execute"
               : cancelled ? "cancelled"
               : passed    ? (engine->SuiteContainsTest() ? "passed" : "completed")
                           : "failed");
        // The result is out first: what the database does never holds it up or changes it.
        if (executed && options.afterRun) {
            const std::string said = options.afterRun(log->Folder(), app->m_pIniArgs);
            if (!said.empty()) {
                output.AppendLine(said.c_str(), nullptr);
                Publish();
            }
        }
    }

    // The run's serial goes where a test library reads it, Station.Serial; a run without one has the
    // serial the load read, if any.
    void UseSerial(const std::string& serial) {
        CIniArgs* args = CAppState::m_sTheApp->m_pIniArgs;
        runSerial = serial.empty() ? loadedSerial.value_or("") : serial;
        if (args == nullptr)
            return;
        if (!serial.empty())
            args->AddArg("Station", "Serial", serial);
        else if (loadedSerial)
            args->AddArg("Station", "Serial", *loadedSerial);
        else
            args->RemoveArg("Station", "Serial");
    }

    void Finish(const std::string& word) {
        result = word;
        {
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
            busy = false;
            cancelRequested = false;
        }
        treeChanged = true;
        Publish();
    }

    void DoReload() {
        Unload();
        sentPaneLength = std::min(sentPaneLength, richText.GetTextLength());
        Load();
        IndexRows();
        PublishTree();
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
            reportFolder.clear();
        }
        result.clear();
        counts = json::object();
        log.reset(); // the run errors of the run before are no longer shown
        sentState.clear();
        Publish();
    }

    // ---- dialogs ---------------------------------------------------------------------------------

    // The path of the step that is running, as the terminal names steps ("Lamp/lit",
    // "InitGroup/Connect"); empty when none is (the results at the end of a run).
    std::string StepPath(const CNodeInfo* node) const {
        if (node == nullptr || dynamic_cast<const CGroupNodeInfo*>(node) != nullptr)
            return {};
        // An information popup by its first line, as its row shows it, not by its whole text.
        const std::wstring firstLine = node->GetType() == L"InfoPopup" ? PopupRowText(*node) : std::wstring();
        std::string path = firstLine.empty() ? StepSegment(*node) : Utf16ToUtf8(firstLine);
        bool inGroup = false;
        for (const CNodeInfo* up = node->ParentNode(); up != nullptr; up = up->ParentNode())
            if (const auto* group = dynamic_cast<const CGroupNodeInfo*>(up)) {
                path = group->NarrowName() + "/" + path;
                inGroup = true;
            }
        if (!inGroup) {
            const auto& init = engine->GetInitNodes();
            const auto& exit = engine->GetExitNodes();
            if (std::find(init.begin(), init.end(), node) != init.end())
                path = "InitGroup/" + path;
            else if (std::find(exit.begin(), exit.end(), node) != exit.end())
                path = "ExitGroup/" + path;
        }
        return path;
    }

    int OnDialog(const CDialogRequest& request) {
        Publish(); // what led up to the dialog is on the pages before it opens
        std::uint64_t id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quitting)
                return request.yesNo ? kNoAnswer : IDOK;
            id = ++dialogSeq;
            openDialog = id;
            openDialogYesNo = request.yesNo;
            dialogAnswer.reset();
        }
        hub.Replace("dialog",
                    Dump(json{{"id", id},
                              {"kind", request.kind == EDialogKind::TaskDialog ? "task" : "message"},
                              {"title", Utf16ToUtf8(request.title)},
                              {"step", StepPath(engine ? engine->RunningNode() : nullptr)},
                              {"text", Utf16ToUtf8(request.text)},
                              {"icon", platform::DialogIconName(request.icon)},
                              {"yesNo", request.yesNo}}));
        int answer;
        const auto opened = std::chrono::steady_clock::now();
        {
            // The run waits here for as long as it takes, whether or not a page is watching: the
            // operator at the bench may open one later, and it shows this dialog.
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                wake.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return dialogAnswer || quitting || !paneReads.empty(); });
                if (dialogAnswer || quitting)
                    break;
                lock.unlock();
                ServePaneReads(); // the operator may look through the pane while the dialog waits
                if (platform::CancelRequested()) {
                    lock.lock();
                    quitting = true;
                    break;
                }
                lock.lock();
            }
            answer = dialogAnswer.value_or(request.yesNo ? kNoAnswer : IDOK);
            openDialog = 0;
        }
        dialogWait += std::chrono::steady_clock::now() - opened;
        hub.Keep("dialog", "dialog", "");
        hub.Send("dialogclosed", Dump(json{{"id", id}}));
        return answer;
    }

    // ---- serving ----------------------------------------------------------------------------------

    int Serve() {
        Load();
        IndexRows();
        PublishTree();
        Publish();
        while (!Quitting()) {
            CCommand c;
            const bool taken = TakeCommand(c, std::chrono::milliseconds(200));
            ServePaneReads();
            if (!taken)
                continue;
            switch (c.kind) {
            case ECommand::Run:
                DoRun(c);
                break;
            case ECommand::Reload:
                DoReload();
                break;
            case ECommand::Quit:
                break;
            default:
                Apply(c);
                Publish();
                break;
            }
        }
        ServePaneReads(); // a page's read asked for before the end is answered, not left to time out
        return 0;
    }
};

CConsoleHost::CConsoleHost(const CConsoleOptions& options, CEventHub& hub, std::FILE* err)
    : m(std::make_unique<Impl>(options, hub, err)) {}

CConsoleHost::~CConsoleHost() = default;

int CConsoleHost::Serve() {
    return m->Serve();
}

CConsoleHost::EPosted CConsoleHost::Post(const CCommand& command) {
    std::lock_guard<std::mutex> lock(m->mutex);
    switch (command.kind) {
    case ECommand::Run:
    case ECommand::Reload:
        if (m->busy || m->running)
            return EPosted::Busy;
        m->busy = true;
        break;
    case ECommand::Quit:
        m->quitting = true;
        break;
    default:
        break;
    }
    m->commands.push_back(command);
    m->wake.notify_all();
    return EPosted::Queued;
}

bool CConsoleHost::Cancel() {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (!m->running)
        return false;
    m->cancelRequested = true;
    ++m->cancelRequests;
    m->wake.notify_all();
    return true;
}

bool CConsoleHost::Answer(std::uint64_t dialog, const std::string& answer) {
    std::lock_guard<std::mutex> lock(m->mutex);
    if (dialog == 0 || dialog != m->openDialog || m->dialogAnswer)
        return false;
    int value;
    if (answer == "close")
        value = m->openDialogYesNo ? kNoAnswer : IDOK;
    else if (answer == "ok" && !m->openDialogYesNo)
        value = IDOK;
    else if (answer == "yes" && m->openDialogYesNo)
        value = IDYES;
    else if (answer == "no" && m->openDialogYesNo)
        value = IDNO;
    else
        return false;
    m->dialogAnswer = value;
    m->wake.notify_all();
    return true;
}

std::optional<std::string> CConsoleHost::ReadPane(std::int64_t from, std::int64_t to) {
    return m->ReadPane(from, to);
}

std::string CConsoleHost::SuiteTitle() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return m->suiteTitle;
}

bool CConsoleHost::RunHasEnded() const {
    std::lock_guard<std::mutex> lock(m->mutex);
    return !m->reportFolder.empty();
}

std::optional<std::string> CConsoleHost::ReportFile(const std::string& name) const {
    if (name != "report.xml" && name != "summary.txt" && name != "report.html")
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->reportFolder.empty())
        return std::nullopt;
    const fs::path file = fs::path(m->reportFolder) / name;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    return file.string();
}
