// The console's HTTP server: connections wait in the request gate, requests are served on a fixed set
// of threads, one request at a time per connection.
#include "console/GuardedServer.h"

#include "console/RequestGuard.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// A response not taken by the client within this long ends its connection.
constexpr auto kWriteTimeout = std::chrono::seconds(5);

// Runs each accepted connection's task on the accepting thread itself: the task only hands the
// connection to the gate, which never blocks.
class CInlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// One request's stream: first the bytes the gate gathered, then the connection itself, with every
// read bounded by the request's deadline.
class CGateStream : public httplib::Stream {
public:
    CGateStream(int fd, std::string bytes, Clock::time_point deadline)
        : m_fd(fd), m_bytes(std::move(bytes)), m_deadline(deadline) {}

    bool is_readable() const override {
        return m_at < m_bytes.size() || platform::ConnectionReadable(m_fd, m_deadline);
    }
    bool is_writable() const override {
        return platform::ConnectionWritable(m_fd, Clock::now() + kWriteTimeout);
    }
    ssize_t read(char* ptr, size_t size) override {
        if (m_at < m_bytes.size()) {
            const std::size_t n = std::min(size, m_bytes.size() - m_at);
            m_bytes.copy(ptr, n, m_at);
            m_at += n;
            return static_cast<ssize_t>(n);
        }
        return platform::ReadConnection(m_fd, ptr, size, m_deadline);
    }
    ssize_t write(const char* ptr, size_t size) override {
        return platform::WriteConnection(m_fd, ptr, size, Clock::now() + kWriteTimeout);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        platform::ConnectionPeer(m_fd, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        platform::ConnectionLocal(m_fd, ip, port);
    }
    socket_t socket() const override { return m_fd; }

    // What the client sent after the first `size` bytes and after what was read (a pipelined next
    // request).
    std::string RestAfter(std::size_t size) const { return m_bytes.substr(std::min(std::max(m_at, size), m_bytes.size())); }

private:
    int m_fd;
    std::string m_bytes;
    std::size_t m_at = 0;
    Clock::time_point m_deadline;
};

CRequestFacts Facts(const httplib::Request& req) {
    CRequestFacts facts;
    facts.method = req.method;
    facts.queryToken = req.get_param_value("token");
    facts.headerToken = req.get_header_value(CRequestGuard::kTokenHeader);
    if (req.has_header("Origin"))
        facts.origin = req.get_header_value("Origin");
    facts.host = req.get_header_value("Host");
    return facts;
}

} // namespace

void CGuardedServer::Guard(const CRequestGuard& guard) {
    set_pre_routing_handler([&guard](const httplib::Request& req, httplib::Response& res) {
        if (const char* why = guard.Refusal(Facts(req))) {
            res.status = 403;
            res.set_content(nlohmann::json{{"message", why}}.dump(), "application/json");
            return HandlerResponse::Handled;
        }
        return HandlerResponse::Unhandled;
    });
}

CGuardedServer::CGuardedServer(const platform::CRequestGateLimits& limits, std::size_t threads)
    : m_limits(limits),
      m_gate(std::make_unique<platform::CRequestGate>(
          limits, [this](int fd, std::string bytes, std::size_t size) {
              Enqueue({fd, std::move(bytes), size});
          })) {
    new_task_queue = [] { return new CInlineQueue; };
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { Work(); });
}

CGuardedServer::~CGuardedServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    // Closes every connection it holds or handed out, those still queued here among them.
    m_gate.reset();
}

void CGuardedServer::DeepenBacklog() {
    platform::RaiseListenBacklog(svr_sock_, 1024);
}

bool CGuardedServer::process_and_close_socket(socket_t sock) {
    m_gate->Adopt(sock);
    return true;
}

void CGuardedServer::Enqueue(CRequest request) {
    bool saturated = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(request));
        saturated = m_queue.size() > m_idleThreads;
    }
    m_gate->SetSaturated(saturated);
    m_ready.notify_one();
}

void CGuardedServer::Work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleThreads;
        m_ready.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idleThreads;
        if (m_stopping)
            return;
        CRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        Serve(std::move(request));
        lock.lock();
        m_gate->SetSaturated(m_queue.size() > m_idleThreads + 1);
    }
}

void CGuardedServer::Serve(CRequest request) {
    CGateStream stream(request.fd, std::move(request.bytes), Clock::now() + m_limits.requestDeadline);
    bool closed = false;
    const bool served = process_request(stream, false, closed, nullptr);
    // A request refused from its headers alone leaves its body unread: the next request starts after it.
    if (served && !closed && is_running())
        m_gate->Resume(request.fd, stream.RestAfter(request.size));
    else
        m_gate->Release(request.fd);
}
