// The units console. Each socket's console is this program again (`console SUITE --socket N`), its own
// engine process: what a run on one socket does is what the console of that unit alone does, and a unit
// whose test library crashes or hangs costs that socket nothing more than it would cost the console
// alone. This process runs no suite. A thread per socket listens to its console's events for the card;
// the pages' requests for one socket go on to its console with its token, from this process only.
#include "console/UnitsHost.h"

#include "console/ConsoleHttp.h"
#include "console/EventHub.h"
#include "host/Station.h"
#include "platform/ChildProcess.h"
#include "platform/OutputPipe.h"
#include "platform/Terminal.h"
#include "services/IniArgs.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string_view>
#include <thread>

using json = nlohmann::json;
using console_http::Reply;

namespace {

// How long a socket's console may take to say where it serves: it reads no suite before that.
constexpr std::chrono::seconds kStartWait{30};
// How long the consoles may take to end after Quit: each cancels its run and runs its exit group first.
constexpr std::chrono::seconds kEndWait{60};
// A socket's console sends a keep-alive every few seconds: longer without a byte means it is stuck.
constexpr std::chrono::seconds kStreamWait{15};

std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Seconds(std::uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
    return text;
}

std::string SocketList(const std::vector<unsigned>& sockets) {
    std::string text = sockets.size() == 1 ? "socket " : "sockets ";
    for (std::size_t i = 0; i < sockets.size(); ++i)
        text += (i == 0 ? "" : i + 1 == sockets.size() ? " and " : ", ") + std::to_string(sockets[i]);
    return text;
}

} // namespace

struct CUnitsHost::Impl {
    const CConsoleOptions& options;
    CEventHub& hub;
    std::FILE* err;

    struct CUnit {
        unsigned socket = 0;
        platform::CChildProcess process; // the engine thread's (Start and Serve) only
        std::unique_ptr<platform::COutputPipe> output;
        std::uint16_t port = 0;
        std::string token;
        std::thread watcher;
        std::thread drain;
        // Under the host's mutex.
        std::string serial;
        json state = json::object(); // the latest its console sent
        json dialog;                 // the dialog open there, null when none
        bool connected = false;
        std::string ended; // how its console ended, "" while it runs
    };
    std::vector<std::unique_ptr<CUnit>> units;

    std::mutex publishMutex; // taken before `mutex`, never after it
    std::mutex mutex;
    std::condition_variable wake;
    bool quitting = false;

    Impl(const CConsoleOptions& o, CEventHub& h, std::FILE* e) : options(o), hub(h), err(e) {
        for (std::size_t i = 0; i < options.unitSerials.size(); ++i) {
            auto unit = std::make_unique<CUnit>();
            unit->socket = static_cast<unsigned>(i + 1);
            unit->serial = options.unitSerials[i];
            units.push_back(std::move(unit));
        }
    }

    ~Impl() { EndAll(); }

    CUnit* Unit(unsigned socket) const {
        return socket >= 1 && socket <= units.size() ? units[socket - 1].get() : nullptr;
    }

    // ---- the cards ------------------------------------------------------------------------------

    json CardLocked(const CUnit& unit) const {
        return json{{"socket", unit.socket},     {"serial", unit.serial}, {"state", unit.state},
                    {"dialog", unit.dialog},     {"connected", unit.connected},
                    {"ended", unit.ended}};
    }

    void PublishCard(CUnit& unit) {
        // A card changes on several threads (its socket's events, a serial typed, its console's end): the
        // one that read it last sends it last, so that the pages keep its latest state.
        std::lock_guard<std::mutex> publishing(publishMutex);
        std::string card;
        {
            std::lock_guard<std::mutex> lock(mutex);
            card = Dump(CardLocked(unit));
        }
        // Each card's latest state is kept for a page that connects later; they go out as one stream.
        hub.Keep("card" + std::to_string(unit.socket), "card", card);
        hub.Send("card", card);
    }

    // ---- the sockets' consoles ----------------------------------------------------------------------

