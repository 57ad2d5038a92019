// The parent of a run on several units: it runs no engine itself, so that nothing a unit's test library
// does (a crash, a hang, a cancel) reaches another unit; it only starts, watches, asks and sums up.
#include "runner/Units.h"

#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "platform/Terminal.h"
#include "reports/MergeReports.h"
#include "reports/RunReport.h"
#include "runner/CompactView.h"
#include "runner/UnitStream.h"
#include "services/RunFolder.h"
#include "services/RunOutcome.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The most serious of the statuses, by place in kOrder and not by size: 130 outranks 3, then 2, 1
// and 0. A status not in the list ranks as 1 and is returned as 1, so {0, 5} gives 1 and {0, 5, 2}
// gives 2. No statuses at all give 0.
int WorstExitStatus(const std::vector<int>& statuses) {
    static const int kOrder[] = {130, 3, 2, 1, 0};
    auto rank = [](int status) {
        for (int i = 0; i < 5; ++i)
            if (kOrder[i] == status)
                return i;
        return 3; // as a failure
    };
    int worst = 0;
    for (const int status : statuses)
        if (rank(status) < rank(worst))
            worst = rank(status) == 3 ? 1 : status;
    return worst;
}

// The command line for one unit: the parent's own words without the options that concern the whole
// run, and with the unit's serial and socket added. For socket 2 and serial S, "run --units V --
// x" becomes "run --serial S --socket 2 -- x"; without a "--" the new options go at the end.
// --junit is dropped because the parent writes those files itself, from the combined report.
std::vector<std::string> UnitArguments(const std::vector<std::string>& words, unsigned socket,
                                       const std::string& serial) {
    std::vector<std::string> arguments;
    bool ended = false; // after "--", words are operands
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!ended && word == "--") {
            ended = true;
        } else if (!ended && (word == "--units" || word == "--junit")) {
            ++i; // and its value
            continue;
        } else if (!ended && (word.rfind("--units=", 0) == 0 || word.rfind("--junit=", 0) == 0)) {
            continue;
        }
        arguments.push_back(word);
    }
    // Before any "--", so that they are read as options.
    const auto at = std::find(arguments.begin(), arguments.end(), "--");
    arguments.insert(at, {"--serial", serial, "--socket", std::to_string(socket)});
    return arguments;
}

namespace {

// Tells the unit which descriptor its end of the stream is. Start sets it to "3", which has to
// agree with the descriptor numbers given to CChildProcess::Start.
constexpr const char* kStreamVariable = "ZTSUITE_UNIT_STREAM";

// What the parent knows of one unit. Handle fills it from the unit's stream, Reap completes it
// when the process ends, and Finish reads it for the table and reports.
struct CUnit {
    unsigned socket = 0;
    std::string serial;
    std::string label; // "socket 2 SN2"
    platform::CChildProcess child;
    // Non-blocking; -1 before the unit starts and once the stream is closed.
    int stream = -1;
    // The start of a line whose "\n" has not come yet.
    std::string streamBuffer;
    std::string outputPath;
    std::string name, folder;
    std::optional<std::uint64_t> total;
    // done is the count the unit last told; bad is counted here, from its FAIL and ABORT lines.
    std::uint64_t done = 0, bad = 0;
    std::string step;
    std::vector<std::string> failures;
    // Empty until the unit tells its end, or Rebuild makes the same fields from its run log.
    std::vector<std::string> end; // the end line's fields
    // Set when the process has been reaped or could not be started; Watch goes on until every unit
    // has it.
    bool ended = false;
    platform::ChildEnd how;
    int status = 0;
    std::string word; // how it ended, as its summary says
};

// The last few kilobytes of a file.
std::string Tail(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        // A file of 10000 bytes is read from 5904 on; a shorter one from its start. A file that
        // cannot be opened gives an empty text.
        std::fseek(f, size > 4096 ? size - 4096 : 0, SEEK_SET);
        char buffer[4096];
        text.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
        std::fclose(f);
    }
    return text;
}

