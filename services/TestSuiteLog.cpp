// The suite log: test logs go to the append-only run log one record each as they close, so memory stays
// flat in the number of tests and a killed process leaves every finished test on disk. The report's
// test cases are built from the same records as they arrive, into a scratch file; the report and the
// summary are written at the end.
//
// Run log records (text headers, binary-safe bodies given by their lengths):
//   "ZTRUN1 pid=<pid> start=<unix microseconds>\n"               a suite log opened the file
//   "ZTLIB1 bytes=<n>\n<path>\n"                                  the file the test library came from
//   "ZTLOG1 id=<id> actual=<0|1> status=0x<8 hex> aborts=<n> failures=<n> warnings=<n> seconds=<s>"
//   " start=<unix microseconds> name=<bytes> error=<bytes> messages=<bytes>\n"
//   "<name><first error><messages>\n"                            a test log as it closed
// A later record with the id of the one before it supersedes it (the log was reopened and closed again);
// ids count from 1 in each run. A zero byte where a record would begin ends the data: the run log is
// written through a mapping that grows ahead of the records, zero-filled, and a record's first byte is
// stored last.
#include "services/TestSuiteLog.h"

#include "platform/Utf.h"

#include "platform/File.h"
#include "services/AppState.h"
#include "services/TestLog.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ios>
#include <memory>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace {

constexpr const char* kRunLogName = "run.log";
constexpr const char* kReportName = "report.xml";
constexpr const char* kSummaryName = "summary.txt";

enum EResultKind { ePass, eWarning, eFailure, eAbort, eNoResult };

EResultKind Classify(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures,
                     std::uint32_t warnings) {
    if ((status & TS_ABORTED) || aborts)
        return eAbort;
    if ((status & TS_FAILED) || failures)
        return eFailure;
    if ((status & TS_WARNING) || warnings)
        return eWarning;
    if (status & (TS_PASSED | TS_PASSED_ALT))
        return ePass;
    return eNoResult;
}

bool IsFailureOrAbort(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures) {
    return (status & (TS_ABORTED | TS_FAILED)) || aborts || failures;
}

