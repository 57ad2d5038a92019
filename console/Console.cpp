// The console's web server: one page compiled into the program, an event stream, a few actions, and
// the latest run's report files by their fixed names. No request path is ever mapped to a file.
#include "console/Console.h"

#include "console/ConsoleHost.h"
#include "console/ConsoleHttp.h"
#include "console/ConsolePage.h"
#include "console/EventHub.h"
#include "console/GuardedServer.h"
#include "console/RequestGuard.h"
#include "console/UnitsHost.h"
#include "host/Station.h"
#include "platform/Browser.h"
#include "platform/OutputPipe.h"
#include "platform/System.h"
#include "platform/Terminal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using json = nlohmann::json;
using console_http::Reply;

namespace {

// Every page, stream and action of several watching pages at once, with room to spare.
constexpr std::size_t kServerThreads = 24;

// default-src 'none' blocks each kind of load that has no directive of its own, so a new kind of
// resource on the page, a font say, needs one added here. connect-src 'self' is what lets the page
// open /events and call the /api paths.
const httplib::Headers& SecurityHeaders() {
    // The page runs nothing from elsewhere and is never framed; the token in its address goes nowhere.
    static const httplib::Headers headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
         "img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return headers;
}

bool IsLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost" ||
           address.rfind("127.", 0) == 0;
}

// What a browser can open for the address listened on: every address is no address to go to, so the
// machine's own name stands for it.
std::string BrowsableHost(const std::string& address) {
    if (address != "0.0.0.0" && address != "::" && !address.empty())
        return address;
    const std::string name = HostName();
    return name.empty() ? "localhost" : name;
}

// An IPv6 address goes in brackets, or its colons would run into the one before the port: ::1 on
// port 8080 becomes [::1]:8080.
std::string UrlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Most routes here only fill a command and queue it; the engine's thread applies it later. A 202
// therefore means queued, not done, and the page learns the effect from the event stream. The
// handlers keep a reference to the host, which must outlive the server.
void Actions(httplib::Server& server, CConsoleHost& host) {
    using Cmd = CConsoleHost::CCommand;
    using Kind = CConsoleHost::ECommand;
    // The routes copy this lambda, which holds nothing but the reference to the host, so the
    // copies stay valid after Actions returns.
    auto post = [&host](httplib::Response& res, const Cmd& command) {
        switch (host.Post(command)) {
        case CConsoleHost::EPosted::Queued:
            Reply(res, 202, "queued");
            break;
        case CConsoleHost::EPosted::Busy:
            // Post answers Busy for a run or a reload only; checks, picks and keys are queued
            // during a run too and applied between its items.
            Reply(res, 409, "a run is going or about to start; wait until it ends");
            break;
        case CConsoleHost::EPosted::Unknown:
            Reply(res, 400, "unknown action");
            break;
        }
    };
    // The handler is captured by value because the server calls it long after this function has
    // returned.
    auto route = [&server](const char* path, auto handle) {
        console_http::Route(server, path,
                            [handle](const httplib::Request&, const json& body, httplib::Response& res) {
                                handle(body, res);
                            });
    };
    route("/api/check", [post](const json& b, httplib::Response& res) {
        Cmd c;
        c.kind = Kind::Check;
        // at() throws when the field is missing, so a half-filled command is never posted;
        // value(), used further down, is for fields that have a default. A row number outside the
        // tree is still answered 202 and then ignored by the engine's thread.
        c.row = b.at("row").get<std::int64_t>();
        // Apply takes 1 as checked and any other number as unchecked.
        c.state = b.at("state").get<int>();
        post(res, c);
    });
    route("/api/select", [post](const json& b, httplib::Response& res) {
        Cmd c;
        c.kind = Kind::Select;
        c.row = b.at("row").get<std::int64_t>();
        post(res, c);
    });
    route("/api/key", [post](const json& b, httplib::Response& res) {
        Cmd c;
        c.kind = Kind::Key;
        c.key = b.at("key").get<std::string>();
        // 0 leaves the tree's page size as it was; a larger number sets how many rows PageUp and
        // PageDown go by.
        c.pageRows = b.value("pageRows", 0u);
        post(res, c);
    });
    route("/api/run", [post](const json& b, httplib::Response& res) {
        Cmd c;
        c.kind = Kind::Run;
        c.validate = b.value("validate", false);
        c.debug = b.value("debug", false);
        c.serial = b.value("serial", std::string());
        // An empty serial is not refused: the run then falls back to the serial the suite's
        // settings gave, if any. One typed in is checked before posting, since a posted run marks
        // the host busy.
        if (!c.serial.empty()) {
            if (const std::string problem = SerialProblem(c.serial); !problem.empty()) {
                Reply(res, 400, "serial '" + SerialShown(c.serial) + "' refused: " + problem);
                return;
            }
        }
        post(res, c);
    });
    route("/api/reload", [post](const json&, httplib::Response& res) {
        Cmd c;
        c.kind = Kind::Reload;
        post(res, c);
    });
    route("/api/quit", [post](const json&, httplib::Response& res) {
        Cmd c;
        // Post sets the quitting flag as well as queueing this, so a run that is going is
        // cancelled at its next update and an open dialog stops waiting.
        c.kind = Kind::Quit;
        post(res, c);
    });
    // Cancel bypasses the queue, which is read only between items. The first one stops the run at
    // the next item; each further one during the same run ends the call then going, which is the
    // way out of a call that hangs.
    route("/api/cancel", [&host](const json&, httplib::Response& res) {
        if (host.Cancel())
            Reply(res, 202, "cancelling");
        else
            Reply(res, 409, "no run is going");
    });
    // The id ties the answer to one dialog. With several pages open the first fitting answer wins
    // and later ones get the 409, as does "yes" to a dialog that has only OK.
    route("/api/answer", [&host](const json& b, httplib::Response& res) {
        if (host.Answer(b.at("id").get<std::uint64_t>(), b.at("answer").get<std::string>()))
            Reply(res, 200, "answered");
        else
            Reply(res, 409, "the dialog is closed or the answer does not fit it");
    });
}

