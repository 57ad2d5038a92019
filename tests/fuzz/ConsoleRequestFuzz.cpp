// The console's request handling: what a client sends, framed as the request gate frames it, parsed by
// the server over the gate's stream and put to the console's request guard, on the console's routes.
// Every framed request gets one well-formed answer; a request the guard refuses is answered 403 and
// reaches no handler.
#include "FuzzSupport.h"

#include "console/GuardedServer.h"
#include "console/RequestGuard.h"

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kToken = "0123456789abcdef0123456789abcdef";
constexpr unsigned kPort = 8123;

std::atomic<int> g_handled{0};

CGuardedServer& Server() {
    static const CRequestGuard guard(kToken, true, kPort);
    static CGuardedServer* server = [] {
        auto* s = new CGuardedServer(platform::CRequestGateLimits{}, 0);
        s->set_payload_max_length(std::size_t{1} << 20);
        s->Guard(guard);
        const auto handled = [](const httplib::Request&, httplib::Response& res) {
            ++g_handled;
            res.set_content("{}", "application/json");
        };
        // The shapes of the console's own routes.
        s->Get("/", handled);
        s->Get("/pane", handled);
        s->Get(R"(/report/(report\.xml|summary\.txt|report\.html))", handled);
        s->Post(R"(/api/(run|cancel|check|answer|reload|quit))", handled);
        return s;
    }();
    return *server;
}

std::string Drain(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sent(reinterpret_cast<const char*>(data), size);
    const std::size_t length = platform::HttpRequestLength(sent);
    FUZZ_CHECK(length == 0 || sent.find("\r\n\r\n") + 4 <= length);
    if (length == 0 || length > sent.size())
        return 0; // the gate would still be waiting for it
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    // The client has sent all it will: what the server reads past the framed bytes ends there.
    ::shutdown(pair[1], SHUT_WR);
    const int before = g_handled.load();
    Server().Serve({pair[0], sent, length});
    ::shutdown(pair[0], SHUT_WR);
    const std::string answer = Drain(pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    // One answer with a status line, or none when the server took the input for no request at all.
    if (!answer.empty()) {
        FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() >= 12);
        const std::string status = answer.substr(9, 3);
        FUZZ_CHECK(status.find_first_not_of("0123456789") == std::string::npos);
        if (status == "403")
            FUZZ_CHECK(g_handled.load() == before);
    }
    // Without this start's token no handler ever runs.
    if (sent.find(kToken) == std::string::npos)
        FUZZ_CHECK(g_handled.load() == before);
    return 0;
}
