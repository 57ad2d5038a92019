// The console's HTTP server: the library's request handling, with connections held by a request gate
// until their request is in, so that slow or idle clients never take the request threads.
#pragma once

#include "platform/RequestGate.h"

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

    platform::CRequestGateCounts GateCounts() const { return m_gate->Counts(); }

private:
    // Called for each accepted connection (on the accepting thread): hands it to the gate.
    bool process_and_close_socket(socket_t sock) override;
    struct CRequest {
        int fd;
        std::string bytes;
        std::size_t size;
    };
    void Enqueue(CRequest request);
    void Work();
    void Serve(CRequest request);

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