// What the results database says of a unit: its latest runs, for the serial typed in.
void UnitRuns(httplib::Server& server, const CConsoleOptions& options) {
    server.Get("/api/unit", [&options](const httplib::Request& req, httplib::Response& res) {
        const std::string serial = req.get_param_value("serial");
        if (const std::string problem = SerialProblem(serial); !problem.empty()) {
            Reply(res, 400, "serial '" + SerialShown(serial) + "' refused: " + problem);
            return;
        }
        if (!options.unitRuns) {
            Reply(res, 404, "no results database (--results none)");
            return;
        }
        try {
            // Made an array explicitly, so that a serial without runs gives [] and not null.
            json runs = json::array();
            for (const CUnitRun& r : options.unitRuns(serial))
                runs.push_back(json{{"started", r.started}, {"outcome", r.outcome}, {"station", r.station}});
            // dump() throws on text that is not valid UTF-8; inside the try, that too becomes a
            // 503.
            res.set_content(json{{"serial", serial}, {"runs", std::move(runs)}}.dump(), "application/json");
        } catch (const std::exception& e) {
            Reply(res, 503, e.what());
        }
    });
}

// The suite's history page, from the results database.
void History(httplib::Server& server, CConsoleHost& host, const CConsoleOptions& options) {
    server.Get("/history", [&options, &host](const httplib::Request&, httplib::Response& res) {
        if (!options.historyPage) {
            Reply(res, 404, "no results database (--results none)");
            return;
        }
        try {
            // SuiteTitle returns a copy made under the host's lock, because a reload on the
            // engine's thread may replace the title meanwhile.
            res.set_content(options.historyPage(host.SuiteTitle()), "text/html; charset=utf-8");
        } catch (const std::exception& e) {
            Reply(res, 503, e.what());
        }
    });
}

void Page(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        const std::string_view page = ConsolePage();
        // The length is passed along because a string_view need not end in a null character.
        res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
    });
}

void Events(httplib::Server& server, CEventHub& hub) {
    server.Get("/events", [&hub](const httplib::Request&, httplib::Response& res) {
        // Both lambdas below hold a copy of this handle, so the client lasts until the stream is
        // released and Disconnect has run.
        auto client = hub.Connect();
        // Asks a reverse proxy that honours this header to pass events on at once instead of
        // collecting them.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&hub, client](std::size_t, httplib::DataSink& sink) {
                std::string frames;
                // False means the stream is over: frames that came with it are still written, then
                // done() ends the body in an orderly way. Returning false instead would count as a
                // broken connection.
                if (!hub.Next(*client, frames, std::chrono::milliseconds(5000))) {
                    if (!frames.empty())
                        sink.write(frames.data(), frames.size());
                    sink.done();
                    return true;
                }
                if (frames.empty())
                    frames = ": keep-alive\n\n"; // finds a page that went away
                return sink.write(frames.data(), frames.size());
            },
            [&hub, client](bool) { hub.Disconnect(client); });
    });
}

