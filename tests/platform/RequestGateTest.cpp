// The request gate against real sockets on loopback: what it hands out, what it closes and when.
#include "platform/RequestGate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 whose accepted connections go to a gate; what the gate hands out is
// kept for the test to look at.
class GateFixture {
public:
    // The callback may run on a thread other than the test's, so it changes the queue only under
    // m_mutex and wakes Next through m_changed.
    explicit GateFixture(platform::CRequestGateLimits limits)
        : m_gate(limits, [this](int fd, std::string bytes, std::size_t size) {
              std::lock_guard lock(m_mutex);
              // Recorded under the same lock as the queue entry and before it, so once Next has
              // returned a connection, sizes already holds that request's length.
              sizes.push_back(size);
              m_ready.emplace_back(fd, std::move(bytes));
              m_changed.notify_all();
          }) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is still 0 here, so the kernel picks a free port, and getsockname reads it back
        // for Connect to use.
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(m_listener, 256), 0);
        socklen_t length = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
    }
    ~GateFixture() { ::close(m_listener); }

    // A client connection from `from`, taken by the gate.
    int Connect(const char* from = "127.0.0.1") {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        // Binding before connect fixes the source address the gate sees, which lets one test
        // appear as several clients. Port 0 again leaves the port to the kernel.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // connect has already completed against the listen backlog, so one thread can do both ends
        // in turn. The accepted end goes to the gate; the caller gets the client end and must
        // close it.
        m_gate.Adopt(::accept(m_listener, nullptr, nullptr));
        return fd;
    }

    // The next connection handed out, within `wait`.
    std::optional<std::pair<int, std::string>> Next(std::chrono::milliseconds wait = 2000ms) {
        std::unique_lock lock(m_mutex);
        // The predicate covers a request handed out before the wait began as well as spurious
        // wakeups; false means the time ran out with nothing queued.
        if (!m_changed.wait_for(lock, wait, [this] { return !m_ready.empty(); }))
            return std::nullopt;
        auto next = std::move(m_ready.front());
        m_ready.erase(m_ready.begin());
        return next;
    }

    platform::CRequestGate& Gate() { return m_gate; }
    std::vector<std::size_t> sizes; // each handed-out request's own length

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<int, std::string>> m_ready;
    // Declared after the mutex, the condition variable and the queues its callback uses, so it is
    // destroyed before them. Moving it up would let a late callback touch dead members.
    platform::CRequestGate m_gate;
    int m_listener = -1;
    std::uint16_t m_port = 0;
};

// MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a SIGPIPE
// that ends the test process. The assertion leaves only this helper, not the calling test.
void Send(int fd, std::string_view text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Whether the server side closed `fd` within `wait` (a read sees the end of the stream).
bool ClosedByGate(int fd, std::chrono::milliseconds wait) {
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A wait of
    // 0 would mean no timeout at all, so recv could block for good.
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    // Only an orderly end of the stream gives 0; a timeout or an error gives -1 and received data
    // gives 1, and both read as not closed.
    return ::recv(fd, &byte, 1, 0) == 0;
}

// perAddress lies below total so that each cap can be reached without the other.
platform::CRequestGateLimits Short() {
    platform::CRequestGateLimits limits;
    limits.requestDeadline = 300ms;
    limits.idleTimeout = 200ms;
    limits.perAddress = 3;
    limits.total = 5;
    limits.maxHeaderBytes = 1024;
    return limits;
}

TEST(RequestGate, HandsOutARequestOnceItsHeadersAndBodyAreInWithWhatFollows) {
    GateFixture gate(Short());
    const int client = gate.Connect();
    // Two of the five announced body bytes go out, with the header name in lower case and blanks
    // around its value.
    Send(client, "POST /api/run HTTP/1.1\r\nHost: x\r\ncontent-length:  5 \r\n\r\nab");
    EXPECT_FALSE(gate.Next(100ms)) << "handed out before its body was in";
    Send(client, "cdeGET / HTTP/1.1\r\n");
    const auto ready = gate.Next();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->second, "POST /api/run HTTP/1.1\r\nHost: x\r\ncontent-length:  5 \r\n\r\nabcdeGET / HTTP/1.1\r\n");
    // The first request takes 56 bytes of headers and 5 of body, so its size is 61 although 77
    // bytes were handed out.
    EXPECT_EQ(gate.sizes.back(), ready->second.find("GET"));

    // Given back with the pipelined start of the next request, it is handed out when that is whole.
    gate.Gate().Resume(ready->first, "GET / HTTP/1.1\r\n");
    EXPECT_FALSE(gate.Next(100ms));
    Send(client, "Host: x\r\n\r\n");
    const auto second = gate.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->second, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    gate.Gate().Release(second->first);
    EXPECT_TRUE(ClosedByGate(client, 1000ms));
    ::close(client);
}

