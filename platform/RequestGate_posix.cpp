// The request gate on Linux: one epoll loop over every connection that has not sent a whole request.
#include "platform/RequestGate.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The text starts zeroed, so an address that is neither IPv4 nor IPv6 gives an empty string.
std::string AddressOf(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof text);
    return text;
}

int PortOf(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
}

// Rounds up, so 0.4 ms left gives 1 and callers do not spin on zero timeouts just before a
// deadline. A passed deadline gives 0, which makes poll look once without waiting; the cap keeps
// the count within int.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, MsUntil(deadline));
        // Errors and hang-ups count as ready too: the caller's next recv or send then reports what
        // happened.
        if (n > 0)
            return true;
        // An interrupted poll goes round again with the time left worked out anew, so signals do
        // not stretch the deadline.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// The value of a header of `head` (the request line and headers), or nothing.
std::optional<std::string_view> Header(std::string_view head, std::string_view name) {
    // Starting at the first CRLF skips the request line. The CRLF that ends `head` has nothing
    // behind it, which stops the loop.
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        // The colon must stand exactly at the name's length, so a longer name with the same
        // beginning does not match and strncasecmp stays within the line.
        if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

} // namespace

// State shared by the loop thread and the callers' threads; `mutex` guards the containers and
// `counts`. A descriptor is either in `waiting`, watched by epoll, or in `handedOut`, not watched.
// `perAddress` counts both together, so a move from one to the other leaves the address's count
// alone.
struct CRequestGate::CState {
    struct CReady {
        int fd;
        std::string bytes;
        std::size_t size;
    };
    struct CWaiting {
        std::string address;
        std::string bytes;
        Clock::time_point deadline;
        bool idle = false; // kept alive between requests, nothing sent since
    };

    CRequestGateLimits limits;
    FReady ready;
    int epoll = -1;
    int wake = -1;
    std::thread loop;
    std::atomic<bool> stopping{false};
    std::atomic<bool> saturated{false};

    mutable std::mutex mutex;
    std::unordered_map<int, CWaiting> waiting;
    std::unordered_map<int, std::string> handedOut; // fd -> its address
    std::unordered_map<std::string, std::size_t> perAddress;
    std::vector<int> toCheck; // given back with bytes that may already hold a request
    CRequestGateCounts counts;

    // The eventfd stays readable until the loop reads it, so a wake sent just before the loop
    // starts to wait is not lost.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }

