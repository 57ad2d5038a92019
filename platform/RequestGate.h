// Holds a server's connections until each has sent a whole HTTP request, so that a slow or idle client
// waits in one event loop instead of on one of the server's few request threads. The operating-system
// code lives in RequestGate_posix.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct CRequestGateLimits {
    // From the moment a connection is taken (or handed back after a response) until its request's
    // headers and body are all in; past it the connection is closed. A client that sends one byte a
    // second is closed here, never given a thread.
    std::chrono::milliseconds requestDeadline{10000};
    // A kept-alive connection that sends nothing for this long is closed.
    std::chrono::milliseconds idleTimeout{5000};
    // Connections held at once for one client address (loopback addresses included) and in all; one
    // past either is closed as soon as it is accepted.
    std::size_t perAddress = 64;
    std::size_t total = 1024;
    // A request whose headers are longer than this is closed unanswered.
    std::size_t maxHeaderBytes = 64 * 1024;
};

// What the gate has done since it started; for tests and the note of a run.
struct CRequestGateCounts {
    std::size_t refusedAtCap = 0;
    std::size_t closedPastDeadline = 0;
    std::size_t closedIdle = 0;
    std::size_t handedOut = 0;
};

class CRequestGate {
public:
    // Called on the gate's own thread with a connection whose request is in: `bytes` holds its headers
    // and as much of its body as Content-Length names (a chunked body is left to be read), plus anything
    // the client sent after it; the request is its first `requestSize` bytes. The callee owns the
    // connection from then on, until it gives it back with Resume or ends it with Release.
    using FReady = std::function<void(int fd, std::string bytes, std::size_t requestSize)>;

    CRequestGate(const CRequestGateLimits& limits, FReady ready);
    // Closes every connection still waiting; connections handed out must have been given back or
    // released before.
    ~CRequestGate();
    CRequestGate(const CRequestGate&) = delete;
    CRequestGate& operator=(const CRequestGate&) = delete;

    // Takes a newly accepted connection (closed at once when its address or the gate is at its cap).
    void Adopt(int fd);
    // Gives back a connection after a response, with the bytes already read past that request.
    void Resume(int fd, std::string pending);
    // Ends a connection handed out: closes it and frees its place under its address's cap.
    void Release(int fd);
    // While the server's request threads are all busy, connections that wait idle between requests are
    // closed, so that a client with many idle connections cannot keep others waiting.
    void SetSaturated(bool saturated);

    CRequestGateCounts Counts() const;

private:
    struct CState;
    std::unique_ptr<CState> m_state;
};

// How many of `bytes`, the start of what a client sent, make its first request: its headers and the body
// its Content-Length names (a chunked body, or one over 1 MiB, which the server refuses from the headers,
// is not counted). 0 while the headers have not all arrived; may be more than `bytes` holds.
std::size_t HttpRequestLength(std::string_view bytes);

// I/O on a connection handed out by the gate, bounded by a deadline (steady clock); each returns -1 on
// an error or when the deadline passes, and a read returns 0 at the end of the stream.
long ReadConnection(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline);
long WriteConnection(int fd, const char* data, std::size_t size,
                     std::chrono::steady_clock::time_point deadline);
bool ConnectionReadable(int fd, std::chrono::steady_clock::time_point deadline);
bool ConnectionWritable(int fd, std::chrono::steady_clock::time_point deadline);
// The peer's or the local end's address and port ("" and 0 when the system does not say).
void ConnectionPeer(int fd, std::string& address, int& port);
void ConnectionLocal(int fd, std::string& address, int& port);
// Lets the listening socket `fd` queue `backlog` connections not yet accepted, so that a burst of
// connections from one client does not crowd out another's in the kernel's queue.
void RaiseListenBacklog(int fd, int backlog);

} // namespace platform
