// The run log's records: written one append each, read back by a buffered reader that stops at the first
// damaged or incomplete record.
//
// Records (text headers, binary-safe bodies given by their lengths):
//   "ZTRUN1 pid=<pid> start=<unix microseconds> run=<32 hex>\n"  a suite log opened the file (a run log
//                                                                 written before runs had an identity
//                                                                 has no " run=")
//   "ZTLOG2 id=<id> actual=<0|1> status=0x<8 hex> aborts=<n> failures=<n> warnings=<n> seconds=<s>"
//   " start=<unix microseconds> out=<from>-<to> name=<bytes> error=<bytes> messages=<bytes>"
//   " path=<bytes> pass=<bytes> skip=<bytes> outcome=<n> function=<bytes> statuses=<bytes> facts=<bytes>"
//   " argv=<shapes>/<null mask>/<after mask>/<bytes>\n"
//   "<name><first error><messages><path><pass><skip reason><function><statuses><facts><arguments>\n"
//                                                                 a step's record, or a skip. statuses:
//                                                                 "0x<8 hex> <end>\n" per write; facts:
//                                                                 "<bytes> <name><bytes> <value>" each;
//                                                                 argv (only for a call's record): its
//                                                                 shapes' id, and two 64-bit
//                                                                 little-endian words per argument, the
//                                                                 value before and after the call. A
//                                                                 run log written before steps had records
//                                                                 of their own ends the header at skip=
//   "ZTSTEP1 id=<id> actual=<0|1> start=<unix microseconds> out=<from> name=<bytes> function=<bytes>"
//   " path=<bytes> pass=<bytes>\n<name><function><path><pass>\n"
//                                                                 a step began (its ZTLOG2 record, with
//                                                                 the same id, follows as it ends); a
//                                                                 run log written before steps recorded
//                                                                 their start has none
//   "ZTARGS1 shapes=<id> bytes=<n>\n<body>\n"                      a function node's parameters, before the
//                                                                 first record of the run that names them:
//                                                                 "<type> <0|1 by reference> <bytes> <name>\n"
//                                                                 each
//   "ZTLIB1 bytes=<n>\n<path>\n"                                  the file the test library came from
//   "ZTPROP1 name=<bytes> value=<bytes>\n<name><value>\n"        a fact about the run
//   "ZTEND1 stage=<n> aborted=<0|1> cancel=<0|1> end=<unix microseconds> part=<bytes> out=<bytes>\n<part>\n"
//                                                                 the run ended; reports follow. out: the
//                                                                 transcript's size then (a run log
//                                                                 written before it was kept ends the
//                                                                 header at part=)
// A later record with the id of the one before it (skips between them aside) supersedes it: the log was
// reopened and closed again. Ids count from 1 in each run. A zero byte where a record would begin ends
// the data: the run log is written through a mapping that grows ahead of the records, zero-filled, and
// a record's first byte is stored last.
#include "services/RunLog.h"

#include "platform/File.h"
#include "services/SecondsText.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>

namespace {

// A record header put together in place: one append of the whole line to the record.
class CHeaderLine {
public:
    void Put(std::string_view text) {
        std::memcpy(m_End, text.data(), text.size());
        m_End += text.size();
    }
    template <typename T> void Put(std::string_view key, T value) {
        Put(key);
        m_End = std::to_chars(m_End, m_End + 24, value).ptr;
    }
    // "0x" and eight upper-case hexadecimal digits.
    void PutHex(std::uint32_t value) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        *m_End++ = '0';
        *m_End++ = 'x';
        for (int i = 7; i >= 0; --i, value >>= 4)
            m_End[i] = kDigits[value & 0xF];
        m_End += 8;
    }
    std::string_view Text() const { return {m_Text, static_cast<std::size_t>(m_End - m_Text)}; }

private:
    char m_Text[512]; // the keys, up to thirteen numbers of twenty digits, the status
    char* m_End = m_Text;
};

// Appends "<key><number>" to a record header; to_chars, since one header is written per test.
template <typename T>
void PutField(std::string& out, std::string_view key, T value) {
    char digits[24];
    out += key;
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}


// Buffered reading of the run log's records.
class CRunLogReader {
public:
    CRunLogReader(const std::string& path, std::uint64_t offset)
        : m_File(path), m_Buffer(std::make_unique<char[]>(kBufferSize)), m_BufferOffset(offset) {
        m_File.Seek(offset);
    }

    // The file offset of the next byte to be read.
    std::uint64_t Position() const { return m_BufferOffset + m_Pos; }

