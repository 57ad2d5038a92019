// What the operator gives the console on its command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CIniArgs;

struct CConsoleSetting {
    std::string section;
    std::string key;
    std::string value;
};

// One earlier run of a unit, as the results database keeps it.
struct CUnitRun {
    std::string started; // ISO 8601, UTC
    std::string outcome; // the run's word: Passed, Failed, ...
    std::string station;
};

struct CConsoleOptions {
    std::string suite;
    std::string product;
    std::string iniFile;
    std::vector<CConsoleSetting> args;
    std::string serial;       // Station.Serial from --serial, over args and the INI file; "" when not given
    std::string operatorName; // Station.Operator from --operator, likewise
    std::string logsDir; // empty: ./ztsuite-logs
    std::optional<std::uint32_t> waitMs;
    std::optional<std::uint32_t> retries; // --retries; else the INI file's
    std::optional<unsigned> verbosity;
    std::string lockFile;               // empty: the default single-instance lock
    bool inProcess = false;             // the test library's calls in this process, not a worker
    std::optional<std::uint32_t> stepTimeoutMs; // unset: the INI setting Zentrak.StepTimeout, else none
    bool stopOnCrash = false;                   // after a lost worker, skip the rest of the main sequence
    std::string listen = "127.0.0.1"; // the address served on; loopback unless the operator says
    std::uint16_t port = 0;           // 0: a free port
    bool openBrowser = true;
    // After a run's reports are written (a run that executed): the run into the results database, as
    // the program's end of a run does it, given the run folder and the settings the load read. Returns
    // what the operator should hear (an upload left pending), "" for nothing.
    std::function<std::string(const std::string& runFolder, const CIniArgs* settings)> afterRun;
    // The results database read for the page, on a server thread; each throws std::exception with the
    // operator's message when the database cannot be read. The latest runs of a serial, newest first:
    std::function<std::vector<CUnitRun>(const std::string& serial)> unitRuns;
    // The history page of the suite of this name (ztsuite history --suite NAME --html):
    std::function<std::string(const std::string& suite)> historyPage;
    // Several units at once: a socket each, numbered from 1 in this order, with its serial ("" for none
    // yet). Empty: one unit, served by this process alone.
    std::vector<std::string> unitSerials;
    // This console is the one of socket N of a units console (0: it serves alone).
    unsigned socket = 0;
    // The results database as the operator named it (--results), "" for the default: what each socket's
    // console of a units console is given.
    std::string results;
};