    bool Start() {
        const std::string program = platform::OwnProgram();
        if (program.empty()) {
            std::fprintf(err, "ztsuite console: cannot find this program's own file to start the sockets' consoles\n");
            return false;
        }
        for (auto& unit : units) {
            try {
                unit->output = std::make_unique<platform::COutputPipe>();
                unit->process = platform::CChildProcess::Start(program, UnitArguments(options, unit->socket),
                                                               {unit->output->WriteEnd()}, {1}, true);
                unit->output->CloseWriteEnd();
            } catch (const std::exception& e) {
                std::fprintf(err, "ztsuite console: socket %u: cannot start its console: %s\n", unit->socket,
                             e.what());
                return false;
            }
        }
        for (auto& unit : units) {
            std::string said;
            const auto until = std::chrono::steady_clock::now() + kStartWait;
            bool open = true;
            while (!ReadAddress(said, *unit) && open && std::chrono::steady_clock::now() < until)
                open = unit->output->Read(said, std::chrono::milliseconds(200));
            if (unit->port == 0) {
                platform::ChildEnd end;
                const std::string how = unit->process.HasEnded(end) ? "its console " + platform::DescribeChildEnd(end)
                                                                    : "its console did not say where it serves";
                std::fprintf(err, "ztsuite console: socket %u: %s\n", unit->socket, how.c_str());
                return false;
            }
        }
        hub.Replace("units", Dump(json{{"sockets", units.size()}}));
        // One request before the threads that make theirs: the HTTP library builds what it parses
        // answers with on first use, and this way once, on this thread.
        Client(*units.front()).Get("/pane?from=0&to=0");
        for (auto& unit : units) {
            PublishCard(*unit);
            CUnit* u = unit.get();
            // What the console prints later (nothing, as a rule) is read so that it never blocks on a
            // full pipe.
            u->drain = std::thread([u] {
                std::string ignored;
                while (u->output->Read(ignored, std::chrono::seconds(1)))
                    ignored.clear();
            });
            u->watcher = std::thread([this, u] { Watch(*u); });
        }
        return true;
    }