void Pages(httplib::Server& server, CConsoleHost& host, CEventHub& hub) {
    Events(server, hub);
    // Earlier pane text than the pages were sent: what the operator scrolls back to or picks.
    server.Get("/pane", [&host](const httplib::Request& req, httplib::Response& res) {
        std::int64_t from = 0, to = 0;
        try {
            // stoll throws on a missing or non-numeric value and on one too large for the type;
            // each ends in the 400 below.
            from = std::stoll(req.get_param_value("from"));
            to = std::stoll(req.get_param_value("to"));
        } catch (const std::exception&) {
            Reply(res, 400, "from and to are character positions");
            return;
        }
        // The engine's thread does the reading while this one waits up to ten seconds. The range
        // is clamped to the text and to 65,536 characters: from=0 and to=200000 in a longer pane
        // returns 0 to 65536, and the page must ask again for the rest.
        if (const std::optional<std::string> text = host.ReadPane(from, to))
            res.set_content(*text, "application/json");
        else
            Reply(res, 503, "the console is busy; ask again");
    });
    // The pattern must match the whole path. Another report needs its name here, in ReportFile,
    // and in the choice of content type below, where the last branch takes whatever is left.
    server.Get(R"(/report/(report\.xml|summary\.txt|report\.html))",
               [&host](const httplib::Request& req, httplib::Response& res) {
                   const std::string name = req.matches[1];
                   const std::optional<std::string> file = host.ReportFile(name);
                   std::ifstream in;
                   if (file)
                       in.open(*file, std::ios::binary);
                   // A stream never opened is not in a failed state: ask whether it is open.
                   if (!in.is_open()) {
                       // RunHasEnded is a second look at the host, and a run may start between the
                       // two; that changes only the wording of this reply.
                       Reply(res, 404, host.RunHasEnded() ? "the latest run has no " + name
                                                          : "no run has ended yet: no " + name);
                       return;
                   }
                   std::ostringstream content;
                   content << in.rdbuf();
                   const char* type = name == "report.xml"    ? "application/xml; charset=utf-8"
                                      : name == "summary.txt" ? "text/plain; charset=utf-8"
                                                              : "text/html; charset=utf-8";
                   res.set_content(content.str(), type);
               });
}

} // namespace

// The calling thread becomes the engine's thread in Serve, while a second thread runs the web
// server. Hub and hosts are declared before the server so that they are destroyed after it, as its
// handlers refer to them.
int RunConsole(const CConsoleOptions& options, std::FILE* out, std::FILE* err) {
    platform::InstallCancelSignals();
    // A socket's console goes when the units console that started it does, however that ends.
    if (options.socket != 0 && !platform::SignalWhenParentEnds(SIGTERM))
        return 1;
    CEventHub hub;
    std::unique_ptr<CConsoleHost> host;
    std::unique_ptr<CUnitsHost> units;
    // From here on exactly one of host and units is set, and the later branches rely on that.
    if (options.unitSerials.empty()) {
        host = std::make_unique<CConsoleHost>(options, hub, err);
    } else {
        units = std::make_unique<CUnitsHost>(options, hub, err);
        if (!units->Start())
            return 2;
    }

    CGuardedServer server(platform::CRequestGateLimits{}, kServerThreads);
    server.set_payload_max_length(std::size_t{1} << 20);
    server.set_default_headers(SecurityHeaders());
    // bind_to_any_port returns the port it got or a negative number, bind_to_port only yes or no;
    // the inner choice turns the latter into the port or -1, so one test below covers both.
    const int port = options.port == 0
                         ? server.bind_to_any_port(options.listen)
                         : (server.bind_to_port(options.listen, options.port) ? options.port : -1);
    if (port <= 0) {
        std::fprintf(err, "ztsuite: cannot listen on %s port %u\n", options.listen.c_str(),
                     static_cast<unsigned>(options.port));
        return 2;
    }
    server.DeepenBacklog();
    // Made after binding because it needs the real port, which is unknown until then when port 0
    // was asked for.
    const CRequestGuard guard(CRequestGuard::NewToken(), IsLoopback(options.listen),
                              static_cast<unsigned>(port));
    server.Guard(guard);
    Page(server);
    UnitRuns(server, options);
    if (host) {
        Pages(server, *host, hub);
        History(server, *host, options);
        Actions(server, *host);
    } else {
        // Each socket's console has the suite's history page: the first one's is shown.
        Events(server, hub);
        units->Routes(server);
    }

    // listen_after_bind blocks until stop(), hence the thread. The port is already bound, so the
    // address printed below is valid even if the thread has not begun accepting.
    std::thread listener([&server] { server.listen_after_bind(); });
    const std::string url =
        "http://" + UrlHost(BrowsableHost(options.listen)) + ":" + std::to_string(port) + "/?token=" + guard.Token();
    if (!IsLoopback(options.listen))
        std::fprintf(err,
                     "ztsuite console: warning: %s is not a loopback address: anyone who can reach port %d "
                     "and read the address below can drive this station\n",
                     options.listen.c_str(), port);
    std::fprintf(out, "ztsuite console: %s\n", url.c_str());
    std::fprintf(out, "ztsuite console: Ctrl-C or the page's Quit button ends it\n");
    // When out is a pipe it is fully buffered, and a program waiting for the address would
    // otherwise see nothing until the console ended.
    std::fflush(out);
    if (options.openBrowser)
        platform::OpenInBrowser(url);

    const int status = host ? host->Serve() : units->Serve();
    // The order matters: the last event goes out while the streams are open, closing the hub lets
    // them finish, and only then is the server stopped. The join must come before returning, since
    // destroying a joinable thread terminates the program.
    hub.Send("ended", "{}");
    hub.Close();
    server.stop();
    listener.join();
    return status;
}
