// The suite log: test logs go to the append-only run log one record each as they close, so memory stays
// flat in the number of tests and a killed process leaves every finished test on disk. The reports are
// built from the same records as they arrive (RunReport.cpp), into scratch files, and written at the
// end; the run log alone can rebuild them, after a kill too.
//
// Run log records (text headers, binary-safe bodies given by their lengths):
//   "ZTRUN1 pid=<pid> start=<unix microseconds>\n"               a suite log opened the file
//   "ZTLOG2 id=<id> actual=<0|1> status=0x<8 hex> aborts=<n> failures=<n> warnings=<n> seconds=<s>"
//   " start=<unix microseconds> out=<from>-<to> name=<bytes> error=<bytes> messages=<bytes>"
//   " path=<bytes> pass=<bytes> skip=<bytes>\n"
//   "<name><first error><messages><path><pass><skip reason>\n"  a test log as it closed, or a skip
//   "ZTLIB1 bytes=<n>\n<path>\n"                                  the file the test library came from
//   "ZTPROP1 name=<bytes> value=<bytes>\n<name><value>\n"        a fact about the run
//   "ZTEND1 stage=<n> aborted=<0|1> cancel=<0|1> end=<unix microseconds> part=<bytes>\n<part>\n"
//                                                                 the run ended; reports follow
// A later record with the id of the one before it (skips between them aside) supersedes it: the log was
// reopened and closed again. Ids count from 1 in each run. A zero byte where a record would begin ends
// the data: the run log is written through a mapping that grows ahead of the records, zero-filled, and
// a record's first byte is stored last.
#include "services/TestSuiteLog.h"

#include "platform/Utf.h"

#include "platform/File.h"
#include "services/AppState.h"
#include "services/RunReport.h"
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
constexpr const char* kHtmlName = "report.html";
constexpr const char* kOutputName = "output.txt";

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
    char m_Text[320]; // the keys, up to ten numbers of twenty digits, the status
    char* m_End = m_Text;
};