std::int64_t UnixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "YYYY-MM-DDTHH:MM:SS" in UTC.
std::string IsoTime(std::int64_t unixMicros) {
    using namespace std::chrono;
    const sys_seconds when{duration_cast<seconds>(microseconds(unixMicros))};
    const sys_days day = floor<days>(when);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{when - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// to_chars rather than printf: the report writes one per test, and the text must not follow a locale.
std::string Seconds3(double seconds) {
    char text[64];
    const auto made = std::to_chars(text, text + sizeof text, seconds < 0 ? 0.0 : seconds, std::chars_format::fixed, 3);
    return std::string(text, made.ptr);
}

// "0x" and eight upper-case hexadecimal digits.
std::string StatusHex(std::uint32_t status) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x00000000";
    for (int i = 9; i >= 2; --i, status >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[status & 0xF];
    return text;
}

bool AllowedInXml(char32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Any bytes become well-formed XML text or attribute content: invalid UTF-8 and characters XML 1.0
// forbids become U+FFFD. In attributes, tab and line breaks are written as references, since a parser
// would otherwise turn them into blanks; a carriage return is one everywhere for the same reason.
void AppendXmlEscaped(std::string& out, std::string_view text, bool attribute) {
    out.reserve(out.size() + text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Printable ASCII other than the markup characters is most of any report: taken as one piece.
        std::size_t plain = i;
        while (plain < text.size()) {
            const auto c = static_cast<unsigned char>(text[plain]);
            if (c < 0x20 || c >= 0x7F || c == '&' || c == '<' || c == '>' || c == '"')
                break;
            ++plain;
        }
        if (plain > i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        char32_t cp = DecodeUtf8(text, i);
        if (!AllowedInXml(cp))
            cp = 0xFFFD;
        switch (cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            AppendUtf8(out, cp);
        }
    }
}

std::string XmlAttr(std::string_view text) {
    std::string out;
    AppendXmlEscaped(out, text, true);
    return out;
}

// One line of the summary: valid UTF-8, no control characters, so a name cannot forge further lines.
std::string SummaryText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = DecodeUtf8(text, i);
        if ((cp < 0x20 && cp != '\t') || cp == 0x7F)
            cp = 0xFFFD;
        AppendUtf8(out, cp);
    }
    return out;
}

// The engine's failed entries, as the suite's standard error: one line each, its name and its text.
std::string RunEntriesXml(const std::map<std::uint64_t, std::pair<std::string, std::string>>& entries) {
    if (entries.empty())
        return std::string();
    std::string out = "    <system-err>";
    for (const auto& [id, entry] : entries)
        AppendXmlEscaped(out, entry.first + ": " + entry.second + "\n", false);
    return out + "</system-err>\n";
}

// Appends "<key><number>" to a record header; to_chars, since one header is written per test.
template <typename T>
void PutField(std::string& out, std::string_view key, T value) {
    char digits[32];
    std::to_chars_result made;
    if constexpr (std::is_floating_point_v<T>)
        made = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    else
        made = std::to_chars(digits, digits + sizeof digits, value);
    out += key;
    out.append(digits, made.ptr);
}

// The seconds as the run log records them (six decimals, never negative), so that a report built from
// a test log as it closes says what one read back from its record says.
double RecordedSeconds(double seconds) {
    char digits[64];
    const auto made = std::to_chars(digits, digits + sizeof digits, seconds < 0 ? 0.0 : seconds,
                                    std::chars_format::fixed, 6);
    double recorded = 0;
    std::from_chars(digits, made.ptr, recorded, std::chars_format::fixed);
    return recorded;
}

std::string TestLogRecord(const CTestLog& log, double seconds, std::int64_t startUnixMicros) {
    std::string record;
    record.reserve(200 + log.Name().size() + log.FirstError().size() + log.Messages().size());
    PutField(record, "ZTLOG1 id=", log.Id());
    PutField(record, " actual=", log.IsActualTest() ? 1 : 0);
    record += " status=";
    record += StatusHex(log.TestStatus());
    PutField(record, " aborts=", log.AbortCount());
    PutField(record, " failures=", log.FailureCount());
    PutField(record, " warnings=", log.WarningCount());
    PutField(record, " seconds=", seconds < 0 ? 0.0 : seconds);
    PutField(record, " start=", startUnixMicros);
    PutField(record, " name=", log.Name().size());
    PutField(record, " error=", log.FirstError().size());
    PutField(record, " messages=", log.Messages().size());
    record += '\n';
    record += log.Name();
    record += log.FirstError();
    record += log.Messages();
    record += '\n';
    return record;
}

// Buffered reading of the run log's records.
class CRunLogReader {
public:
    CRunLogReader(const std::string& path, std::uint64_t offset)
        : m_File(path), m_Buffer(std::make_unique<char[]>(kBufferSize)), m_FileOffset(offset) {
        m_File.Seek(offset);
    }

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
    // The file offset of the next byte to be read.
    std::uint64_t Offset() const { return m_FileOffset - (m_End - m_Pos); }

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
        m_Pos = 0;
        m_End = m_File.Read(m_Buffer.get(), kBufferSize);
        m_FileOffset += m_End;
        return m_End > 0;
    }

    static constexpr std::size_t kBufferSize = 65536;
    platform::CInputFile m_File;
    std::unique_ptr<char[]> m_Buffer;
    std::size_t m_Pos = 0, m_End = 0;
    std::uint64_t m_FileOffset = 0; // just past what the buffer holds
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

bool ParseTestLogHeader(const std::string& line, CTestLogRecord& record, std::size_t& nameSize,
                        std::size_t& errorSize, std::size_t& messagesSize) {
    std::string_view rest = line;
    unsigned actual = 0;
    const bool read = TakeField(rest, "ZTLOG1 id=", record.id) && TakeField(rest, " actual=", actual) &&
                      TakeField(rest, " status=0x", record.status, 16) && TakeField(rest, " aborts=", record.aborts) &&
                      TakeField(rest, " failures=", record.failures) && TakeField(rest, " warnings=", record.warnings) &&
                      TakeField(rest, " seconds=", record.seconds) && TakeField(rest, " start=", record.startUnixMicros) &&
                      TakeField(rest, " name=", nameSize) && TakeField(rest, " error=", errorSize) &&
                      TakeField(rest, " messages=", messagesSize);
    if (!read || !rest.empty() || actual > 1)
        return false;
    record.actual = actual == 1;
    return true;
}

enum class ERunLogEnd { eClean, eZeroTail, eDamaged };

// The records from offset on, each handed to visit; how the data ended, and in *end the offset just past
// the last whole record or marker.
ERunLogEnd ScanRunLog(const std::string& path, std::uint64_t offset,
                      const std::function<void(const CTestLogRecord&)>& visit, std::uint64_t* end) {
    CRunLogReader reader(path, offset);
    std::string line, terminator;
    CTestLogRecord record;
    for (;;) {
        *end = reader.Offset();
        if (reader.AtZeroByte())
            return ERunLogEnd::eZeroTail;
        if (!reader.ReadLine(line))
            return line.empty() ? ERunLogEnd::eClean : ERunLogEnd::eDamaged; // a header cut short
        if (line.rfind("ZTRUN1 ", 0) == 0)
            continue;
        if (line.rfind("ZTLIB1 bytes=", 0) == 0) {
            std::string library;
            std::size_t size = 0;
            const char* digits = line.c_str() + 13;
            const auto [rest, ec] = std::from_chars(digits, line.c_str() + line.size(), size);
            if (ec != std::errc() || *rest != '\0' || !reader.ReadExact(size, library) ||
                !reader.ReadExact(1, terminator) || terminator != "\n")
                return ERunLogEnd::eDamaged;
            continue;
        }
        std::size_t nameSize = 0, errorSize = 0, messagesSize = 0;
        if (!ParseTestLogHeader(line, record, nameSize, errorSize, messagesSize))
            return ERunLogEnd::eDamaged;
        if (!reader.ReadExact(nameSize, record.name) || !reader.ReadExact(errorSize, record.firstError) ||
            !reader.ReadExact(messagesSize, record.messages) || !reader.ReadExact(1, terminator) ||
            terminator != "\n")
            return ERunLogEnd::eDamaged;
        visit(record);
    }
}

// Where a new writer continues an existing run log: after its last whole record when a zero tail
// follows (what a killed writer leaves, a record it never finished included); otherwise at the end of
// the file, so that bytes the reader cannot place are never written over.
std::uint64_t RunLogDataEnd(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0)
        return 0;
    std::uint64_t end = 0;
    if (ScanRunLog(path, 0, [](const CTestLogRecord&) {}, &end) == ERunLogEnd::eZeroTail)
        return end;
    return size;
}

// The latest record of each test log of a run, in order: the records of one log are contiguous, since
// only the current log can be reopened, so one record of look-behind is enough.
bool ForEachLatestRecord(const std::string& path, std::uint64_t offset,
                         const std::function<void(const CTestLogRecord&)>& visit) {
    CTestLogRecord pending;
    bool havePending = false;
    const bool complete = CTestSuiteLog::ReadRunLog(path, offset, [&](const CTestLogRecord& record) {
        if (havePending && record.id != pending.id)
            visit(pending);
        pending = record;
        havePending = true;
    });
    if (havePending)
        visit(pending);
    return complete;
}

// What a test case of the report is made from: a record read back, or a test log as it closes.
struct CCaseFields {
    std::string_view name, firstError, messages;
    TEST_STATUS status = 0;
    std::uint32_t aborts = 0, failures = 0, warnings = 0;
    double seconds = 0;
};

CCaseFields FieldsOf(const CTestLogRecord& r) {
    return {r.name, r.firstError, r.messages, r.status, r.aborts, r.failures, r.warnings, r.seconds};
}

std::string ReportClassName(const std::string& suiteName) {
    return suiteName.empty() ? std::string("suite") : suiteName;
}

void AppendTestCase(std::string& out, const CCaseFields& r, const std::string& className) {
    out += "    <testcase name=\"";
    AppendXmlEscaped(out, r.name, true);
    out += "\" classname=\"";
    AppendXmlEscaped(out, className, true);
    out += "\" time=\"" + Seconds3(r.seconds) + "\">\n";
    const std::string status = "status " + StatusHex(r.status);
    switch (Classify(r.status, r.aborts, r.failures, r.warnings)) {
    case eFailure:
        out += "      <failure type=\"failure\" message=\"" +
               XmlAttr(r.firstError.empty() ? std::string("Failed with ") + status : std::string(r.firstError)) +
               "\"/>\n";
        break;
    case eAbort:
        out += "      <error type=\"abort\" message=\"" +
               XmlAttr(r.firstError.empty() ? std::string("Aborted with ") + status : std::string(r.firstError)) +
               "\"/>\n";
        break;
    case eNoResult:
        out += "      <error type=\"no-result\" message=\"No pass, warning, failure or abort recorded (" + status +
               ")\"/>\n";
        break;
    default:
        break;
    }
    if (!r.messages.empty()) {
        out += "      <system-out>";
        AppendXmlEscaped(out, r.messages, false);
        out += "</system-out>\n";
    }
    out += "    </testcase>\n";
}

} // namespace