// The last line with something on it.
std::string LastLine(const std::string& text) {
    // Blank lines at the end are skipped first: in "a\nb \n\n" the last character that counts is
    // the b, and the line feed before it marks the start, which gives "b".
    std::size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos)
        return {};
    const std::size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

// A question as its unit sent it. unit is an index into m_Units; id goes back unchanged with the
// answer, since the unit matches on it.
struct CQuestion {
    std::size_t unit;
    std::string id, text;
};

// ReadAvailable reads until nothing is left, which on a blocking descriptor would stop the whole
// watch. The flags already set are kept.
void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Leaves -1 behind, so that a second call does nothing and the tests for an open stream fail.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes all the bytes to a descriptor that may be non-blocking: when it is full, waits until
// there is room and tries again. Any other error ends the writing without a word; a unit that has
// gone is noticed by Reap.
void WriteAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return;
        at += static_cast<std::size_t>(n);
    }
}

// One run over several units, in three parts: Start makes a process and a stream for each unit,
// Watch loops until all have ended, and Finish sums up. It starts no thread of its own, so its
// state needs no lock; whatever waits inside one round of Watch delays all the units' lines.
class CUnitsRun {
public:
    // The options are kept by reference and must outlive the run.
    CUnitsRun(const CRunnerOptions& options, std::FILE* out, std::FILE* err)
        : m_Options(options), m_Out(out), m_Err(err) {}

