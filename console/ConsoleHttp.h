// What every handler of the console's server answers with and reads: a JSON message, a JSON body.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace console_http {

// The body of an action, or nothing when it is not a JSON object (an empty body is an empty object).
inline std::optional<nlohmann::json> Body(const httplib::Request& req) {
    if (req.body.empty())
        return nlohmann::json::object();
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

inline void Reply(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"message", message}}.dump(-1, ' ', false,
                                                             nlohmann::json::error_handler_t::replace),
                    "application/json");
}

// A POST action at path: its body read as a JSON object, and a field missing or of the wrong type
// answered 400, before `handle(body, res)` decides.
template <typename Handle> void Route(httplib::Server& server, const std::string& path, Handle handle) {
    server.Post(path, [handle](const httplib::Request& req, httplib::Response& res) {
        const std::optional<nlohmann::json> body = Body(req);
        if (!body) {
            Reply(res, 400, "the body is not a JSON object");
            return;
        }
        try {
            handle(req, *body, res);
        } catch (const nlohmann::json::exception&) {
            Reply(res, 400, "a field of the body is missing or of the wrong type");
        }
    });
}

} // namespace console_http