void CTestSuiteLog::CReportTotals::Add(TEST_STATUS status, std::uint32_t abortCount, std::uint32_t failureCount,
                                       std::uint32_t warningCount, double caseSeconds) {
    ++tests;
    seconds += caseSeconds;
    const EResultKind kind = Classify(status, abortCount, failureCount, warningCount);
    if (kind == eFailure)
        ++failures;
    else if (kind == eAbort || kind == eNoResult)
        ++errors;
}

CTestSuiteLog::CTestSuiteLog(const std::string& folder) : m_Folder(folder), m_StartUnixMicros(UnixMicros()) {
    platform::CreateFolders(folder);
    m_RunLog = std::make_unique<platform::CMappedAppendFile>(RunLogPath(), RunLogDataEnd(RunLogPath()));
    char marker[96];
    std::snprintf(marker, sizeof marker, "ZTRUN1 pid=%d start=%" PRId64 "\n", platform::CurrentProcessId(),
                  m_StartUnixMicros);
    m_RunLog->Append(marker);
    m_RunLogStart = m_RunLog->Position();
}

CTestSuiteLog::~CTestSuiteLog() {
    // Whatever the current log holds that is not on disk yet; a destructor has nobody to report to.
    try {
        FlushCurrent();
    } catch (...) {
    }
}