    // The address a socket's console printed, "ztsuite console: http://127.0.0.1:PORT/?token=HEX" on a line
    // of its own, once the whole line is there: its port and token go into the unit.
    static bool ReadAddress(const std::string& said, CUnit& unit) {
        static constexpr std::string_view kStart = "ztsuite console: http://127.0.0.1:";
        const std::size_t at = said.find(kStart);
        if (at == std::string::npos)
            return false;
        const std::size_t end = said.find('\n', at);
        if (end == std::string::npos)
            return false;
        const std::string_view line = std::string_view(said).substr(at + kStart.size(), end - at - kStart.size());
        const std::size_t slash = line.find("/?token=");
        if (slash == std::string_view::npos || slash == 0 || slash > 5)
            return false;
        unsigned port = 0;
        for (const char c : line.substr(0, slash)) {
            if (c < '0' || c > '9')
                return false;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        const std::string_view token = line.substr(slash + 8);
        if (port == 0 || port > 65535 || token.empty() ||
            token.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return false;
        unit.port = static_cast<std::uint16_t>(port);
        unit.token = std::string(token);
        return true;
    }

    httplib::Client Client(const CUnit& unit) const {
        httplib::Client client("127.0.0.1", unit.port);
        client.set_connection_timeout(std::chrono::seconds(2));
        client.set_read_timeout(kStreamWait);
        client.set_write_timeout(std::chrono::seconds(5));
        client.set_default_headers({{"X-ZTSuite-Token", unit.token}});
        return client;
    }

    bool Ended(const CUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex);
        return !unit.ended.empty();
    }

    // A socket's events, for its card, from each connection to its console until that console ends.
    void Watch(CUnit& unit) {
        while (!Ended(unit)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                unit.dialog = nullptr; // a new connection replays the dialog still open
            }
            std::string pending;
            httplib::Client client = Client(unit);
            client.Get("/events", [&](const char* data, std::size_t size) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    unit.connected = true;
                }
                pending.append(data, size);
                for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
                    Heard(unit, pending.substr(0, end));
                    pending.erase(0, end + 2);
                }
                return !Ended(unit);
            });
            {
                std::lock_guard<std::mutex> lock(mutex);
                unit.connected = false;
            }
            PublishCard(unit);
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return !unit.ended.empty(); });
        }
    }

    // One frame of a socket's events: "event: NAME\ndata: JSON" (or a comment, a keep-alive).
    void Heard(CUnit& unit, const std::string& frame) {
        if (frame.rfind("event: ", 0) != 0)
            return;
        const std::size_t line = frame.find('\n');
        if (line == std::string::npos || frame.compare(line + 1, 6, "data: ") != 0)
            return;
        const std::string event = frame.substr(7, line - 7);
        if (event != "state" && event != "dialog" && event != "dialogclosed")
            return; // the tree, its rows and the pane are the page's, when it shows this socket
        json data = json::parse(frame.substr(line + 7), nullptr, false);
        if (data.is_discarded())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (event == "state")
                unit.state = std::move(data);
            else if (event == "dialog")
                unit.dialog = std::move(data);
            else if (unit.dialog.is_object() && unit.dialog.value("id", 0) == data.value("id", 0))
                unit.dialog = nullptr;
        }
        PublishCard(unit);
    }

    // Engine thread: notes the consoles that ended.
    void Reap() {
        for (auto& unit : units) {
            platform::ChildEnd end;
            if (Ended(*unit) || !unit->process.IsStarted() || !unit->process.HasEnded(end))
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex);
                unit->ended = platform::DescribeChildEnd(end);
                unit->connected = false;
                unit->dialog = nullptr;
            }
            wake.notify_all();
            PublishCard(*unit);
        }
    }

    void EndAll() {
        for (auto& unit : units) {
            if (unit->process.IsStarted()) {
                platform::ChildEnd end;
                if (!unit->process.HasEnded(end))
                    unit->process.Kill(end);
                std::lock_guard<std::mutex> lock(mutex);
                if (unit->ended.empty())
                    unit->ended = platform::DescribeChildEnd(end);
            }
        }
        wake.notify_all();
        for (auto& unit : units) {
            if (unit->watcher.joinable())
                unit->watcher.join();
            if (unit->drain.joinable())
                unit->drain.join();
        }
    }

    // ---- passing requests on ------------------------------------------------------------------------

    // The socket's console's answer to a request, as this console's answer to the page.
    void Pass(CUnit& unit, const httplib::Result& result, httplib::Response& res) const {
        if (!result) {
            Reply(res, 502, "socket " + std::to_string(unit.socket) + "'s console does not answer");
            return;
        }
        res.status = result->status;
        res.set_content(result->body, result->get_header_value("Content-Type"));
    }

    httplib::Result Post(CUnit& unit, const std::string& path, const json& body) const {
        httplib::Client client = Client(unit);
        return client.Post(path, Dump(body), "application/json");
    }

    void NoSocket(const std::string& socket, httplib::Response& res) const {
        Reply(res, 404, "no socket " + socket + ": this console has sockets 1 to " + std::to_string(units.size()));
    }

    CUnit* UnitOf(const httplib::Request& req, httplib::Response& res) const {
        CUnit* unit = nullptr;
        try {
            unit = Unit(static_cast<unsigned>(std::stoul(req.matches[1].str())));
        } catch (const std::exception&) {
        }
        if (unit == nullptr)
            NoSocket(req.matches[1].str(), res);
        return unit;
    }

    // The sockets an action names: {"socket": N}, or every one when it names none.
    std::optional<std::vector<CUnit*>> Chosen(const json& body, httplib::Response& res) const {
        if (!body.contains("socket")) {
            std::vector<CUnit*> all;
            for (const auto& unit : units)
                all.push_back(unit.get());
            return all;
        }
        const auto socket = body.at("socket").get<unsigned>();
        if (CUnit* unit = Unit(socket))
            return std::vector<CUnit*>{unit};
        NoSocket(std::to_string(socket), res);
        return std::nullopt;
    }

    bool Running(CUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex);
        return unit.state.value("running", false);
    }

    std::string SerialOf(CUnit& unit) {
        std::lock_guard<std::mutex> lock(mutex);
        return unit.serial;
    }

    void Routes(httplib::Server& server) {
        server.Get(R"(/u/(\d+)/events)", [this](const httplib::Request& req, httplib::Response& res) {
            CUnit* unit = UnitOf(req, res);
            if (unit == nullptr)
                return;
            res.set_header("X-Accel-Buffering", "no");
            // The socket's own stream, as its console sends it, for as long as the page reads it.
            res.set_chunked_content_provider("text/event-stream", [this, unit](std::size_t, httplib::DataSink& sink) {
                httplib::Client client = Client(*unit);
                client.Get("/events", [&sink](const char* data, std::size_t size) { return sink.write(data, size); });
                sink.done();
                return true;
            });
        });
        server.Get(R"(/u/(\d+)/pane)", [this](const httplib::Request& req, httplib::Response& res) {
            if (CUnit* unit = UnitOf(req, res)) {
                httplib::Client client = Client(*unit);
                httplib::Params params{{"from", req.get_param_value("from")}, {"to", req.get_param_value("to")}};
                Pass(*unit, client.Get("/pane", params, httplib::Headers{}), res);
            }
        });
        server.Get(R"(/u/(\d+)/report/(report\.xml|summary\.txt|report\.html))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       if (CUnit* unit = UnitOf(req, res)) {
                           httplib::Client client = Client(*unit);
                           Pass(*unit, client.Get("/report/" + req.matches[2].str()), res);
                       }
                   });
        // The suite's history page, as every socket's console serves it: the first one's.
        server.Get("/history", [this](const httplib::Request&, httplib::Response& res) {
            httplib::Client client = Client(*units.front());
            Pass(*units.front(), client.Get("/history"), res);
        });
        // What a page does to the tree and the dialogs of the socket it shows.
        server.Post(R"(/u/(\d+)/api/(check|select|key|answer))",
                    [this](const httplib::Request& req, httplib::Response& res) {
                        if (CUnit* unit = UnitOf(req, res)) {
                            httplib::Client client = Client(*unit);
                            Pass(*unit, client.Post("/api/" + req.matches[2].str(), req.body, "application/json"),
                                 res);
                        }
                    });
        using console_http::Route;
        Route(server, "/api/serial", [this](const httplib::Request&, const json& body, httplib::Response& res) {
            SetSerial(body, res);
        });
        Route(server, "/api/run", [this](const httplib::Request&, const json& body, httplib::Response& res) {
            RunUnits(body, res);
        });
        Route(server, "/api/cancel", [this](const httplib::Request&, const json& body, httplib::Response& res) {
            CancelUnits(body, res);
        });
        Route(server, "/api/reload", [this](const httplib::Request&, const json& body, httplib::Response& res) {
            const auto chosen = Chosen(body, res);
            if (!chosen)
                return;
            std::vector<unsigned> busy;
            for (CUnit* unit : *chosen) {
                const httplib::Result r = Post(*unit, "/api/reload", json::object());
                if (!r || r->status != 202)
                    busy.push_back(unit->socket);
            }
            if (busy.empty())
                Reply(res, 202, "queued");
            else
                Reply(res, 409, SocketList(busy) + ": a run is going or about to start; wait until it ends");
        });
        Route(server, "/api/quit", [this](const httplib::Request&, const json&, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quitting = true;
            }
            wake.notify_all();
            Reply(res, 202, "queued");
        });
    }

    void SetSerial(const json& body, httplib::Response& res) {
        const auto socket = body.at("socket").get<unsigned>();
        std::string serial = CIniArgs::Unblanked(body.at("serial").get<std::string>());
        CUnit* unit = Unit(socket);
        if (unit == nullptr) {
            NoSocket(std::to_string(socket), res);
            return;
        }
        if (!serial.empty()) {
            if (const std::string problem = SerialProblem(serial); !problem.empty()) {
                Reply(res, 400, "serial '" + SerialShown(serial) + "' refused: " + problem);
                return;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A unit is in one socket at a time: the same serial twice is a typing or scanning slip.
            for (const auto& other : units)
                if (other.get() != unit && !serial.empty() && other->serial == serial) {
                    Reply(res, 409, "serial '" + serial + "' is socket " + std::to_string(other->socket) + "'s already");
                    return;
                }
            unit->serial = serial;
        }
        PublishCard(*unit);
        Reply(res, 200, serial.empty() ? "serial cleared" : "serial set");
    }

    // Run: the socket named, with or without a serial; without one, every socket that has a serial.
    void RunUnits(const json& body, httplib::Response& res) {
        const auto chosen = Chosen(body, res);
        if (!chosen)
            return;
        const bool one = body.contains("socket");
        std::vector<unsigned> started, busy;
        std::string refusal;
        for (CUnit* unit : *chosen) {
            const std::string serial = SerialOf(*unit);
            if (!one && serial.empty())
                continue;
            json run{{"validate", body.value("validate", false)}, {"debug", body.value("debug", false)},
                     {"serial", serial}};
            const httplib::Result r = Post(*unit, "/api/run", run);
            if (one) {
                Pass(*unit, r, res);
                return;
            }
            if (r && r->status == 202)
                started.push_back(unit->socket);
            else
                busy.push_back(unit->socket);
        }
        if (started.empty() && busy.empty()) {
            Reply(res, 409, "no socket has a serial: type one into a card, or run one socket from its card");
            return;
        }
        std::string message = started.empty() ? "" : "started " + SocketList(started);
        if (!busy.empty())
            message += (message.empty() ? "" : "; ") + SocketList(busy) + ": a run is going or about to start";
        Reply(res, started.empty() ? 409 : 202, message);
    }

    void CancelUnits(const json& body, httplib::Response& res) {
        const auto chosen = Chosen(body, res);
        if (!chosen)
            return;
        std::vector<unsigned> cancelling;
        for (CUnit* unit : *chosen) {
            if (chosen->size() > 1 && !Running(*unit))
                continue;
            const httplib::Result r = Post(*unit, "/api/cancel", json::object());
            if (r && r->status == 202)
                cancelling.push_back(unit->socket);
        }
        if (cancelling.empty())
            Reply(res, 409, "no run is going");
        else
            Reply(res, 202, "cancelling " + SocketList(cancelling));
    }

    // ---- serving ---------------------------------------------------------------------------------

    int Serve() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return quitting; });
                if (platform::CancelRequested())
                    quitting = true;
                if (quitting)
                    break;
            }
            Reap();
        }
        // Each console cancels its run and runs its exit group, as the console alone does at Quit. They
        // lead process groups of their own, so a Ctrl-C at the terminal reaches this process alone, and a
        // second one (which ends it at once) ends each of them as a first one would.
        for (auto& unit : units)
            if (!Ended(*unit))
                Post(*unit, "/api/quit", json::object());
        const auto until = std::chrono::steady_clock::now() + kEndWait;
        for (;;) {
            Reap();
            bool all = true;
            for (auto& unit : units)
                all = all && Ended(*unit);
            if (all || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EndAll();
        return 0;
    }
};

