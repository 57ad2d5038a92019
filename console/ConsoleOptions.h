// What the operator gives the console on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CConsoleSetting {
    std::string section;
    std::string key;
    std::string value;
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
};