void CTestSuiteLog::SetSuiteName(const char* name) {
    m_SuiteName = name ? name : "";
}
void CTestSuiteLog::SetSuiteRevision(const char* revision) {
    m_Revision = revision ? revision : "";
}
void CTestSuiteLog::SetLibraryPath(const std::string& path) {
    m_LibraryPath = path;
    m_RunLog->Append("ZTLIB1 bytes=" + std::to_string(path.size()) + "\n" + path + "\n");
}

void CTestSuiteLog::SetSuiteRevisionDate(const char* date) {
    m_RevisionDate = date ? date : "";
}

CTestLog* CTestSuiteLog::AddTestLog(const char* name) {
    // Closed first: if its record cannot be written it stays current, so nothing is dropped unseen.
    if (m_Current)
        m_Current->Close();
    m_Current = std::make_unique<CTestLog>(*this, name ? name : "");
    return m_Current.get();
}

void CTestSuiteLog::SetAbortedByUser() {
    m_AbortedByUser = true;
}

bool CTestSuiteLog::SuitePassed() {
    if (m_AbortedByUser || m_AnyFailureOrAbort)
        return false;
    // A current log not written out yet still counts.
    return !(m_Current &&
             IsFailureOrAbort(m_Current->TestStatus(), m_Current->AbortCount(), m_Current->FailureCount()));
}

int CTestSuiteLog::TestCount() {
    return static_cast<int>(m_TestCount);
}

std::string CTestSuiteLog::RunLogPath() const {
    return m_Folder + "/" + kRunLogName;
}
std::string CTestSuiteLog::ReportPath() const {
    return m_Folder + "/" + kReportName;
}
std::string CTestSuiteLog::SummaryPath() const {
    return m_Folder + "/" + kSummaryName;
}

std::uint32_t* CTestSuiteLog::Total(int kind) {
    switch (kind) {
    case ePass:
        return &m_Passed;
    case eWarning:
        return &m_Warnings;
    case eFailure:
        return &m_Failed;
    case eAbort:
        return &m_Aborted;
    case eNoResult:
        return &m_NoResult;
    default:
        assert(false && "unknown result kind");
        return &m_NoResult;
    }
}

void CTestSuiteLog::Stream(CTestLog& log) {
    const double seconds = RecordedSeconds(log.Seconds());
    m_RunLog->Append(TestLogRecord(log, seconds, log.m_StartUnixMicros));
    log.m_Dirty = false;
    StreamToReport(log, seconds);

    // The record supersedes the log's earlier one: its earlier count is taken back.
    if (log.m_Counted >= 0) {
        --*Total(log.m_Counted);
        --m_TestCount;
        log.m_Counted = -1;
    }
    if (log.IsActualTest()) {
        log.m_Counted = Classify(log.TestStatus(), log.AbortCount(), log.FailureCount(), log.WarningCount());
        ++*Total(log.m_Counted);
        ++m_TestCount;
    }
    if (IsFailureOrAbort(log.TestStatus(), log.AbortCount(), log.FailureCount())) {
        m_AnyFailureOrAbort = true;
        if (!log.IsActualTest())
            m_RunEntries[log.Id()] = {log.Name(), log.FirstError()};
    }
}