    // A header line without its line break; false at the end of the file or when no line break comes
    // within a header's length (a damaged tail).
    bool ReadLine(std::string& line) {
        line.clear();
        for (;;) {
            if (m_Pos == m_End && !Fill())
                return false;
            const char* start = m_Buffer.get() + m_Pos;
            const void* newline = std::memchr(start, '\n', m_End - m_Pos);
            const std::size_t take = newline ? static_cast<const char*>(newline) - start : m_End - m_Pos;
            line.append(start, take);
            m_Pos += take;
            if (line.size() > 512)
                return false;
            if (newline) {
                ++m_Pos;
                return true;
            }
        }
    }

    // True when the next byte is a zero byte: where the written data of a mapped run log ends.
    bool AtZeroByte() {
        if (m_Pos == m_End && !Fill())
            return false;
        return m_Buffer[m_Pos] == '\0';
    }

    // Past exactly size bytes; false when the file ends first.
    bool Skip(std::size_t size) {
        while (size > 0) {
            if (m_Pos == m_End && !Fill())
                return false;
            const std::size_t take = std::min(size, m_End - m_Pos);
            m_Pos += take;
            size -= take;
        }
        return true;
    }

    // Exactly size bytes appended to out; false when the file ends first.
    bool ReadExact(std::size_t size, std::string& out) {
        out.clear();
        while (out.size() < size) {
            if (m_Pos == m_End && !Fill())
                return false;
            const std::size_t take = std::min(size - out.size(), m_End - m_Pos);
            out.append(m_Buffer.get() + m_Pos, take);
            m_Pos += take;
        }
        return true;
    }

private:
    bool Fill() {
        m_BufferOffset += m_End;
        m_Pos = 0;
        m_End = m_File.Read(m_Buffer.get(), kBufferSize);
        return m_End > 0;
    }

    static constexpr std::size_t kBufferSize = 65536;
    platform::CInputFile m_File;
    std::unique_ptr<char[]> m_Buffer;
    std::uint64_t m_BufferOffset = 0; // of the buffer's first byte
    std::size_t m_Pos = 0, m_End = 0;
};

// Takes "<key><number>" off the front of rest. Stricter than the scanf family (no blanks, no sign on an
// unsigned field) and far cheaper: the report reads one header per test of the run.
template <typename T>
bool TakeField(std::string_view& rest, std::string_view key, T& value, int base = 10) {
    if (rest.substr(0, key.size()) != key)
        return false;
    rest.remove_prefix(key.size());
    std::from_chars_result read;
    if constexpr (std::is_floating_point_v<T>)
        read = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::fixed);
    else
        read = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (read.ec != std::errc() || read.ptr == rest.data())
        return false;
    rest.remove_prefix(static_cast<std::size_t>(read.ptr - rest.data()));
    return true;
}

// The body sizes of a record, in the order the bodies follow the header.
struct CBodySizes {
    std::size_t name = 0, error = 0, messages = 0, path = 0, pass = 0, skip = 0, function = 0, statuses = 0,
                facts = 0, arguments = 0;
    std::uint32_t shapes = 0, nullMask = 0, afterMask = 0;
    bool hasArguments = false; // argv= (arguments: the older args=, read past)
};

