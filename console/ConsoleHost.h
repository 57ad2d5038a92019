// The console's side of the engine: it owns the tree, the pane and the engine like any host, runs on
// one thread (the engine's), and turns what the run shows into events for the pages. Other threads
// (the web server's) only queue commands, request a cancel and answer dialogs.
#pragma once

#include "console/ConsoleOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CEventHub;

class CConsoleHost {
public:
    enum class ECommand { Check, Select, Key, Run, Reload, Quit };
    struct CCommand {
        ECommand kind = ECommand::Quit;
        std::int64_t row = -1; // Check, Select: the row in tree order
        int state = 0;         // Check: 1 checks the branch, 0 clears it
        std::string key;       // Key: Up, Down, PageUp, PageDown, Home, End, Left, Right, Space
        unsigned pageRows = 0; // Key: how many rows a page holds on the operator's screen
        bool validate = false; // Run
        bool debug = false;    // Run
        std::string serial;    // Run: the unit's serial number (Station.Serial), "" for the one loaded
    };
    enum class EPosted { Queued, Busy, Unknown };

    CConsoleHost(const CConsoleOptions& options, CEventHub& hub, std::FILE* err);
    ~CConsoleHost();
    CConsoleHost(const CConsoleHost&) = delete;
    CConsoleHost& operator=(const CConsoleHost&) = delete;

    // Loads the suite (its errors become part of the pages' state) and serves commands until Quit or
    // Ctrl-C; on the calling thread, which becomes the engine's. Returns the process exit status.
    int Serve();

    // Any thread. Run and Reload answer Busy while a run goes or another Run or Reload waits.
    EPosted Post(const CCommand& command);
    // Any thread: the run stops between items and runs its exit group. False when no run goes.
    bool Cancel();
    // Any thread: the answer to the open dialog with this id ("ok", "yes", "no", "close"). False when
    // that dialog is no longer open (another page answered first) or the answer does not fit it.
    bool Answer(std::uint64_t dialog, const std::string& answer);
    // Any thread: the pane's text from `from` to `to` (at most 64 Ki characters of it) as JSON, the
    // segments of a pane update; nothing when the engine cannot answer within seconds or is ending.
    std::optional<std::string> ReadPane(std::int64_t from, std::int64_t to);
    // Any thread: the file of the latest run's report of this name (report.xml, summary.txt,
    // report.html), or nothing when there is no such report. Only these names are known.
    std::optional<std::string> ReportFile(const std::string& name) const;
    // Any thread: whether a run has ended since the suite was loaded, so that there are reports to ask for.
    bool RunHasEnded() const;
    // Any thread: the loaded suite's name as its runs' reports give it, "" before it loads.
    std::string SuiteTitle() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
