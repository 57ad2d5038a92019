// The console's request rules.
#include "console/RequestGuard.h"

#include <cstdio>
#include <random>

// Makes the token for a start and judges requests purely from the facts handed in. Refusal checks
// the Host, then the origin, then the token, and returns the first reason that applies or null.
// Its helpers compare against the token and port fixed at construction.
CRequestGuard::CRequestGuard(std::string token, bool loopbackOnly, unsigned port)
    : m_Token(std::move(token)), m_LoopbackOnly(loopbackOnly), m_Port(port) {}

std::string CRequestGuard::NewToken() {
    std::random_device device; // the system's entropy source, not a seeded generator
    std::string token;
    // Zero padding keeps each draw at eight digits (0x2a gives 0000002a), so the token's length
    // never varies; part's ninth char holds the terminator.
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        token += part;
    }
    return token;
}

bool CRequestGuard::SameToken(const std::string& given) const {
    // Every character is compared, so the time taken tells nothing about how much of a guess was right.
    if (given.size() != m_Token.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ m_Token[i]);
    return difference == 0;
}

// The match is exact and includes the port: on port 8080, localhost:8080 passes but plain
// localhost does not.
bool CRequestGuard::LoopbackHost(const std::string& host) const {
    const std::string port = ":" + std::to_string(m_Port);
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
        if (host == name + port)
            return true;
    return false;
}

const char* CRequestGuard::Refusal(const CRequestFacts& request) const {
    if (m_LoopbackOnly && !LoopbackHost(request.host))
        return "the Host is not the console's";
    // A request without an Origin header passes this step and depends on the token check below.
    if (request.origin && *request.origin != "http://" + request.host)
        return "the request comes from another origin";
    if (request.method == "GET" || request.method == "HEAD") {
        if (!SameToken(request.queryToken) && !SameToken(request.headerToken))
            return "the token is missing or wrong";
        return nullptr;
    }
    if (request.method == "POST") {
        if (!SameToken(request.headerToken))
            return "the token header is missing or wrong";
        return nullptr;
    }
    return "the method is not served";
}