// A record's header; older: one of a run log written before steps had records of their own.
bool ParseTestLogHeader(const std::string& line, CTestLogRecord& record, CBodySizes& sizes, bool& older) {
    std::string_view rest = line;
    unsigned actual = 0, outcome = 0;
    bool read =
        TakeField(rest, "ZTLOG2 id=", record.id) && TakeField(rest, " actual=", actual) &&
        TakeField(rest, " status=0x", record.status, 16) && TakeField(rest, " aborts=", record.aborts) &&
        TakeField(rest, " failures=", record.failures) && TakeField(rest, " warnings=", record.warnings) &&
        TakeField(rest, " seconds=", record.seconds) && TakeField(rest, " start=", record.startUnixMicros) &&
        TakeField(rest, " out=", record.outputFrom) && TakeField(rest, "-", record.outputTo) &&
        TakeField(rest, " name=", sizes.name) && TakeField(rest, " error=", sizes.error) &&
        TakeField(rest, " messages=", sizes.messages) && TakeField(rest, " path=", sizes.path) &&
        TakeField(rest, " pass=", sizes.pass) && TakeField(rest, " skip=", sizes.skip);
    older = read && rest.empty();
    sizes.function = sizes.statuses = sizes.facts = sizes.arguments = 0;
    if (read && !older)
        read = TakeField(rest, " outcome=", outcome) && TakeField(rest, " function=", sizes.function) &&
               TakeField(rest, " statuses=", sizes.statuses) && TakeField(rest, " facts=", sizes.facts);
    sizes.hasArguments = false;
    if (read && !older && rest.substr(0, 6) == " argv=") {
        read = TakeField(rest, " argv=", sizes.shapes) && TakeField(rest, "/", sizes.nullMask) &&
               TakeField(rest, "/", sizes.afterMask) && TakeField(rest, "/", sizes.arguments) &&
               sizes.arguments % 16 == 0 && sizes.arguments / 16 <= kMaxRecordedArguments;
        sizes.hasArguments = true;
    }
    // A record may carry its call's arguments as text after its facts (a run log written for a while
    // before they were kept as numbers): read past them.
    else if (read && !older && !rest.empty())
        read = TakeField(rest, " args=", sizes.arguments);
    if (!read || !rest.empty() || actual > 1 || outcome >= kStepOutcomes)
        return false;
    record.actual = actual == 1;
    record.outcome = static_cast<EStepOutcome>(outcome);
    return true;
}

// The statuses body: "0x<8 hex> <end>\n" per write, each end within the messages and after the one before.
bool ParseStatuses(std::string_view text, std::size_t messages, std::vector<CStepMessage>& out) {
    out.clear();
    while (!text.empty()) {
        CStepMessage message;
        if (!TakeField(text, "0x", message.status, 16) || !TakeField(text, " ", message.end) ||
            text.substr(0, 1) != "\n" || message.end > messages || (!out.empty() && message.end < out.back().end))
            return false;
        text.remove_prefix(1);
        out.push_back(message);
    }
    return true;
}

// The facts body: "<bytes> <name><bytes> <value>" per fact.
bool ParseFacts(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    auto take = [&](std::string& value) {
        std::size_t size = 0;
        if (!TakeField(text, "", size) || text.substr(0, 1) != " " || text.size() - 1 < size)
            return false;
        value.assign(text.substr(1, size));
        text.remove_prefix(1 + size);
        return true;
    };
    while (!text.empty()) {
        std::pair<std::string, std::string> fact;
        if (!take(fact.first) || !take(fact.second))
            return false;
        out.push_back(std::move(fact));
    }
    return true;
}

// The shapes body: "<type> <0|1> <bytes> <name>\n" per argument.
bool ParseShapes(std::string_view text, CArgumentShapes& out) {
    out.list.clear();
    while (!text.empty()) {
        CArgumentShape shape;
        unsigned type = 0, reference = 0;
        std::size_t size = 0;
        if (!TakeField(text, "", type) || !TakeField(text, " ", reference) || !TakeField(text, " ", size) ||
            text.substr(0, 1) != " " || text.size() < size + 2 || text[size + 1] != '\n' ||
            type >= kArgumentTypes || reference > 1 || out.list.size() == kMaxRecordedArguments)
            return false;
        shape.type = static_cast<std::uint8_t>(type);
        shape.byReference = reference == 1;
        shape.name.assign(text.substr(1, size));
        text.remove_prefix(size + 2);
        out.list.push_back(std::move(shape));
    }
    return true;
}

// The arguments body: two little-endian 64-bit words per argument.
// A machine that stores its words little-endian copies them as they are: a step writes its arguments.
void PutWords(std::string& out, const std::vector<std::uint64_t>& words) {
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char*>(words.data()), words.size() * 8);
    } else {
        for (const std::uint64_t word : words)
            for (int b = 0; b < 8; ++b)
                out += static_cast<char>(word >> (8 * b));
    }
}

void TakeWords(std::string_view bytes, std::vector<std::uint64_t>& words) {
    words.resize(bytes.size() / 8);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(words.data(), bytes.data(), words.size() * 8);
    } else {
        for (std::size_t w = 0; w < words.size(); ++w) {
            std::uint64_t word = 0;
            for (int b = 7; b >= 0; --b)
                word = word << 8 | static_cast<unsigned char>(bytes[8 * w + static_cast<std::size_t>(b)]);
            words[w] = word;
        }
    }
}

