/*
 * Turns a unit's events into lines of escaped, tab-separated fields for its parent and reads back
 * the answers to its questions. Events gather in m_Pending under m_Lock; the Sender thread swaps
 * that text out about ten times a second and writes it, and Flush does the same at once, for a
 * question or at the end. The writing happens outside m_Lock, so a slow socket does not hold up a
 * thread that adds events. Ask blocks its caller until the answer with its id, or the end of the
 * stream, arrives.
 */
#include "runner/UnitStream.h"

#include "runner/CompactView.h"
#include "services/StepRecord.h"

#include <cerrno>

#include <unistd.h>

std::string UnitLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        for (const char c : fields[i]) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            default: line += c;
            }
        }
    }
    line += '\n';
    return line;
}

std::vector<std::string> UnitFields(const std::string& line) {
    // Starts with one field, so even an empty line gives f[0]. A backslash before any letter but
    // t, n or r gives that character itself, which also undoes a doubled backslash; one at the
    // very end of the line is kept.
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            fields.emplace_back();
        } else if (c == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

namespace {

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

} // namespace

// The thread uses the other members from its first moment, so m_Sender has to stay the last one
// declared.
CUnitStream::CUnitStream(int descriptor, Describe describe)
    : m_Fd(descriptor), m_Describe(std::move(describe)), m_Sender([this] { Sender(); }) {}

CUnitStream::~CUnitStream() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    // The thread must be gone before the descriptor is closed; Flush then sends what came in after
    // its last round.
    m_Sender.join();
    Flush();
    ::close(m_Fd);
}

void CUnitStream::WriteAll(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_WriteLock);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(m_Fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the parent is gone: the run goes on, as it would without anyone watching
        at += static_cast<std::size_t>(n);
    }
}

void CUnitStream::Send(const std::vector<std::string>& fields) {
    const std::string line = UnitLine(fields);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Pending += line;
}

void CUnitStream::Flush() {
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        bytes.swap(m_Pending);
    }
    if (!bytes.empty())
        WriteAll(bytes);
}

void CUnitStream::Sender() {
    std::unique_lock<std::mutex> lock(m_Lock);
    while (!m_Stop) {
        m_Wake.wait_for(lock, std::chrono::milliseconds(100));
        // The step line is made here, after the test lines already waiting, and once per step:
        // clearing m_Running keeps later rounds from repeating it.
        if (m_Running != nullptr) {
            m_Pending += UnitLine({"step", m_Describe(*m_Running)});
            m_Running = nullptr;
        }
        if (m_Pending.empty())
            continue;
        std::string bytes;
        bytes.swap(m_Pending);
        lock.unlock();
        WriteAll(bytes);
        lock.lock();
    }
}

std::optional<bool> CUnitStream::Ask(const std::string& text) {
    const std::string id = std::to_string(++m_Asked);
    Send({"ask", id, text});
    Flush();
    // The answer is the only thing the parent sends, so a byte at a time does not take more than its line.
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(m_Fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c != '\n') {
            line += c;
            continue;
        }
        const std::vector<std::string> fields = UnitFields(line);
        line.clear();
        // A line with another id or shape is dropped and the reading goes on.
        if (fields.size() == 3 && fields[0] == "answer" && fields[1] == id)
            return fields[2] == "yes" ? std::optional<bool>(true)
                   : fields[2] == "no" ? std::optional<bool>(false)
                                       : std::nullopt;
    }
}

void CUnitStream::OnFunctionStarted(CNodeInfo& node) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Running = &node;
}

void CUnitStream::OnStepResult(CNodeInfo&, const CStepRecord& record) {
    std::string where = record.path.empty() ? record.name : record.path + "/" + record.name;
    if (!record.pass.empty())
        where += " [" + record.pass + "]";
    // Only actual tests count; any other step sends an empty count.
    if (record.actual)
        ++m_Done;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", record.seconds);
    const std::string line = UnitLine({"test", record.actual ? std::to_string(m_Done) : std::string(),
                                       CCompactView::StepWord(record.outcome), where, seconds,
                                       FirstLine(record.firstError)});
    // Sender describes the node under this same lock, so once m_Running is cleared here the stream
    // no longer touches the node.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Running = nullptr;
    m_Pending += line;
}
