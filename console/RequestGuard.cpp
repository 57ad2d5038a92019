// The console's request rules.
#include "console/RequestGuard.h"

#include <cstdio>
#include <random>
#include <string_view>

// Decides whether a request may reach the handlers: Refusal returns the reason to turn it away, or
// null to let it through. Host is checked first, then Origin, then the token by method, and the
// first failure gives the reason. The checks only read what the constructor stored.
CRequestGuard::CRequestGuard(std::string token, bool loopbackOnly, unsigned port)
    : m_Token(std::move(token)), m_LoopbackOnly(loopbackOnly), m_Port(port) {}

std::string CRequestGuard::NewToken() {
    std::random_device device; // the system's entropy source, not a seeded generator
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // Zero padding keeps each part at eight digits, so the token is always 32 characters; the
        // ninth byte holds the terminator.
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

bool CRequestGuard::SameToken(const std::string& given) const {
    // Every character is compared, so the time taken tells nothing about how much of a guess was right.
    if (given.size() != m_Token.size())
        return false;
    // OR gathers the differing bits, so a later match cannot clear an earlier mismatch.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ m_Token[i]);
    return difference == 0;
}

namespace {

// A dotted IPv4 literal of the loopback network 127.0.0.0/8 (never a name: a name can be pointed
// anywhere by whoever owns it).
bool LoopbackLiteral(std::string_view text) {
    int parts = 0;
    unsigned first = 0;
    while (!text.empty()) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Reading up to four digits lets "1270" be seen as too long, while value stays far from
        // overflowing.
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        if (parts++ == 0)
            first = value;
        text.remove_prefix(digits);
        if (text.empty())
            break;
        if (text.front() != '.' || parts == 4)
            return false;
        text.remove_prefix(1);
        if (text.empty())
            return false;
    }
    // Short forms end here: "127.1" parses cleanly but has two parts.
    return parts == 4 && first == 127;
}

} // namespace

bool CRequestGuard::LoopbackHost(const std::string& host) const {
    // With port 8080, "localhost:8080" leaves "localhost"; a Host without the port, or with
    // nothing before it, fails.
    const std::string port = ":" + std::to_string(m_Port);
    if (host.size() <= port.size() || host.compare(host.size() - port.size(), port.size(), port) != 0)
        return false;
    const std::string_view name(host.data(), host.size() - port.size());
    return name == "localhost" || name == "[::1]" || LoopbackLiteral(name);
}

const char* CRequestGuard::Refusal(const CRequestFacts& request) const {
    if (m_LoopbackOnly && !LoopbackHost(request.host))
        return "the Host is not the console's";
    // A request without an Origin passes on to the token check.
    if (request.origin && *request.origin != "http://" + request.host)
        return "the request comes from another origin";
    if (request.method == "GET" || request.method == "HEAD") {
        if (!SameToken(request.queryToken) && !SameToken(request.headerToken))
            return "the token is missing or wrong";
        return nullptr;
    }
    if (request.method == "POST") {
        // A token in the query is not enough for a POST, unlike for GET and HEAD.
        if (!SameToken(request.headerToken))
            return "the token header is missing or wrong";
        return nullptr;
    }
    return "the method is not served";
}