// The run's identity after " run=" in the rest of a run marker: hexadecimal digits only, so that a
// damaged marker cannot put other text into the reports; empty when there is none (an older run log).
std::string_view RunIdOf(std::string_view rest) {
    constexpr std::string_view key = " run=";
    const auto found = rest.find(key);
    if (found == std::string_view::npos)
        return {};
    rest.remove_prefix(found + key.size());
    std::size_t n = 0;
    while (n < rest.size() && n < 64 && std::isxdigit(static_cast<unsigned char>(rest[n])))
        ++n;
    return n < rest.size() && rest[n] != ' ' ? std::string_view() : rest.substr(0, n);
}

} // namespace

void AppendRunLogRecord(std::string& record, const CTestLogRecord& r) {
    // One formatting pass: a record is written per step.
    record.reserve(record.size() + 320 + r.name.size() + r.firstError.size() + r.messages.size() +
                   r.path.size() + r.pass.size() + r.skipReason.size());
    CHeaderLine line;
    line.Put("ZTLOG2 id=", r.id);
    line.Put(r.actual ? " actual=1 status=" : " actual=0 status=");
    line.PutHex(r.status);
    line.Put(" aborts=", r.aborts);
    line.Put(" failures=", r.failures);
    line.Put(" warnings=", r.warnings);
    line.Put(" seconds=");
    record += line.Text();
    // The seconds alone may be long (a value from a hand-written run log).
    AppendSeconds6(record, r.seconds < 0 ? 0.0 : r.seconds);
    CHeaderLine rest;
    rest.Put(" start=", r.startUnixMicros);
    rest.Put(" out=", r.outputFrom);
    rest.Put("-", r.outputTo);
    rest.Put(" name=", r.name.size());
    rest.Put(" error=", r.firstError.size());
    rest.Put(" messages=", r.messages.size());
    rest.Put(" path=", r.path.size());
    rest.Put(" pass=", r.pass.size());
    rest.Put(" skip=", r.skipReason.size());
    rest.Put(" outcome=", static_cast<unsigned>(r.outcome));
    rest.Put(" function=", r.function.size());
    // The lists' texts are short or empty: most steps write nothing and have no facts.
    std::string statuses, facts;
    for (const CStepMessage& message : r.messageStatuses) {
        CHeaderLine entry;
        entry.PutHex(message.status);
        entry.Put(" ", message.end);
        entry.Put("\n");
        statuses += entry.Text();
    }
    for (const auto& [name, value] : r.facts) {
        PutField(facts, "", name.size());
        facts += ' ';
        facts += name;
        PutField(facts, "", value.size());
        facts += ' ';
        facts += value;
    }
    rest.Put(" statuses=", statuses.size());
    rest.Put(" facts=", facts.size());
    const CStepArguments& arguments = r.arguments;
    if (arguments.shapes != nullptr) {
        rest.Put(" argv=", arguments.shapes->id);
        rest.Put("/", arguments.nullMask);
        rest.Put("/", arguments.afterMask);
        rest.Put("/", arguments.values.size() * 8);
    }
    rest.Put("\n");
    record += rest.Text();
    const std::string* const bodies[] = {&r.name, &r.firstError, &r.messages,
                                         &r.path, &r.pass, &r.skipReason, &r.function, &statuses, &facts};
    for (const std::string* body : bodies)
        record += *body;
    if (arguments.shapes != nullptr)
        PutWords(record, arguments.values);
    record += '\n';
}

void AppendStepStartRecord(std::string& out, const CTestLogRecord& started) {
    CHeaderLine line;
    line.Put("ZTSTEP1 id=", started.id);
    line.Put(started.actual ? " actual=1" : " actual=0");
    line.Put(" start=", started.startUnixMicros);
    line.Put(" out=", started.outputFrom);
    line.Put(" name=", started.name.size());
    line.Put(" function=", started.function.size());
    line.Put(" path=", started.path.size());
    line.Put(" pass=", started.pass.size());
    line.Put("\n");
    out.reserve(out.size() + line.Text().size() + started.name.size() + started.function.size() +
                started.path.size() + started.pass.size() + 1);
    out += line.Text();
    out += started.name;
    out += started.function;
    out += started.path;
    out += started.pass;
    out += '\n';
}

void AppendArgumentShapesRecord(std::string& out, const CArgumentShapes& shapes) {
    std::string body;
    for (const CArgumentShape& shape : shapes.list) {
        PutField(body, "", static_cast<unsigned>(shape.type));
        body += shape.byReference ? " 1 " : " 0 ";
        PutField(body, "", shape.name.size());
        body += ' ';
        body += shape.name;
        body += '\n';
    }
    PutField(out, "ZTARGS1 shapes=", shapes.id);
    PutField(out, " bytes=", body.size());
    out += '\n';
    out += body;
    out += '\n';
}