// Appends "<key><number>" to a record header; to_chars, since one header is written per test.
template <typename T>
void PutField(std::string& out, std::string_view key, T value) {
    char digits[24];
    out += key;
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Appends the record to out, one formatting pass: a record is written per step.
void AppendRecordText(std::string& record, const CTestLogRecord& r) {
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
    rest.Put("\n");
    record += rest.Text();
    for (const std::string* body : {&r.name, &r.firstError, &r.messages, &r.path, &r.pass, &r.skipReason})
        record += *body;
    record += '\n';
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
    std::size_t name = 0, error = 0, messages = 0, path = 0, pass = 0, skip = 0;
};

bool ParseTestLogHeader(const std::string& line, CTestLogRecord& record, CBodySizes& sizes) {
    std::string_view rest = line;
    unsigned actual = 0;
    const bool read =
        TakeField(rest, "ZTLOG2 id=", record.id) && TakeField(rest, " actual=", actual) &&
        TakeField(rest, " status=0x", record.status, 16) && TakeField(rest, " aborts=", record.aborts) &&
        TakeField(rest, " failures=", record.failures) && TakeField(rest, " warnings=", record.warnings) &&
        TakeField(rest, " seconds=", record.seconds) && TakeField(rest, " start=", record.startUnixMicros) &&
        TakeField(rest, " out=", record.outputFrom) && TakeField(rest, "-", record.outputTo) &&
        TakeField(rest, " name=", sizes.name) && TakeField(rest, " error=", sizes.error) &&
        TakeField(rest, " messages=", sizes.messages) && TakeField(rest, " path=", sizes.path) &&
        TakeField(rest, " pass=", sizes.pass) && TakeField(rest, " skip=", sizes.skip);
    if (!read || !rest.empty() || actual > 1)
        return false;
    record.actual = actual == 1;
    return true;
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class ERunLogEnd { eClean, eZeroTail, eDamaged };

// The run log's content from offset on, handed to visitor; how the data ended, and in *dataEnd the offset
// just past the last whole record or marker.
ERunLogEnd ScanRunLog(const std::string& path, std::uint64_t offset, CRunLogVisitor& visitor, std::uint64_t* dataEnd) {
    CRunLogReader reader(path, offset);
    std::string line, end, name, value;
    CTestLogRecord record;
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
            visitor.OnRun(at, start);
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
        if (line.rfind("ZTEND1 ", 0) == 0) {
            CRunLogEnd runEnd;
            unsigned aborted = 0, cancel = 0;
            std::size_t partSize = 0;
            if (!TakeField(rest, "ZTEND1 stage=", runEnd.runStage) || !TakeField(rest, " aborted=", aborted) ||
                !TakeField(rest, " cancel=", cancel) || !TakeField(rest, " end=", runEnd.endUnixMicros) ||
                !TakeField(rest, " part=", partSize) || !rest.empty() ||
                !reader.ReadExact(partSize, runEnd.reportNamePart) || !reader.ReadExact(1, end) || end != "\n")
                return ERunLogEnd::eDamaged;
            runEnd.abortedByUser = aborted != 0;
            runEnd.cancelRequested = cancel != 0;
            visitor.OnEnd(runEnd);
            continue;
        }
        CBodySizes sizes;
        if (!ParseTestLogHeader(line, record, sizes))
            return ERunLogEnd::eDamaged;
        if (!reader.ReadExact(sizes.name, record.name) || !reader.ReadExact(sizes.error, record.firstError) ||
            !reader.ReadExact(sizes.messages, record.messages) || !reader.ReadExact(sizes.path, record.path) ||
            !reader.ReadExact(sizes.pass, record.pass) || !reader.ReadExact(sizes.skip, record.skipReason) ||
            !reader.ReadExact(1, end) || end != "\n")
            return ERunLogEnd::eDamaged;
        visitor.OnRecord(record);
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
    struct CNothing : CRunLogVisitor {
        void OnRecord(const CTestLogRecord&) override {}
    } nothing;
    std::uint64_t end = 0;
    if (ScanRunLog(path, 0, nothing, &end) == ERunLogEnd::eZeroTail)
        return end;
    return size;
}

} // namespace

CTestSuiteLog::CTestSuiteLog(const std::string& folder)
    : m_Folder(folder), m_StartUnixMicros(UnixMicros()), m_StartSteadySeconds(SteadySeconds()) {
    platform::CreateFolders(folder);
    m_RunLog = std::make_unique<platform::CMappedAppendFile>(RunLogPath(), RunLogDataEnd(RunLogPath()));
    char marker[96];
    std::snprintf(marker, sizeof marker, "ZTRUN1 pid=%d start=%" PRId64 "\n", platform::CurrentProcessId(),
                  m_StartUnixMicros);
    m_RunMarkerAt = m_RunLog->Position();
    m_RunLog->Append(marker);
    m_RunLogStart = m_RunLog->Position();
    // The reports are built as the run log is written; should that fail, they are read back from it.
    try {
        m_Report = std::make_unique<CRunReportBuilder>(folder);
        m_Report->OnRun(m_RunMarkerAt, m_StartUnixMicros);
    } catch (const std::ios_base::failure&) {
        m_Report.reset();
    }
    SetProperty("hostname", platform::HostName());
}

CTestSuiteLog::~CTestSuiteLog() {
    // Whatever the current log holds that is not on disk yet; a destructor has nobody to report to.
    try {
        FlushCurrent();
    } catch (...) {
    }
    FlushOutput();
}

void CTestSuiteLog::SetSuiteName(const char* name) {
    m_SuiteName = name ? name : "";
    SetProperty("suiteFile", m_SuiteName);
}
void CTestSuiteLog::SetSuiteRevision(const char* revision) {
    m_Revision = revision ? revision : "";
    SetProperty("revision", m_Revision);
}
void CTestSuiteLog::SetSuiteRevisionDate(const char* date) {
    m_RevisionDate = date ? date : "";
    SetProperty("revisionDate", m_RevisionDate);
}

void CTestSuiteLog::SetLibraryPath(const std::string& path) {
    m_LibraryPath = path;
    m_RunLog->Append("ZTLIB1 bytes=" + std::to_string(path.size()) + "\n" + path + "\n");
    if (m_Report)
        m_Report->OnProperty("library", path);
}

void CTestSuiteLog::SetProperty(const std::string& name, const std::string& value) {
    std::string record;
    PutField(record, "ZTPROP1 name=", name.size());
    PutField(record, " value=", value.size());
    record += '\n';
    record += name;
    record += value;
    record += '\n';
    m_RunLog->Append(record);
    if (m_Report)
        m_Report->OnProperty(name, value);
}

void CTestSuiteLog::RecordSkipped(const std::string& name, const std::string& path, const std::string& pass,
                                  const std::string& reason) {
    CTestLogRecord r;
    r.id = m_NextId++;
    r.startUnixMicros = UnixMicros();
    r.outputFrom = r.outputTo = m_OutputSize;
    r.name = name;
    r.path = path;
    r.pass = pass;
    r.skipReason = reason.empty() ? std::string("skipped") : reason;
    std::string text;
    AppendRecordText(text, r);
    m_RunLog->Append(text);
    if (m_Report)
        m_Report->OnRecord(r);
}

void CTestSuiteLog::SetCancelRequested() {
    m_CancelRequested = true;
}

CTestLog* CTestSuiteLog::AddTestLog(const char* name) {
    // Closed first: if its record cannot be written it stays current, so nothing is dropped unseen.
    if (m_Current) {
        m_Current->Close();
        m_Current->Restart(name ? name : "");
    } else {
        m_Current = std::make_unique<CTestLog>(*this, name ? name : "");
    }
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

EOutcome CTestSuiteLog::Outcome() {
    const bool currentWarns = m_Current && (m_Current->WarningCount() != 0 || (m_Current->TestStatus() & TS_WARNING));
    return DecideOutcome(m_RunStage != 1, m_AbortedByUser || m_CancelRequested, SuitePassed(),
                         m_AnyWarning || currentWarns, m_TestCount);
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
std::string CTestSuiteLog::HtmlReportPath() const {
    return m_Folder + "/" + kHtmlName;
}
std::string CTestSuiteLog::OutputPath() const {
    return m_Folder + "/" + kOutputName;
}

void CTestSuiteLog::AppendOutput(std::string_view text) {
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(m_OutputLock);
    if (m_OutputFailed)
        return;
    m_OutputBuffer += text;
    m_OutputSize += text.size();
    if (m_OutputBuffer.size() >= 65536)
        FlushOutputLocked();
}

void CTestSuiteLog::FlushOutput() {
    std::lock_guard<std::mutex> lock(m_OutputLock);
    FlushOutputLocked();
}

void CTestSuiteLog::FlushOutputDue(double now) {
    // Each test's record already costs a write; a busy run gets one more every 50 ms, not per test. The
    // time is asked before the lock: a flush another thread makes meanwhile only makes this one early.
    if (now - m_OutputFlushedAt.load(std::memory_order_relaxed) < 0.05)
        return;
    std::lock_guard<std::mutex> lock(m_OutputLock);
    FlushOutputLocked();
}

void CTestSuiteLog::FlushOutputLocked() {
    m_OutputFlushedAt.store(SteadySeconds(), std::memory_order_relaxed);
    if (m_OutputBuffer.empty() || m_OutputFailed)
        return;
    try {
        if (!m_Output)
            m_Output = std::make_unique<platform::CAppendFile>(OutputPath());
        m_Output->Append(m_OutputBuffer);
    } catch (const std::ios_base::failure&) {
        m_OutputFailed = true; // the pane and the run go on; only the transcript stops
    }
    m_OutputBuffer.clear();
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

void CTestSuiteLog::Stream(CTestLog& log, double now) {
    // Assigned into the record and the text kept from the step before, which keep their capacity.
    CTestLogRecord& r = m_Record;
    r.id = log.Id();
    r.actual = log.IsActualTest();
    r.status = log.TestStatus();
    r.aborts = log.AbortCount();
    r.failures = log.FailureCount();
    r.warnings = log.WarningCount();
    const double seconds = log.Seconds();
    r.seconds = Seconds6Value(seconds < 0 ? 0.0 : seconds);
    r.startUnixMicros = log.m_StartUnixMicros;
    r.outputFrom = log.m_OutputFrom;
    r.outputTo = m_OutputSize;
    r.name = log.Name();
    r.firstError = log.FirstError();
    r.messages = log.Messages();
    r.path = log.Path();
    r.pass = log.Pass();
    r.skipReason.clear();
    m_RecordText.clear();
    AppendRecordText(m_RecordText, r);
    m_RunLog->Append(m_RecordText);
    if (m_Report)
        m_Report->OnRecord(r);
    log.m_Dirty = false;
    FlushOutputDue(now);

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
    if (IsFailureOrAbort(log.TestStatus(), log.AbortCount(), log.FailureCount()))
        m_AnyFailureOrAbort = true;
    if (log.WarningCount() != 0 || (log.TestStatus() & TS_WARNING))
        m_AnyWarning = true;
}

void CTestSuiteLog::FlushCurrent() {
    if (m_Current && m_Current->m_Dirty)
        Stream(*m_Current, SteadySeconds());
}

bool CTestSuiteLog::ReadRunLog(const std::string& path, std::uint64_t offset,
                               const std::function<void(const CTestLogRecord&)>& visit) {
    struct CRecordsOnly : CRunLogVisitor {
        const std::function<void(const CTestLogRecord&)>& visit;
        explicit CRecordsOnly(const std::function<void(const CTestLogRecord&)>& v) : visit(v) {}
        void OnRecord(const CTestLogRecord& record) override { visit(record); }
    } visitor(visit);
    return ReadRunLog(path, offset, visitor);
}

bool CTestSuiteLog::ReadRunLog(const std::string& path, std::uint64_t offset, CRunLogVisitor& visitor) {
    std::uint64_t end = 0;
    return ScanRunLog(path, offset, visitor, &end) != ERunLogEnd::eDamaged;
}

void CTestSuiteLog::WriteEnd() {
    if (m_EndWritten)
        return;
    std::string record;
    const std::string part = CAppState::GetReportNamePart();
    PutField(record, "ZTEND1 stage=", m_RunStage);
    PutField(record, " aborted=", m_AbortedByUser.load() ? 1 : 0);
    PutField(record, " cancel=", m_CancelRequested.load() ? 1 : 0);
    const std::int64_t endMicros = UnixMicros();
    PutField(record, " end=", endMicros);
    PutField(record, " part=", part.size());
    record += '\n';
    record += part;
    record += '\n';
    m_RunLog->Append(record);
    m_EndWritten = true;
    if (m_Report) {
        CRunLogEnd end;
        end.runStage = m_RunStage;
        end.abortedByUser = m_AbortedByUser;
        end.cancelRequested = m_CancelRequested;
        end.endUnixMicros = endMicros;
        end.reportNamePart = part;
        m_Report->OnEnd(end);
    }
}

void CTestSuiteLog::WriteReports(bool summary, bool readBack) {
    FlushCurrent();
    FlushOutput();
    WriteEnd();
    CRunReportPaths paths;
    if (summary) {
        paths.summary = SummaryPath();
    } else {
        paths.xml = ReportPath();
        paths.moreXml = m_ExtraReports;
        paths.html = HtmlReportPath();
        paths.output = OutputPath();
    }
    if (!readBack && m_Report && m_Report->Usable())
        m_Report->Write(paths);
    else
        WriteRunReports(RunLogPath(), m_RunMarkerAt, paths);
}

bool CTestSuiteLog::CreateReportFile() {
    WriteReports(false, false);
    return true;
}

bool CTestSuiteLog::CreateReportFileFromRunLog() {
    WriteReports(false, true);
    return true;
}

bool CTestSuiteLog::CreateSummaryFile() {
    WriteReports(true, false);
    return true;
}

void CTestSuiteLog::AttemptDeleteTempFiles() {
    try {
        const int self = platform::CurrentProcessId();
        for (const char* finalName : {kReportName, kSummaryName, kHtmlName}) {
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