std::vector<std::string> CUnitsHost::UnitArguments(const CConsoleOptions& options, unsigned socket) {
    std::vector<std::string> args = {"console", options.suite, "--socket", std::to_string(socket),
                                     "--listen", "127.0.0.1", "--no-browser"};
    auto add = [&args](const char* name, const std::string& value) {
        args.push_back(name);
        args.push_back(value);
    };
    if (!options.product.empty())
        add("--product", options.product);
    if (!options.iniFile.empty())
        add("--ini", options.iniFile);
    for (const CConsoleSetting& s : options.args)
        add("--arg", s.section + "." + s.key + "=" + s.value);
    if (!options.operatorName.empty())
        add("--operator", options.operatorName);
    if (!options.logsDir.empty())
        add("--logs", options.logsDir);
    if (!options.results.empty())
        add("--results", options.results);
    if (options.waitMs)
        add("--wait", std::to_string(*options.waitMs));
    if (options.retries)
        add("--retries", std::to_string(*options.retries));
    if (options.verbosity)
        add("--verbose", std::to_string(*options.verbosity));
    if (!options.lockFile.empty())
        add("--lock", options.lockFile);
    if (options.inProcess)
        args.push_back("--in-process");
    if (options.stepTimeoutMs)
        add("--step-timeout", Seconds(*options.stepTimeoutMs));
    if (options.stopOnCrash)
        add("--on-crash", "stop");
    return args;
}

CUnitsHost::CUnitsHost(const CConsoleOptions& options, CEventHub& hub, std::FILE* err)
    : m(std::make_unique<Impl>(options, hub, err)) {}

CUnitsHost::~CUnitsHost() = default;

bool CUnitsHost::Start() {
    return m->Start();
}

void CUnitsHost::Routes(httplib::Server& server) {
    m->Routes(server);
}

int CUnitsHost::Serve() {
    return m->Serve();
}