void AppendRunMarker(std::string& out, int pid, std::int64_t startUnixMicros, std::string_view runId) {
    PutField(out, "ZTRUN1 pid=", pid);
    PutField(out, " start=", startUnixMicros);
    out += " run=";
    out += runId;
    out += '\n';
}

void AppendLibraryRecord(std::string& out, std::string_view path) {
    PutField(out, "ZTLIB1 bytes=", path.size());
    out += '\n';
    out += path;
    out += '\n';
}

void AppendPropertyRecord(std::string& out, std::string_view name, std::string_view value) {
    PutField(out, "ZTPROP1 name=", name.size());
    PutField(out, " value=", value.size());
    out += '\n';
    out += name;
    out += value;
    out += '\n';
}

void AppendEndRecord(std::string& out, const CRunLogEnd& end) {
    PutField(out, "ZTEND1 stage=", end.runStage);
    PutField(out, " aborted=", end.abortedByUser ? 1 : 0);
    PutField(out, " cancel=", end.cancelRequested ? 1 : 0);
    PutField(out, " end=", end.endUnixMicros);
    PutField(out, " part=", end.reportNamePart.size());
    if (end.transcriptSize != CRunLogEnd::kTranscriptToEnd)
        PutField(out, " out=", end.transcriptSize);
    out += '\n';
    out += end.reportNamePart;
    out += '\n';
}

