// The console's HTTP server: the library's request handling, with connections held by a request gate
// until their request is in, so that slow or idle clients never take the request threads.
#pragma once

#include "platform/RequestGate.h"

class CRequestGuard;

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CGuardedServer : public httplib::Server {
public:
    CGuardedServer(const platform::CRequestGateLimits& limits, std::size_t threads);
    // Ends the request threads and closes what the gate still holds; after listen_after_bind returned.
    ~CGuardedServer() override;

    // After a bind: lets the kernel queue many connections not yet accepted, so that a burst from one
    // client does not leave another's unanswered in that queue.
    void DeepenBacklog();

    // Every request from now on is first put to `guard` (which must outlive the server): one it refuses
    // is answered 403 with the reason, before any handler runs.
    void Guard(const CRequestGuard& guard);

    platform::CRequestGateCounts GateCounts() const { return m_gate->Counts(); }

    // What a request thread does with a connection the gate handed out: serves the request at the
    // start of `bytes` (its first `size` bytes), then gives the connection back to the gate or ends it.
    // Public for the fuzz target, which hands it requests of its own over a socket pair.
    struct CRequest {
        int fd;
        std::string bytes;
        std::size_t size;
    };
    void Serve(CRequest request);

private:
    // Called for each accepted connection (on the accepting thread): hands it to the gate.
    bool process_and_close_socket(socket_t sock) override;
    void Enqueue(CRequest request);
    void Work();

    platform::CRequestGateLimits m_limits;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<CRequest> m_queue;
    std::size_t m_idleThreads = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
    // Made after the threads' queue and ended before it: the gate's thread hands requests to that queue.
    std::unique_ptr<platform::CRequestGate> m_gate;
};
