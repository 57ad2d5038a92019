// Who may use the console: each rule on its own, in one table.
#include "console/RequestGuard.h"

#include <gtest/gtest.h>

#include <set>

namespace {
// Thirty-two hex digits, the form NewToken must return. The table derives its wrong tokens from
// this one: substr(1) + "0" keeps the length but differs at every position, and substr(0, 8)
// matches as far as it goes.
const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kHost = "127.0.0.1:8123";
} // namespace

TEST(RequestGuard, RefusesWhatLacksTheTokenOrComesFromElsewhere) {
    const CRequestGuard guard(kToken, true, 8123);
    // The facts are, in order: method, token from the address, token from the header, origin
    // (nullopt when the request names none) and host. A GET must pass by the address token and a
    // POST by the header token.
    struct Case {
        const char* what;
        CRequestFacts request;
        bool allowed;
    } cases[] = {
        {"page with the token", {"GET", kToken, "", std::nullopt, kHost}, true},
        {"page by localhost", {"GET", kToken, "", std::nullopt, "localhost:8123"}, true},
        {"page without the token", {"GET", "", "", std::nullopt, kHost}, false},
        {"page with a wrong token", {"GET", kToken.substr(1) + "0", "", std::nullopt, kHost}, false},
        {"page with a prefix of the token", {"GET", kToken.substr(0, 8), "", std::nullopt, kHost}, false},
        {"action with the header", {"POST", "", kToken, std::nullopt, kHost}, true},
        {"action from the console's page", {"POST", "", kToken, "http://" + kHost, kHost}, true},
        {"action with the token in the address only", {"POST", kToken, "", std::nullopt, kHost}, false},
        {"action from another origin", {"POST", "", kToken, "http://evil.example", kHost}, false},
        {"action from an opaque origin", {"POST", "", kToken, "null", kHost}, false},
        {"page under another host name (rebinding)",
         {"GET", kToken, "", std::nullopt, "evil.example:8123"},
         false},
        {"page on another port", {"GET", kToken, "", std::nullopt, "127.0.0.1:9000"}, false},
        {"page on another loopback address", {"GET", kToken, "", std::nullopt, "127.0.0.2:8123"}, true},
        {"page on localhost", {"GET", kToken, "", std::nullopt, "localhost:8123"}, true},
        {"page on IPv6 loopback", {"GET", kToken, "", std::nullopt, "[::1]:8123"}, true},
        {"a name that only starts like loopback", {"GET", kToken, "", std::nullopt, "127.0.0.1.evil.example:8123"}, false},
        {"a loopback-like literal out of range", {"GET", kToken, "", std::nullopt, "127.0.0.256:8123"}, false},
        {"a loopback-like literal of three parts", {"GET", kToken, "", std::nullopt, "127.0.1:8123"}, false},
        {"an address outside loopback", {"GET", kToken, "", std::nullopt, "128.0.0.1:8123"}, false},
        {"no port", {"GET", kToken, "", std::nullopt, "127.0.0.1"}, false},
        {"other methods", {"PUT", kToken, kToken, std::nullopt, kHost}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Refusal returns null for a request it lets through, so only null or not null is
        // compared; the wording of a refusal is not checked.
        EXPECT_EQ(guard.Refusal(c.request) == nullptr, c.allowed);
    }
}

// With the second argument false, bench-7 passes although it is no loopback name. The origin is
// still compared with the host, so the last request is refused in spite of its correct token.
TEST(RequestGuard, AnAddressNamedByTheOperatorTakesAnyHostButStillTheOrigin) {
    const CRequestGuard guard(kToken, false, 8123);
    EXPECT_EQ(guard.Refusal({"GET", kToken, "", std::nullopt, "bench-7:8123"}), nullptr);
    EXPECT_EQ(guard.Refusal({"POST", "", kToken, "http://bench-7:8123", "bench-7:8123"}), nullptr);
    EXPECT_NE(guard.Refusal({"POST", "", kToken, "http://evil.example", "bench-7:8123"}), nullptr);
}

// Each hex digit carries 4 bits, so 32 digits make 128. Only the form and the absence of repeats
// are checked.
TEST(RequestGuard, TokensAre128RandomBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = CRequestGuard::NewToken();
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(token);
    }
    // The set drops duplicates, so a single repeated token would leave 49.
    EXPECT_EQ(seen.size(), 50u);
}