ERunLogEnd ScanRunLog(const std::string& path, std::uint64_t offset, CRunLogVisitor& visitor,
                      std::uint64_t* dataEnd) {
    CRunLogReader reader(path, offset);
    std::string line, end, name, value, runId, statuses, facts, arguments;
    CTestLogRecord record, started;
    const bool wantsStarts = visitor.WantsStepStarts();
    // The argument shapes of this run so far, by id.
    std::unordered_map<std::uint32_t, std::shared_ptr<const CArgumentShapes>> shapes;
    for (;;) {
        const std::uint64_t at = reader.Position();
        *dataEnd = at;
        if (reader.AtZeroByte())
            return ERunLogEnd::eZeroTail;
        if (!reader.ReadLine(line))
            return line.empty() ? ERunLogEnd::eClean : ERunLogEnd::eDamaged; // a header cut short
        std::string_view rest = line;
        if (line.rfind("ZTRUN1 ", 0) == 0) {
            std::int64_t start = 0;
            const auto found = line.find(" start=");
            if (found != std::string::npos) {
                rest.remove_prefix(found);
                TakeField(rest, " start=", start);
            }
            runId = RunIdOf(rest);
            shapes.clear();
            visitor.OnRun(at, start, runId);
            continue;
        }
        if (line.rfind("ZTARGS1 ", 0) == 0) {
            auto read = std::make_shared<CArgumentShapes>();
            std::size_t size = 0;
            if (!TakeField(rest, "ZTARGS1 shapes=", read->id) || !TakeField(rest, " bytes=", size) || !rest.empty() ||
                !reader.ReadExact(size, value) || !reader.ReadExact(1, end) || end != "\n" || !ParseShapes(value, *read))
                return ERunLogEnd::eDamaged;
            shapes[read->id] = std::move(read);
            continue;
        }
        if (line.rfind("ZTLIB1 ", 0) == 0) {
            std::size_t size = 0;
            if (!TakeField(rest, "ZTLIB1 bytes=", size) || !rest.empty() || !reader.ReadExact(size, value) ||
                !reader.ReadExact(1, end) || end != "\n")
                return ERunLogEnd::eDamaged;
            visitor.OnProperty("library", value);
            continue;
        }
        if (line.rfind("ZTPROP1 ", 0) == 0) {
            std::size_t nameSize = 0, valueSize = 0;
            if (!TakeField(rest, "ZTPROP1 name=", nameSize) || !TakeField(rest, " value=", valueSize) ||
                !rest.empty() || !reader.ReadExact(nameSize, name) || !reader.ReadExact(valueSize, value) ||
                !reader.ReadExact(1, end) || end != "\n")
                return ERunLogEnd::eDamaged;
            visitor.OnProperty(name, value);
            continue;
        }
        if (line.rfind("ZTSTEP1 ", 0) == 0) {
            unsigned actual = 0;
            std::size_t nameSize = 0, functionSize = 0, pathSize = 0, passSize = 0;
            if (!TakeField(rest, "ZTSTEP1 id=", started.id) || !TakeField(rest, " actual=", actual) || actual > 1 ||
                !TakeField(rest, " start=", started.startUnixMicros) ||
                !TakeField(rest, " out=", started.outputFrom) || !TakeField(rest, " name=", nameSize) ||
                !TakeField(rest, " function=", functionSize) || !TakeField(rest, " path=", pathSize) ||
                !TakeField(rest, " pass=", passSize) || !rest.empty())
                return ERunLogEnd::eDamaged;
            // A start is written per step: a reader that does not look at them only steps over them.
            const bool read = wantsStarts ? reader.ReadExact(nameSize, started.name) &&
                                                reader.ReadExact(functionSize, started.function) &&
                                                reader.ReadExact(pathSize, started.path) &&
                                                reader.ReadExact(passSize, started.pass)
                                          : reader.Skip(nameSize + functionSize + pathSize + passSize);
            if (!read || !reader.ReadExact(1, end) || end != "\n")
                return ERunLogEnd::eDamaged;
            if (wantsStarts) {
                started.actual = actual == 1;
                started.runId = runId;
                visitor.OnStepStart(started);
            }
            continue;
        }
        if (line.rfind("ZTEND1 ", 0) == 0) {
            CRunLogEnd runEnd;
            unsigned aborted = 0, cancel = 0;
            std::size_t partSize = 0;
            if (!TakeField(rest, "ZTEND1 stage=", runEnd.runStage) || !TakeField(rest, " aborted=", aborted) ||
                !TakeField(rest, " cancel=", cancel) || !TakeField(rest, " end=", runEnd.endUnixMicros) ||
                !TakeField(rest, " part=", partSize) ||
                (!rest.empty() && !TakeField(rest, " out=", runEnd.transcriptSize)) || !rest.empty() ||
                !reader.ReadExact(partSize, runEnd.reportNamePart) || !reader.ReadExact(1, end) || end != "\n")
                return ERunLogEnd::eDamaged;
            runEnd.abortedByUser = aborted != 0;
            runEnd.cancelRequested = cancel != 0;
            visitor.OnEnd(runEnd);
            continue;
        }
        CBodySizes sizes;
        bool older = false;
        if (!ParseTestLogHeader(line, record, sizes, older))
            return ERunLogEnd::eDamaged;
        if (!reader.ReadExact(sizes.name, record.name) || !reader.ReadExact(sizes.error, record.firstError) ||
            !reader.ReadExact(sizes.messages, record.messages) || !reader.ReadExact(sizes.path, record.path) ||
            !reader.ReadExact(sizes.pass, record.pass) || !reader.ReadExact(sizes.skip, record.skipReason) ||
            !reader.ReadExact(sizes.function, record.function) || !reader.ReadExact(sizes.statuses, statuses) ||
            !reader.ReadExact(sizes.facts, facts) || !reader.ReadExact(sizes.arguments, arguments) ||
            !reader.ReadExact(1, end) || end != "\n" ||
            !ParseStatuses(statuses, record.messages.size(), record.messageStatuses) ||
            !ParseFacts(facts, record.facts))
            return ERunLogEnd::eDamaged;
        record.arguments.Clear();
        if (sizes.hasArguments) {
            // Its shapes came before it, and fit its words and masks.
            const auto found = shapes.find(sizes.shapes);
            const std::size_t count = sizes.arguments / 16;
            if (found == shapes.end() || found->second->list.size() != count ||
                (count < 32 && ((sizes.nullMask | sizes.afterMask) >> count) != 0))
                return ERunLogEnd::eDamaged;
            record.arguments.shapes = found->second;
            TakeWords(arguments, record.arguments.values);
            record.arguments.nullMask = sizes.nullMask;
            record.arguments.afterMask = sizes.afterMask;
        }
        // An older record says what the step came to by its bits alone, read by the one rule.
        if (older)
            record.outcome = !record.skipReason.empty()
                                 ? EStepOutcome::eSkipped
                                 : StepOutcome(record.status, record.aborts, record.failures, record.warnings);
        record.runId = runId;
        visitor.OnRecord(record);
    }
}

std::uint64_t RunLogDataEnd(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0)
        return 0;
    struct CNothing : CRunLogVisitor {
        void OnRecord(const CTestLogRecord&) override {}
    } nothing;
    std::uint64_t end = 0;
    if (ScanRunLog(path, 0, nothing, &end) == ERunLogEnd::eZeroTail)
        return end;
    return size;
}