    // Under the lock.
    void Forget(const std::string& address) {
        const auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0)
            perAddress.erase(it);
    }

    // Under the lock: closes a waiting connection.
    void Close(int fd) {
        const auto it = waiting.find(fd);
        if (it == waiting.end())
            return;
        Forget(it->second.address);
        waiting.erase(it);
        ::close(fd); // also leaves the epoll set
    }

    // Under the lock: moves a connection whose request is in to `out`; closes one past its limits.
    void Examine(int fd, CWaiting& w, std::vector<CReady>& out) {
        // With 200 bytes of headers and a Content-Length of 50, `need` is 250: 230 bytes keep
        // waiting, while 260 are handed out with a size of 250, the last 10 being what the client
        // sent after the request.
        const std::size_t need = HttpRequestLength(w.bytes);
        if (need == 0) {
            if (w.bytes.size() > limits.maxHeaderBytes)
                Close(fd);
            return;
        }
        if (w.bytes.size() < need)
            return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        // The address and the bytes are taken out of `w` before the erase destroys it. Callers
        // must look the descriptor up again before using its entry after this call.
        handedOut.emplace(fd, w.address);
        out.push_back({fd, std::move(w.bytes), need});
        waiting.erase(fd);
        ++counts.handedOut;
    }

    // Under the lock: reads until the socket would block, then has the bytes examined once. This
    // relies on the descriptor being non-blocking, or recv would hold up the loop and everyone who
    // needs the lock.
    void Receive(int fd, std::vector<CReady>& out) {
        const auto it = waiting.find(fd);
        if (it == waiting.end())
            return;
        CWaiting& w = it->second;
        char buffer[16384];
        bool ended = false;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                if (w.idle) {
                    // The first bytes after an idle spell start the request deadline. Later bytes
                    // do not extend it, so sending slowly gains a client no time.
                    w.idle = false;
                    w.deadline = Clock::now() + limits.requestDeadline;
                }
                w.bytes.append(buffer, static_cast<std::size_t>(n));
                // Leaves the loop even if the client keeps the socket full. With the default
                // limits that is past 65536 + 1048576 + 4 = 1114116 bytes.
                if (w.bytes.size() > limits.maxHeaderBytes + (std::size_t{1} << 20) + 4)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            ended = true; // the end of the stream, or an error
            break;
        }
        Examine(fd, w, out);
        // Looked up again because Examine may have closed the connection or handed it out: a
        // client that stops sending after a whole request still has it passed on.
        if (ended && waiting.count(fd) != 0)
            Close(fd); // it ended before a whole request
    }

    // Under the lock: closes what is past its time, and what waits idle while the threads are busy.
    void Expire() {
        const Clock::time_point now = Clock::now();
        const bool busy = saturated.load(std::memory_order_relaxed);
        // Collected first, because Close erases from `waiting` and would invalidate the iteration
        // over it.
        std::vector<int> late;
        for (const auto& [fd, w] : waiting)
            if (w.deadline <= now || (busy && w.idle && w.bytes.empty()))
                late.push_back(fd);
        for (const int fd : late) {
            const CWaiting& w = waiting.at(fd);
            // Counted while the entry still exists; an idle connection closed because the threads
            // are busy counts as closedIdle too.
            ++(w.idle ? counts.closedIdle : counts.closedPastDeadline);
            Close(fd);
        }
    }

    // Under the lock: the time to the nearest deadline, and at most a second when that is further
    // off or nothing waits.
    int NextTimeout() const {
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (const auto& [fd, w] : waiting)
            next = std::min(next, w.deadline);
        return MsUntil(next);
    }

    void Run() {
        std::vector<epoll_event> events(256);
        while (!stopping.load()) {
            int timeout = 0;
            {
                std::lock_guard lock(mutex);
                timeout = NextTimeout();
            }
            // Waits without the lock, so other threads can hand in connections meanwhile. A failed
            // wait gives -1, which skips the events but still runs the checks and the expiry
            // below.
            const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), timeout);
            std::vector<CReady> out;
            {
                std::lock_guard lock(mutex);
                for (int i = 0; i < n; ++i) {
                    if (events[i].data.fd == wake) {
                        std::uint64_t count = 0;
                        // Reading resets the eventfd's counter; left unread, it would make the
                        // following waits return at once.
                        [[maybe_unused]] const ssize_t r = ::read(wake, &count, sizeof count);
                        continue;
                    }
                    Receive(events[i].data.fd, out);
                }
                // These bytes have already left the socket, so epoll would not report them. A
                // connection closed since it was listed is no longer found and is passed over.
                for (const int fd : std::exchange(toCheck, {}))
                    if (const auto it = waiting.find(fd); it != waiting.end())
                        Examine(fd, it->second, out);
                Expire();
            }
            // Called after the lock is released: the callback may call Resume or Release, which
            // take the same non-recursive mutex.
            for (CReady& r : out)
                ready(r.fd, std::move(r.bytes), r.size);
        }
    }

    // Under the lock: starts watching a connection.
    void Watch(int fd, CWaiting w) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        // Entered before epoll_ctl, so that a failure can go through Close, which also gives back
        // the address's count. The caller must therefore have counted the connection already.
        waiting.emplace(fd, std::move(w));
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            Close(fd);
    }
};

std::size_t HttpRequestLength(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return 0;
    // For "GET / HTTP/1.1", "Host: a" and a blank line, `end` is 23: `head` keeps the last
    // header's CRLF and has 25 bytes, and the headers with their blank line make 27.
    const std::string_view head = bytes.substr(0, end + 2);
    const std::size_t headers = end + 4;
    // Looked for first, so a request that names both headers is not held back for its
    // Content-Length.
    if (Header(head, "Transfer-Encoding"))
        return headers; // the stream reads the chunks, still within the request's deadline
    const auto length = Header(head, "Content-Length");
    if (!length)
        return headers;
    std::size_t body = 0;
    for (const char c : *length) {
        // The size test comes before the multiplication, so `body` cannot wrap. "12" gives 1, then
        // 12; an empty value leaves 0.
        if (c < '0' || c > '9' || body > (std::size_t{1} << 40))
            return headers; // the server answers a bad or huge length itself
        body = body * 10 + static_cast<std::size_t>(c - '0');
    }
    // A body larger than the server takes is refused by it from the headers alone.
    return body > (std::size_t{1} << 20) ? headers : headers + body;
}

CRequestGate::CRequestGate(const CRequestGateLimits& limits, FReady ready) : m_state(std::make_unique<CState>()) {
    m_state->limits = limits;
    m_state->ready = std::move(ready);
    m_state->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_state->wake;
    ::epoll_ctl(m_state->epoll, EPOLL_CTL_ADD, m_state->wake, &event);
    // Started last, since Run uses the descriptors, the limits and the callback. The raw pointer
    // stays valid because the destructor joins the thread before the state is destroyed.
    m_state->loop = std::thread([state = m_state.get()] { state->Run(); });
}

