// The console of several units at once: one console process per socket, each the host of its own engine
// (as a station with four sockets tests four boards side by side), and this process between them and the
// pages. It keeps each socket's card (its serial, and the state, step, counts and open dialog its console
// reports), starts and cancels their runs, and passes a page's requests for one socket on to its console.
#pragma once

#include "console/ConsoleOptions.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CEventHub;

namespace httplib {
class Server;
}

class CUnitsHost {
public:
    CUnitsHost(const CConsoleOptions& options, CEventHub& hub, std::FILE* err);
    // Ends every socket's console that still runs.
    ~CUnitsHost();
    CUnitsHost(const CUnitsHost&) = delete;
    CUnitsHost& operator=(const CUnitsHost&) = delete;

    // Starts each socket's console and waits until it serves; false (with why on err, and the others
    // ended) when one cannot start. On the thread that stays for as long as they run: each of them ends
    // when that thread does.
    bool Start();
    // The pages' requests: the cards' actions (/api/run, /api/cancel, /api/serial, /api/reload,
    // /api/quit) and one socket's own (/u/N/...), passed on to its console.
    void Routes(httplib::Server& server);
    // Until Quit or Ctrl-C; then asks every socket's console to end and waits for it. Returns the exit
    // status, 0.
    int Serve();

    // A socket's console's command line (after the program): the load's settings of this one, served on
    // a free loopback port with its own token, without a browser.
    static std::vector<std::string> UnitArguments(const CConsoleOptions& options, unsigned socket);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};