void CTestSuiteLog::FlushCurrent() {
    if (m_Current && m_Current->m_Dirty)
        Stream(*m_Current);
}

bool CTestSuiteLog::ReadRunLog(const std::string& path, std::uint64_t offset,
                               const std::function<void(const CTestLogRecord&)>& visit) {
    std::uint64_t end = 0;
    return ScanRunLog(path, offset, visit, &end) != ERunLogEnd::eDamaged;
}

void CTestSuiteLog::StreamToReport(const CTestLog& log, double seconds) {
    if (!m_ReportStreamed)
        return;
    try {
        // A case is held back until a record of another log comes: until then a reopened log's next
        // record may supersede it.
        if (m_PendingCase.held && m_PendingCase.id != log.Id())
            EmitPendingCase();
        m_PendingCase.held = true;
        m_PendingCase.id = log.Id();
        m_PendingCase.actual = log.IsActualTest();
        m_PendingCase.xml.clear();
        if (!m_PendingCase.actual)
            return;
        // The class name is the suite's: a name set after the first case came makes the cases so far
        // wrong, and the report is then built from the run log at the end.
        const std::string className = ReportClassName(m_SuiteName);
        if (!m_ReportClassName)
            m_ReportClassName = className;
        else if (*m_ReportClassName != className) {
            m_ReportStreamed = false;
            return;
        }
        m_PendingCase.status = log.TestStatus();
        m_PendingCase.aborts = log.AbortCount();
        m_PendingCase.failures = log.FailureCount();
        m_PendingCase.warnings = log.WarningCount();
        m_PendingCase.seconds = seconds;
        AppendTestCase(m_PendingCase.xml,
                       {log.Name(), log.FirstError(), log.Messages(), m_PendingCase.status, m_PendingCase.aborts,
                        m_PendingCase.failures, m_PendingCase.warnings, seconds},
                       className);
    } catch (const std::ios_base::failure&) {
        // The run log has the record; the report will be read back from there.
        m_ReportStreamed = false;
    }
}

void CTestSuiteLog::AddPendingTo(CReportTotals& totals) const {
    const SPendingCase& p = m_PendingCase;
    if (p.held && p.actual)
        totals.Add(p.status, p.aborts, p.failures, p.warnings, p.seconds);
}

void CTestSuiteLog::EmitPendingCase() {
    if (m_PendingCase.held && m_PendingCase.actual) {
        if (!m_ReportBody)
            m_ReportBody = std::make_unique<platform::CScratchFile>(m_Folder);
        m_ReportBody->Write(m_PendingCase.xml);
        AddPendingTo(m_ReportTotals);
    }
    m_PendingCase.held = false;
}

void CTestSuiteLog::WriteReportHead(platform::CReplacingFile& file, const CReportTotals& totals) const {
    const std::string suiteName = m_SuiteName + CAppState::GetReportNamePart();
    const std::string counts = " tests=\"" + std::to_string(totals.tests) + "\" failures=\"" +
                               std::to_string(totals.failures) + "\" errors=\"" + std::to_string(totals.errors) +
                               "\" skipped=\"0\" time=\"" + Seconds3(totals.seconds) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + XmlAttr(suiteName) + "\"" + counts + ">\n";
    out += "  <testsuite name=\"" + XmlAttr(suiteName) + "\"" + counts + " timestamp=\"" +
           IsoTime(m_StartUnixMicros) + "\">\n";
    out += "    <properties>\n";
    out += "      <property name=\"revision\" value=\"" + XmlAttr(m_Revision) + "\"/>\n";
    out += "      <property name=\"revisionDate\" value=\"" + XmlAttr(m_RevisionDate) + "\"/>\n";
    if (!m_LibraryPath.empty())
        out += "      <property name=\"library\" value=\"" + XmlAttr(m_LibraryPath) + "\"/>\n";
    out += "      <property name=\"abortedByUser\" value=\"" +
           std::string(m_AbortedByUser.load() ? "true" : "false") + "\"/>\n";
    out += "    </properties>\n";
    file.Write(out);
}