CRequestGate::~CRequestGate() {
    // Set before the wake, so the loop sees it on returning from its wait. The join comes before
    // the closes because the loop uses these descriptors. Callbacks due in its last round still
    // run during the join, so what they use must still exist.
    m_state->stopping = true;
    m_state->Wake();
    m_state->loop.join();
    for (const auto& [fd, w] : m_state->waiting)
        ::close(fd);
    for (const auto& [fd, address] : m_state->handedOut)
        ::close(fd);
    ::close(m_state->wake);
    ::close(m_state->epoll);
}

void CRequestGate::Adopt(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const std::string address = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0
                                    ? AddressOf(peer)
                                    : std::string();
    std::lock_guard lock(m_state->mutex);
    CState& s = *m_state;
    // Creates a zero entry for a new address, which a refusal removes again. With a limit of 64,
    // the 65th connection is refused. Peers whose address cannot be read share the count of the
    // empty string.
    std::size_t& mine = s.perAddress[address];
    if (mine >= s.limits.perAddress || s.waiting.size() + s.handedOut.size() >= s.limits.total) {
        if (mine == 0)
            s.perAddress.erase(address);
        ++s.counts.refusedAtCap;
        ::close(fd);
        return;
    }
    // Counted before Watch, whose failure path takes the count back.
    ++mine;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.Watch(fd, {address, {}, Clock::now() + s.limits.requestDeadline, false});
    s.Wake(); // its deadline may come before the loop's next look
}

void CRequestGate::Resume(int fd, std::string pending) {
    std::lock_guard lock(m_state->mutex);
    CState& s = *m_state;
    const auto it = s.handedOut.find(fd);
    if (it == s.handedOut.end())
        return;
    // The connection kept its place in its address's count while it was handed out, so nothing is
    // added here, and the branch that closes it has to call Forget.
    std::string address = std::move(it->second);
    s.handedOut.erase(it);
    const bool idle = pending.empty();
    if (idle && s.saturated.load()) {
        ++s.counts.closedIdle;
        s.Forget(address);
        ::close(fd);
        return;
    }
    // Pending bytes belong to a next request, so they get the request deadline at once instead of
    // the idle time.
    const auto limit = idle ? s.limits.idleTimeout : s.limits.requestDeadline;
    s.Watch(fd, {std::move(address), std::move(pending), Clock::now() + limit, idle});
    if (!idle)
        s.toCheck.push_back(fd);
    s.Wake();
}

void CRequestGate::Release(int fd) {
    // The entry goes and the descriptor closes under one lock, so a new connection that receives
    // the same number cannot be adopted while the old entry remains.
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->handedOut.find(fd);
    if (it == m_state->handedOut.end())
        return;
    m_state->Forget(it->second);
    m_state->handedOut.erase(it);
    ::close(fd);
}

void CRequestGate::SetSaturated(bool saturated) {
    // Wakes the loop only on the change to busy, so that Expire closes the idle connections
    // promptly; the change back needs no action.
    if (m_state->saturated.exchange(saturated) != saturated && saturated)
        m_state->Wake();
}

CRequestGateCounts CRequestGate::Counts() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->counts;
}

long ReadConnection(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Tries before waiting, so bytes that have already arrived are returned even when the
        // deadline has passed.
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLIN, deadline))
            return -1;
    }
}

long WriteConnection(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        // On -1 a part of the data may already have been sent, and the caller is not told how
        // much.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLOUT, deadline))
            return -1;
    }
    return static_cast<long>(done);
}

bool ConnectionReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    return WaitFor(fd, POLLIN, deadline);
}

bool ConnectionWritable(int fd, std::chrono::steady_clock::time_point deadline) {
    return WaitFor(fd, POLLOUT, deadline);
}

namespace {

// `ask` is getpeername or getsockname, which share a signature; a failure overwrites whatever the
// caller's variables held.
void Endpoint(int (*ask)(int, sockaddr*, socklen_t*), int fd, std::string& address, int& port) {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (ask(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        address.clear();
        port = 0;
        return;
    }
    address = AddressOf(addr);
    port = PortOf(addr);
}

} // namespace

void ConnectionPeer(int fd, std::string& address, int& port) {
    Endpoint(::getpeername, fd, address, port);
}

void ConnectionLocal(int fd, std::string& address, int& port) {
    Endpoint(::getsockname, fd, address, port);
}

void RaiseListenBacklog(int fd, int backlog) {
    // Listening again on a listening socket only changes its queue's length.
    ::listen(fd, backlog);
}

} // namespace platform