    int Run() {
        // Two clocks: the steady one measures how long the run took, the calendar one names the
        // combined folder.
        m_Started = std::chrono::steady_clock::now();
        m_StartedAt = std::time(nullptr);
        std::error_code ec;
        m_Base = fs::absolute(m_Options.logsDir.empty() ? fs::path("ztsuite-logs") : fs::path(m_Options.logsDir), ec);
        fs::create_directories(m_Base, ec);
        if (ec) {
            std::fprintf(m_Err, "ztsuite: cannot create the logs folder %s: %s\n", m_Base.c_str(),
                         ec.message().c_str());
            return 2;
        }
        const char* term = std::getenv("TERM");
        // The status lines are redrawn with escape sequences, so they need a terminal whose TERM
        // is set and not "dumb". Otherwise each finished step is printed as a line.
        m_InPlace = platform::IsTerminal(platform::EStream::Output) && term && *term && std::string(term) != "dumb";
        // Questions reach the user only when the options carry no answer and someone can type one;
        // otherwise the units are told "none".
        m_Ask = !m_Options.answer && platform::IsTerminal(platform::EStream::Input);
        platform::InstallCancelSignals();
        // Every request is passed on; the units decide what each means, and this process waits for them.
        platform::SetCancelRequestsToEnd(1 << 30);
        // The signal handling above comes first, so that a cancel during the starts is still there
        // for the first round of Watch to pass on.
        Start();
        Watch();
        Finish();
        std::vector<int> statuses;
        for (const CUnit& unit : m_Units)
            statuses.push_back(unit.status);
        // Lets a report that could not be written turn a passing run into 1, while a unit's 130, 3
        // or 2 still outranks it.
        statuses.push_back(m_OwnFailure);
        return WorstExitStatus(statuses);
    }

private:
    // Starts the units one after another. One that cannot be started is marked by Lost and the
    // rest go on without it.
    void Start() {
        std::string program;
        std::error_code ec;
        // The running program itself, whatever name or PATH it was called by.
        program = fs::read_symlink("/proc/self/exe", ec).string();
        ::setenv(kStreamVariable, "3", 1);
        // The units' standard input: they cannot take what is typed at the terminal, and their
        // questions come through the stream.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (std::size_t i = 0; i < m_Options.units.size(); ++i) {
            // Added before anything can fail, so that a unit that was not started still has its
            // row in the table.
            CUnit& unit = m_Units.emplace_back();
            // Sockets count from 1: the first serial is socket 1.
            unit.socket = static_cast<unsigned>(i + 1);
            unit.serial = m_Options.units[i];
            unit.label = "socket " + std::to_string(unit.socket) + " " + unit.serial;
            // The process id keeps two runs in the same logs folder apart. Finish moves the file
            // into the combined folder as socket-N.txt.
            unit.outputPath = (m_Base / (".units-" + std::to_string(::getpid()) + "-socket" +
                                         std::to_string(unit.socket) + ".txt"))
                                  .string();
            // The unit writes its own terminal output straight into its file: nothing of it passes
            // through this process.
            const int output = ::open(unit.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (output < 0) {
                Lost(unit, "cannot create " + unit.outputPath + ": " + std::strerror(errno));
                continue;
            }
            // pair[0] stays here and pair[1] goes to the unit. Both are closed on exec, so that a
            // unit started later does not inherit this one's ends, and the parent closes its copy
            // of pair[1] below: a copy left open anywhere would keep the stream from ever showing
            // its end.
            int pair[2] = {-1, -1};
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
                Lost(unit, std::string("cannot make its stream: ") + std::strerror(errno));
                ::close(output);
                continue;
            }
            try {
                unit.child = platform::CChildProcess::Start(program, UnitArguments(m_Options.words, unit.socket, unit.serial),
                                                            {null, output, output, pair[1]}, {0, 1, 2, 3}, true);
            } catch (const std::system_error& e) {
                ::close(pair[0]);
                // The child stays unstarted, so the check below skips the rest, and unit.stream
                // never takes the end just closed.
                Lost(unit, e.what());
            }
            ::close(pair[1]);
            ::close(output);
            if (!unit.child.IsStarted())
                continue;
            unit.stream = pair[0];
            SetNonBlocking(unit.stream);
        }
        if (null >= 0)
            ::close(null);
        ::unsetenv(kStreamVariable);
    }

    // Marks the unit as ended with status 2. With no process and no stream, Watch has nothing to
    // do for it.
    void Lost(CUnit& unit, const std::string& why) {
        std::fprintf(m_Err, "ztsuite: %s: not started: %s\n", unit.label.c_str(), why.c_str());
        unit.ended = true;
        unit.status = 2;
        unit.word = "Not started";
    }

    // Each round passes cancels on, reads what the streams and the user sent, reaps ended units,
    // puts the next question and redraws. Reap comes before AskNext so that a question from a unit
    // that has just ended is not shown.
    void Watch() {
        for (;;) {
            PassCancelOn();
            std::vector<pollfd> fds;
            // Runs in step with the first entries of fds; standard input, when polled, is the last
            // entry and has no owner.
            std::vector<std::size_t> owners; // the unit of each stream
            for (std::size_t i = 0; i < m_Units.size(); ++i)
                if (m_Units[i].stream >= 0) {
                    fds.push_back({m_Units[i].stream, POLLIN, 0});
                    owners.push_back(i);
                }
            // Standard input is polled only while a question is open, so that nothing typed is
            // read before there is something to answer.
            const bool asking = m_Asking.has_value();
            if (asking)
                fds.push_back({STDIN_FILENO, POLLIN, 0});
            const bool anyRunning = std::any_of(m_Units.begin(), m_Units.end(), [](const CUnit& u) { return !u.ended; });
            if (!anyRunning)
                break;
            // A child's end is not among the polled descriptors, so the wait is kept to a tenth of
            // a second for Reap to look.
            const int ready = ::poll(fds.data(), fds.size(), 100);
            if (ready > 0) {
                // Any event counts, a hang-up too: the read then finds the end and closes the
                // stream, which would otherwise wake every later poll at once.
                for (std::size_t f = 0; f < owners.size(); ++f)
                    if (fds[f].revents != 0)
                        ReadStream(owners[f]);
                if (asking && fds.back().revents != 0)
                    ReadAnswer();
            }
            Reap();
            AskNext();
            Draw(false);
            std::fflush(m_Out);
        }
        Draw(true);
    }

    // Each Ctrl-C or SIGTERM reaches every unit still running, as its own would.
    void PassCancelOn() {
        const int requests = platform::CancelRequests();
        if (requests <= m_Passed)
            return;
        // A unit that has been reaped is left out, since its process id may by then belong to
        // another process.
        for (; m_Passed < requests; ++m_Passed)
            for (CUnit& unit : m_Units)
                if (!unit.ended && unit.child.IsStarted())
                    ::kill(unit.child.Pid(), SIGTERM);
        // Nobody answers a question of a cancelled run.
        if (m_Asking) {
            // The units wait inside Ask, so each open question has to be answered, if only with
            // "none". With m_Ask off, Handle answers later ones the same way.
            AnswerNone(*m_Asking);
            m_Asking.reset();
            std::fputs("\n", m_Err);
        }
        for (const CQuestion& q : m_Questions)
            AnswerNone(q);
        m_Questions.clear();
        m_Ask = false;
    }

    // What a descriptor holds now, each piece to `take`; the descriptor is closed at its end.
    template <typename Take>
    static void ReadAvailable(int& fd, Take take) {
        // Needs a non-blocking descriptor: EAGAIN is what tells that everything there now has been
        // read. An end or any other error closes it.
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            if (n <= 0) {
                CloseFd(fd);
                return;
            }
            take(buffer, static_cast<std::size_t>(n));
        }
    }

    // Takes in what has come and handles each whole line. With "step\tA\nte" in the buffer, the
    // step line is handled and "te" waits for its rest. The handled part is erased once, after the
    // loop, because start counts from the front of the buffer.
    void ReadStream(std::size_t index) {
        CUnit& unit = m_Units[index];
        ReadAvailable(unit.stream, [&](const char* bytes, std::size_t n) { unit.streamBuffer.append(bytes, n); });
        std::size_t start = 0;
        for (std::size_t at; (at = unit.streamBuffer.find('\n', start)) != std::string::npos; start = at + 1)
            Handle(index, UnitFields(unit.streamBuffer.substr(start, at - start)));
        unit.streamBuffer.erase(0, start);
    }

    // Applies one line to its unit. UnitFields gives at least one field, so f[0] is there; a line
    // of another kind, or with too few fields for its kind, is ignored, and so the reads below
    // stay inside f.
    void Handle(std::size_t index, const std::vector<std::string>& f) {
        CUnit& unit = m_Units[index];
        const std::string& kind = f[0];
        if (kind == "name" && f.size() > 1) {
            unit.name = f[1];
        } else if (kind == "folder" && f.size() > 1) {
            unit.folder = f[1];
        } else if (kind == "total" && f.size() > 1) {
            unit.total = std::strtoull(f[1].c_str(), nullptr, 10);
        } else if (kind == "step" && f.size() > 1) {
            unit.step = f[1];
        } else if (kind == "test" && f.size() > 5) {
            // An action has an empty count and leaves the last one standing.
            if (!f[1].empty())
                unit.done = std::strtoull(f[1].c_str(), nullptr, 10);
            const bool bad = f[2] == "FAIL" || f[2] == "ABORT";
            if (bad) {
                ++unit.bad;
                // Kept as "FAIL  path: first line", the form both the closing list and summary.txt
                // print.
                unit.failures.push_back(f[2] + "  " + f[3] + (f[5].empty() ? "" : ": " + f[5]));
            }
            // The step is over, so the status line names none until the next step line.
            unit.step.clear();
            if (!m_InPlace || bad)
                TestLine(unit, f);
        } else if (kind == "ask" && f.size() > 2) {
            // Queued for AskNext, as only one question is shown at a time. If nobody can answer,
            // "none" goes back at once, since the unit stands still until it hears.
            if (m_Ask)
                m_Questions.push_back({index, f[1], f[2]});
            else
                AnswerNone({index, f[1], f[2]});
        } else if (kind == "info" && f.size() > 1) {
            Say("[" + unit.label + "] [Information] " + f[1] + "\n");
        } else if (kind == "end" && f.size() > 7) {
            // Kept whole, with "end" itself as field 0: the word is field 1, the tests 2, passed
            // 3, warnings 4, failed 5 and aborted 6, the numbers Row uses.
            unit.end = f;
            unit.word = f[1];
        }
    }

    // A finished test's line, with the unit in front: every one through a pipe, failures at a terminal.
    void TestLine(const CUnit& unit, const std::vector<std::string>& f) {
        // Test 3 of 40 begins "[socket 2 SN2] [3/40] PASS  a/b", followed by its time. Without a
        // known total it is "[3]", and an action has no count at all.
        std::string line = "[" + unit.label + "] ";
        if (!f[1].empty()) {
            line += "[" + f[1];
            if (unit.total)
                line += "/" + std::to_string(*unit.total);
            line += "] ";
        }
        line += f[2] + "  " + f[3] + "  " + CCompactView::Duration(std::strtod(f[4].c_str(), nullptr)) + "\n";
        if (!f[5].empty())
            line += "      " + f[5] + "\n";
        Say(line);
    }

    // Text for the scrolling part, above the status lines (held while a question waits for its answer).
    void Say(const std::string& text) {
        if (m_Asking) {
            m_Held += text;
            return;
        }
        // The status lines must go first: ClearStatus moves up from where the cursor stands, which
        // is right only while nothing has been printed below them.
        ClearStatus();
        std::fputs(text.c_str(), m_Out); // flushed once per round of the watch, not per line
    }

    void AnswerNone(const CQuestion& q) { Answer(q, "none"); }

    // Sends a word back under the question's own id. If the unit's stream is already closed, the
    // answer is dropped.
    void Answer(const CQuestion& q, const char* word) {
        CUnit& unit = m_Units[q.unit];
        if (unit.stream >= 0)
            WriteAll(unit.stream, UnitLine({"answer", q.id, word}));
    }

    // Puts the oldest waiting question. While m_Asking is set, Say holds its text back and Draw
    // does nothing, so the prompt stays the last thing on the screen.
    void AskNext() {
        if (m_Asking || m_Questions.empty())
            return;
        m_Asking = m_Questions.front();
        m_Questions.pop_front();
        ClearStatus();
        Prompt(false);
    }

    void Prompt(bool again) {
        // Output and errors may be the same terminal with separate buffers; what is waiting in
        // m_Out has to come out before the question.
        std::fflush(m_Out);
        if (again)
            std::fputs("Please answer y, yes, n or no.\n", m_Err);
        std::fprintf(m_Err, "? [%s] %s [y/n] ", m_Units[m_Asking->unit].label.c_str(), m_Asking->text.c_str());
        std::fflush(m_Err);
    }

    // Called when poll reports something on standard input while a question is open. A line may
    // come in pieces, so the text gathers in m_Typed until its "\n".
    void ReadAnswer() {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0)
            return;
        if (n == 0) {
            // Standard input ended: nobody answers this question or any later one.
            std::fputs("\n", m_Err);
            AnswerNone(*m_Asking);
            // Cleared before Release, because Say would otherwise hold the text again.
            m_Asking.reset();
            m_Ask = false;
            for (const CQuestion& q : m_Questions)
                AnswerNone(q);
            m_Questions.clear();
            Release();
            return;
        }
        m_Typed.append(buffer, static_cast<std::size_t>(n));
        std::size_t at;
        // Goes on until the question is answered or no whole line is left. A line that is neither
        // yes nor no prompts again, and a good one right behind it still answers the same
        // question.
        while (m_Asking && (at = m_Typed.find('\n')) != std::string::npos) {
            const std::string line = m_Typed.substr(0, at);
            m_Typed.erase(0, at + 1);
            if (const std::optional<bool> answer = ReadYesNo(line)) {
                Answer(*m_Asking, *answer ? "yes" : "no");
                m_Asking.reset();
                Release();
            } else {
                Prompt(true);
            }
        }
    }

    // Prints what Say held during a question. The text is swapped out first, as Say may add to
    // m_Held.
    void Release() {
        std::string held;
        held.swap(m_Held);
        if (!held.empty())
            Say(held);
    }

    // Takes in each unit whose process has ended since the last round: first the rest of its
    // stream, then its status, its questions and its outcome. The stream has to be read before the
    // rest, since it may still hold the end line.
    void Reap() {
        for (std::size_t i = 0; i < m_Units.size(); ++i) {
            CUnit& unit = m_Units[i];
            if (unit.ended || !unit.child.IsStarted() || !unit.child.HasEnded(unit.how))
                continue;
            // What it sent before it ended; a process it left behind may hold the stream open.
            if (unit.stream >= 0)
                ReadStream(i);
            CloseFd(unit.stream);
            unit.ended = true;
            // A process that did not exit by itself, such as one killed by a signal, counts as 3.
            unit.status = unit.how.exited ? unit.how.code : 3;
            // Nobody is left to hear the answer, so the prompt is given up and the held text let
            // out.
            if (m_Asking && m_Asking->unit == i) {
                m_Asking.reset();
                std::fputs("\n", m_Err);
                Release();
            }
            m_Questions.erase(std::remove_if(m_Questions.begin(), m_Questions.end(),
                                             [i](const CQuestion& q) { return q.unit == i; }),
                              m_Questions.end());
            if (!unit.how.exited)
                Say("[" + unit.label + "] the unit's engine process ended: " + platform::DescribeChildEnd(unit.how) + "\n");
            // Comes before the fallback word below, so that the outcome found in the run log is
            // preferred to a guess from the exit status.
            if (unit.end.empty())
                Rebuild(unit);
            if (unit.word.empty())
                unit.word = unit.status == 2 ? "Not run" : "Aborted";
            std::string why;
            // With no end line, even a rebuilt one, the last line of the unit's own output is the
            // best reason to show. The file still has its first name here, as Finish has not moved
            // it yet.
            if (unit.end.empty()) {
                const std::string last = LastLine(Tail(unit.outputPath));
                if (!last.empty())
                    why = ": " + last;
            }
            if (!m_InPlace || !why.empty())
                Say("[" + unit.label + "] ended: " + unit.word + " (exit status " + std::to_string(unit.status) + ")" +
                    why + "\n");
        }
    }

    // A unit's engine process that died (or that a crash in process ended) leaves its run log: its reports are made from it, as `ztsuite
    // report` would, so that the unit is in the combined report all the same.
    void Rebuild(CUnit& unit) {
        // Without a run log nothing is changed: the end stays empty and the table shows "-" for
        // the counts.
        if (unit.folder.empty() || !fs::exists(unit.folder + "/run.log"))
            return;
        CRunReportPaths paths;
        paths.xml = unit.folder + "/report.xml";
        paths.html = unit.folder + "/report.html";
        paths.summary = unit.folder + "/summary.txt";
        paths.measurements = unit.folder + "/measurements.csv";
        paths.output = unit.folder + "/output.txt";
        try {
            const CRunTally t = RebuildRunReports(unit.folder + "/run.log", 0, paths);
            unit.word = OutcomeWord(t.outcome);
            // The same fields in the same order as an end line from the stream, so that Row and
            // StatusLine need not know where they came from.
            unit.end = {"end", unit.word, std::to_string(t.tests), std::to_string(t.passed), std::to_string(t.warned),
                        std::to_string(t.failed), std::to_string(t.aborted), std::to_string(t.seconds)};
        } catch (const std::exception& e) {
            std::fprintf(m_Err, "ztsuite: %s: cannot rebuild the reports: %s\n", unit.label.c_str(), e.what());
        }
    }

    // A running unit reads "socket 2 SN2  [3/40]  1 failed  a/b"; an ended one gives its word and
    // its tests, taken from the end fields or, without them, from the last count told.
    std::string StatusLine(const CUnit& unit) const {
        std::string line = unit.label + "  ";
        if (unit.ended) {
            line += unit.word + "  " + (unit.end.size() > 2 ? unit.end[2] : std::to_string(unit.done)) + " tests";
            return line;
        }
        line += "[" + std::to_string(unit.done) + (unit.total ? "/" + std::to_string(*unit.total) : "") + "]  ";
        line += unit.bad == 0 ? "passing" : std::to_string(unit.bad) + " failed";
        if (!unit.step.empty())
            line += "  " + unit.step;
        return line;
    }

    void ClearStatus() {
        if (!m_InPlace || m_Shown == 0)
            return;
        // Moves up m_Shown lines and erases from there to the end of the screen. m_Shown has to be
        // exactly the number of lines below the scrolling text, or too much or too little is
        // erased.
        std::fprintf(m_Out, "\x1b[%zuA\x1b[J", m_Shown);
        m_Shown = 0;
    }

    // At a terminal, a line per unit under the scrolling part, redrawn five times a second.
    void Draw(bool last) {
        if (!m_InPlace || m_Asking)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The last drawing is made however recent the one before it, so that it shows every unit's
        // end.
        if (!last && now - m_Drawn < std::chrono::milliseconds(200))
            return;
        m_Drawn = now;
        ClearStatus();
        const unsigned columns = platform::TerminalColumns(platform::EStream::Output);
        for (const CUnit& unit : m_Units) {
            std::string line = StatusLine(unit);
            // A line that wrapped would take two rows and put ClearStatus off, so at 80 columns at
            // most 79 bytes are kept.
            if (columns > 1 && line.size() >= columns)
                line.resize(columns - 1);
            std::fprintf(m_Out, "%s\n", line.c_str());
        }
        m_Shown = m_Units.size();
        if (last)
            m_Shown = 0; // the last drawing stays
        std::fflush(m_Out);
    }

    // Sums up once all the units have ended: makes the combined folder, moves the units' output
    // into it, prints the table and the failures, then writes the combined report and summary.
    void Finish() {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - m_Started;
        // The first name a unit told serves for all; it stays empty if none got as far as telling
        // one.
        std::string name;
        for (const CUnit& unit : m_Units)
            if (name.empty())
                name = unit.name;
        // Stays empty when the folder cannot be made. The output files then keep their first names
        // and no combined report is written, but the table and the closing line are still printed.
        std::string folder;
        try {
            // Named for when the run began, as the units' folders are.
            folder = MakeRunFolder(m_Base.string(), name, "units", m_StartedAt);
        } catch (const std::exception& e) {
            std::fprintf(m_Err, "ztsuite: cannot create the folder of the combined report: %s\n", e.what());
            m_OwnFailure = 1;
        }
        for (CUnit& unit : m_Units) {
            // The error is not looked at: a file that cannot be moved, or was never created, does
            // not stop the summary.
            std::error_code ec;
            if (!folder.empty())
                fs::rename(unit.outputPath, fs::path(folder) / ("socket-" + std::to_string(unit.socket) + ".txt"), ec);
        }
        std::fputs("\n", m_Out);
        Table();
        for (const CUnit& unit : m_Units)
            if (!unit.failures.empty()) {
                std::fprintf(m_Out, "\n%s: failed or aborted (%zu):\n", unit.label.c_str(), unit.failures.size());
                for (const std::string& failure : unit.failures)
                    std::fprintf(m_Out, "  %s\n", failure.c_str());
            }
        // The units' statuses alone, without m_OwnFailure: the word below tells how the tests
        // went, not whether the reports could be written.
        std::vector<int> statuses;
        std::size_t passed = 0;
        for (const CUnit& unit : m_Units) {
            statuses.push_back(unit.status);
            passed += unit.status == 0 ? 1 : 0;
        }
        const int worst = WorstExitStatus(statuses);
        // The word of the first unit that ended worst; among passing units one that passed with warnings
        // (or flaky) says more than "Passed".
        std::string word = "Passed";
        for (const CUnit& unit : m_Units)
            if (unit.status == worst && (worst != 0 || word == "Passed")) {
                // With statuses 0, 3, 3 the second unit's word is taken and the loop ends. When
                // all are 0, it goes on until a word other than "Passed" turns up.
                word = unit.word.empty() ? word : unit.word;
                if (worst != 0)
                    break;
            }
        std::fputs("\n", m_Out);
        if (!folder.empty())
            WriteCombined(folder, word);
        std::fprintf(m_Out, "ztsuite: %s: %zu units, %zu passed, %zu not in %.2f s\n", word.c_str(), m_Units.size(),
                     passed, m_Units.size() - passed, took.count());
        std::fflush(m_Out);
    }

    // One unit's row of the table. The widths have to match the heading in TableText. A count the
    // unit never told shows as "-", and the run folder is added outside the buffer, so that a long
    // path is not cut.
    std::string Row(const CUnit& unit) const {
        const auto field = [&](std::size_t i) { return unit.end.size() > i ? unit.end[i] : std::string("-"); };
        char row[512];
        std::snprintf(row, sizeof row, "  %-6u  %-16s  %-22s  %5s  %6s  %8s  %6s  %7s  %4d  ", unit.socket,
                      unit.serial.c_str(), unit.word.c_str(), field(2).c_str(), field(3).c_str(), field(4).c_str(),
                      field(5).c_str(), field(6).c_str(), unit.status);
        return row + (unit.folder.empty() ? std::string("-") : unit.folder);
    }

    // Used both on the screen and in summary.txt.
    std::string TableText() const {
        char head[512];
        std::snprintf(head, sizeof head, "  %-6s  %-16s  %-22s  %5s  %6s  %8s  %6s  %7s  %4s  %s\n", "socket",
                      "serial", "outcome", "tests", "passed", "warnings", "failed", "aborted", "exit", "run folder");
        std::string text = head;
        for (const CUnit& unit : m_Units)
            text += Row(unit) + "\n";
        return text;
    }

    void Table() { std::fprintf(m_Out, "Units (%zu):\n%s", m_Units.size(), TableText().c_str()); }

    void WriteCombined(const std::string& folder, const std::string& word) {
        std::vector<CUnitReport> reports;
        // A unit that never told its run folder has no report to combine; it still has its row in
        // the summary.
        for (const CUnit& unit : m_Units)
            if (!unit.folder.empty())
                reports.push_back({unit.socket, unit.serial, unit.folder + "/report.xml"});
        const std::string xml = folder + "/report.xml";
        const std::string summary = folder + "/summary.txt";
        try {
            // What comes back names the reports left out. They are told on the error stream and do
            // not change the exit status.
            for (const std::string& missing : CombineUnitReports(reports, xml, m_Options.junit))
                std::fprintf(m_Err, "ztsuite: the combined report leaves out %s\n", missing.c_str());
            std::fprintf(m_Out, "ztsuite: report %s\n", xml.c_str());
            for (const std::string& more : m_Options.junit)
                std::fprintf(m_Out, "ztsuite: report %s\n", more.c_str());
        } catch (const std::exception& e) {
            std::fprintf(m_Err, "ztsuite: the combined report was not written: %s\n", e.what());
            // The summary below is still tried, so one failure does not cost both files; either
            // one makes the exit status at least 1.
            m_OwnFailure = 1;
        }
        std::string text = "Suite: " + m_Options.suite + "\nResult: " + word + "\nUnits: " + std::to_string(m_Units.size()) + "\n";
        text += TableText();
        for (const CUnit& unit : m_Units)
            for (const std::string& failure : unit.failures)
                text += unit.label + ": " + failure + "\n";
        try {
            platform::WriteFileReplacing(summary, text);
            std::fprintf(m_Out, "ztsuite: summary %s\n", summary.c_str());
        } catch (const std::exception& e) {
            std::fprintf(m_Err, "ztsuite: the combined summary was not written: %s\n", e.what());
            m_OwnFailure = 1;
        }
    }

    const CRunnerOptions& m_Options;
    std::FILE* m_Out;
    std::FILE* m_Err;
    fs::path m_Base;
    std::chrono::steady_clock::time_point m_Started;
    std::chrono::steady_clock::time_point m_Drawn;
    std::time_t m_StartedAt = 0;
    std::deque<CUnit> m_Units;
    bool m_InPlace = false;
    // Whether questions go to the user. Turned off for the rest of the run by a cancel or by the
    // end of standard input.
    bool m_Ask = false;
    // The cancel requests already passed on, compared with the running count in PassCancelOn.
    int m_Passed = 0;
    std::deque<CQuestion> m_Questions;
    // The question on the screen now; those in m_Questions wait behind it.
    std::optional<CQuestion> m_Asking;
    std::string m_Typed;
    std::string m_Held;
    // The status lines now on the screen; 0 when there are none to erase.
    std::size_t m_Shown = 0;
    int m_OwnFailure = 0;
};

} // namespace

// Returns when every unit has ended, with the worst exit status among them and the parent's own,
// or with 2 at once when the logs folder cannot be created.
int RunUnits(const CRunnerOptions& options, std::FILE* out, std::FILE* err) {
    CUnitsRun run(options, out, err);
    return run.Run();
}