TEST(RequestGate, ClosesWhatDoesNotSendAWholeRequestInTime) {
    struct Case {
        const char* what;
        std::string sent;
    } cases[] = {
        {"nothing sent", ""},
        {"headers that never end", "GET / HTTP/1.1\r\nHost: x\r\n"},
        {"a body shorter than its length", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new gate for each case starts the counters at zero, so the count below is exactly 1.
        GateFixture gate(Short());
        const int client = gate.Connect();
        if (!c.sent.empty())
            Send(client, c.sent);
        EXPECT_TRUE(ClosedByGate(client, 2000ms));
        EXPECT_FALSE(gate.Next(10ms));
        EXPECT_EQ(gate.Gate().Counts().closedPastDeadline, 1u);
        ::close(client);
    }
}

TEST(RequestGate, ClosesHeadersPastTheirCapUnanswered) {
    GateFixture gate(Short());
    const int client = gate.Connect();
    // 2019 bytes without a closing blank line, against a cap of 1024.
    Send(client, "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'));
    EXPECT_TRUE(ClosedByGate(client, 1000ms));
    EXPECT_FALSE(gate.Next(10ms));
    ::close(client);
}

TEST(RequestGate, CapsConnectionsPerAddressAndInAll) {
    GateFixture gate(Short());
    std::vector<int> kept;
    for (int i = 0; i < 3; ++i)
        kept.push_back(gate.Connect("127.0.0.2"));
    const int fourth = gate.Connect("127.0.0.2");
    EXPECT_TRUE(ClosedByGate(fourth, 1000ms)) << "one address past its cap";
    // The refused fourth connection takes no place in the total: 3 and 2 make 5. The sixth comes
    // from a fresh address, so only the total can refuse it.
    kept.push_back(gate.Connect("127.0.0.3"));
    kept.push_back(gate.Connect("127.0.0.3"));
    const int sixth = gate.Connect("127.0.0.4");
    EXPECT_TRUE(ClosedByGate(sixth, 1000ms)) << "the gate past its total";
    EXPECT_EQ(gate.Gate().Counts().refusedAtCap, 2u);
    // The ones kept still get their requests through.
    Send(kept.front(), "GET / HTTP/1.1\r\n\r\n");
    const auto ready = gate.Next();
    ASSERT_TRUE(ready);
    gate.Gate().Release(ready->first);
    for (const int fd : kept)
        ::close(fd);
    ::close(fourth);
    ::close(sixth);
}

TEST(RequestGate, ClosesIdleKeptAliveConnectionsAfterTheirTimeAndAtOnceWhenTheServerIsBusy) {
    GateFixture gate(Short());
    const int client = gate.Connect();
    Send(client, "GET / HTTP/1.1\r\n\r\n");
    auto ready = gate.Next();
    ASSERT_TRUE(ready);
    gate.Gate().Resume(ready->first, "");
    EXPECT_TRUE(ClosedByGate(client, 2000ms)) << "idle past its time";
    EXPECT_EQ(gate.Gate().Counts().closedIdle, 1u);
    ::close(client);

    const int busy = gate.Connect();
    Send(busy, "GET / HTTP/1.1\r\n\r\n");
    ready = gate.Next();
    ASSERT_TRUE(ready);
    gate.Gate().Resume(ready->first, "");
    // The connection went idle just before, and its idle time is 200 ms; a close within 150 ms can
    // therefore come only from the saturation signal.
    const auto before = std::chrono::steady_clock::now();
    gate.Gate().SetSaturated(true);
    EXPECT_TRUE(ClosedByGate(busy, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms) << "closed only by its idle time";
    ::close(busy);
}

} // namespace