bool CTestSuiteLog::CreateReportFile() {
    FlushCurrent();
    if (!m_ReportStreamed)
        return CreateReportFileFromRunLog();
    CReportTotals totals = m_ReportTotals;
    AddPendingTo(totals);
    platform::CReplacingFile file(ReportPath());
    WriteReportHead(file, totals);
    if (m_ReportBody)
        m_ReportBody->ReadBack([&](std::string_view piece) { file.Write(piece); });
    if (m_PendingCase.held && m_PendingCase.actual)
        file.Write(m_PendingCase.xml);
    file.Write(RunEntriesXml(m_RunEntries));
    file.Write("  </testsuite>\n</testsuites>\n");
    file.Commit();
    return true;
}

bool CTestSuiteLog::CreateReportFileFromRunLog() {
    FlushCurrent();
    // First pass: the totals the suite element carries, from the same records the test cases come from.
    CReportTotals totals;
    ForEachLatestRecord(RunLogPath(), m_RunLogStart, [&](const CTestLogRecord& r) {
        if (r.actual)
            totals.Add(r.status, r.aborts, r.failures, r.warnings, r.seconds);
    });
    platform::CReplacingFile file(ReportPath());
    WriteReportHead(file, totals);
    // Second pass: one test case per actual test, written as it is read.
    const std::string className = ReportClassName(m_SuiteName);
    std::string out;
    std::map<std::uint64_t, std::pair<std::string, std::string>> entries;
    ForEachLatestRecord(RunLogPath(), m_RunLogStart, [&](const CTestLogRecord& r) {
        if (!r.actual) {
            if (IsFailureOrAbort(r.status, r.aborts, r.failures))
                entries[r.id] = {r.name, r.firstError};
            return;
        }
        out.clear();
        AppendTestCase(out, FieldsOf(r), className);
        file.Write(out);
    });
    file.Write(RunEntriesXml(entries));
    file.Write("  </testsuite>\n</testsuites>\n");
    file.Commit();
    return true;
}

bool CTestSuiteLog::CreateSummaryFile() {
    FlushCurrent();
    std::string out;
    out += "Suite: " + SummaryText(m_SuiteName) + "\n";
    out += "Report name: " + SummaryText(m_SuiteName + CAppState::GetReportNamePart()) + "\n";
    out += "Revision: " + SummaryText(m_Revision) + "\n";
    out += "Revision date: " + SummaryText(m_RevisionDate) + "\n";
    out += "Tests run: " + std::to_string(m_TestCount) + "\n";
    out += "Passed: " + std::to_string(m_Passed) + "\n";
    out += "Passed with warnings: " + std::to_string(m_Warnings) + "\n";
    out += "Failed: " + std::to_string(m_Failed) + "\n";
    out += "Aborted: " + std::to_string(m_Aborted) + "\n";
    out += "Without result: " + std::to_string(m_NoResult) + "\n";
    out += std::string("Aborted by user: ") + (m_AbortedByUser.load() ? "yes" : "no") + "\n";
    // What went wrong outside the tests, which the counts above do not show.
    if (!m_RunEntries.empty()) {
        out += "Run errors: " + std::to_string(m_RunEntries.size()) + "\n";
        for (const auto& [id, entry] : m_RunEntries)
            out += "  " + SummaryText(entry.first) + ": " + SummaryText(entry.second) + "\n";
    }
    out += std::string("Result: ") + (SuitePassed() ? "Passed" : "Failed") + "\n";
    platform::WriteFileReplacing(SummaryPath(), out);
    return true;
}

void CTestSuiteLog::AttemptDeleteTempFiles() {
    try {
        const int self = platform::CurrentProcessId();
        for (const char* finalName : {kReportName, kSummaryName}) {
            const std::string prefix = platform::CReplacingFile::TempPrefix(finalName);
            for (const std::string& name : platform::ListFolder(m_Folder)) {
                if (name.rfind(prefix, 0) != 0)
                    continue;
                // "<pid>-<serial>": a temporary of a live process may be in the middle of being written.
                const int pid = std::atoi(name.c_str() + prefix.size());
                if (pid != self && platform::ProcessIsRunning(pid))
                    continue;
                try {
                    platform::RemoveFile(m_Folder + "/" + name);
                } catch (const std::ios_base::failure&) {
                }
            }
        }
    } catch (const std::ios_base::failure&) {
    }
}

void SanitizeFileName(std::string& name, std::size_t maxBytes) {
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c))
            c = '_';
    }
    if (name.empty() || name == ".")
        name = "_";
    else if (name == "..")
        name = "__";
    // Longest name a file system takes, cut before a UTF-8 continuation byte never inside a character.
    const std::size_t maxName = std::min<std::size_t>(maxBytes, 255);
    if (name.size() > maxName) {
        std::size_t cut = maxName;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
}
