// Who may use the console: the holder of this start's token, from the console's own page. Kept apart
// from the server so that each rule is tested on its own.
#pragma once

#include <optional>
#include <string>

struct CRequestFacts {
    std::string method;                // "GET", "POST", ...
    std::string queryToken;            // the token query parameter, empty when absent
    std::string headerToken;           // the X-ZTSuite-Token header, empty when absent
    std::optional<std::string> origin; // the Origin header, when the request has one
    std::string host;                  // the Host header
};

class CRequestGuard {
public:
    static constexpr const char* kTokenHeader = "X-ZTSuite-Token";

    // loopbackOnly: the console listens on a loopback address, so the Host must name one too (a page of
    // another site whose name was pointed at 127.0.0.1 sends its own name).
    CRequestGuard(std::string token, bool loopbackOnly, unsigned port);

    // A random token of 128 bits, as 32 hexadecimal digits.
    static std::string NewToken();

    // Null when the request may go on, else why it is refused (the answer is 403 either way).
    // Pages and the event stream carry the token in the address (a browser cannot add a header to
    // them); actions carry it in the header, which a page of another origin cannot send without the
    // console's consent, and the console never consents.
    const char* Refusal(const CRequestFacts& request) const;

    const std::string& Token() const { return m_Token; }

private:
    bool SameToken(const std::string& given) const;
    bool LoopbackHost(const std::string& host) const;

    std::string m_Token;
    bool m_LoopbackOnly;
    unsigned m_Port;
};
