// The suite log: test logs go to the append-only run log (RunLog.h) one record each as they close, so
// memory stays flat in the number of tests and a killed process leaves every finished test on disk. The
// reports are built from the same records as they arrive, by the report writer the reports install
// (RunLogReports.h), and written at the end; the run log alone can rebuild them, after a kill too.
#include "services/TestSuiteLog.h"

#include "services/EarlierResults.h"

#include "platform/File.h"
#include "services/AppState.h"
#include "services/RunLogReports.h"
#include "services/SecondsText.h"
#include "services/TestLog.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ios>
#include <memory>
#include <random>
#include <string_view>

namespace {

constexpr const char* kRunLogName = "run.log";
constexpr const char* kReportName = "report.xml";
constexpr const char* kSummaryName = "summary.txt";
constexpr const char* kHtmlName = "report.html";
constexpr const char* kOutputName = "output.txt";

// The suite's totals, one per outcome of a step that ran.
enum EResultKind { ePass, eWarning, eFailure, eAbort, eNoResult };

EResultKind Classify(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures,
                     std::uint32_t warnings) {
    switch (StepOutcome(status, aborts, failures, warnings)) {
    case EStepOutcome::ePassed:
        return ePass;
    case EStepOutcome::eWarning:
        return eWarning;
    case EStepOutcome::eFailed:
        return eFailure;
    case EStepOutcome::eAborted:
        return eAbort;
    default:
        return eNoResult;
    }
}

bool IsFailureOrAbort(TEST_STATUS status, std::uint32_t aborts, std::uint32_t failures) {
    return (status & (TS_ABORTED | TS_FAILED)) || aborts || failures;
}

std::int64_t UnixMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// 128 bits from the system's random source as 32 hexadecimal digits: unique across the runs of every
// machine whose reports are ever merged, without asking anyone.
std::string MakeRunId() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device source;
    std::string id;
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = source();
        for (int i = 0; i < 8; ++i, bits >>= 4)
            id += kDigits[bits & 0xF];
    }
    return id;
}

} // namespace

CTestSuiteLog::CTestSuiteLog(const std::string& folder)
    : m_Folder(folder), m_StartUnixMicros(UnixMicros()), m_StartSteadySeconds(SteadySeconds()) {
    platform::CreateFolders(folder);
    m_RunLog = std::make_unique<platform::CMappedAppendFile>(RunLogPath(), RunLogDataEnd(RunLogPath()));
    m_RunId = MakeRunId();
    std::string marker;
    AppendRunMarker(marker, platform::CurrentProcessId(), m_StartUnixMicros, m_RunId);
    m_RunMarkerAt = m_RunLog->Position();
    m_RunLog->Append(marker);
    m_RunLogStart = m_RunLog->Position();
    // The reports are built as the run log is written; should that fail, they are read back from it.
    try {
        m_Report = RunReportWriter().start(folder);
        m_Report->OnRun(m_RunMarkerAt, m_StartUnixMicros, m_RunId);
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
    std::string record;
    AppendLibraryRecord(record, path);
    m_RunLog->Append(record);
    if (m_Report)
        m_Report->OnProperty("library", path);
}

void CTestSuiteLog::SetProperty(const std::string& name, const std::string& value) {
    std::string record;
    AppendPropertyRecord(record, name, value);
    m_RunLog->Append(record);
    if (IsEarlierResultsProperty(name))
        m_AnyEarlier = true;
    if (m_Report)
        m_Report->OnProperty(name, value);
}

void CTestSuiteLog::RecordStepStart() {
    if (!m_Current)
        return;
    const CTestLog& log = *m_Current;
    CTestLogRecord& r = m_Started;
    r.id = log.Id();
    r.actual = log.IsActualTest();
    r.startUnixMicros = log.m_StartUnixMicros;
    r.outputFrom = log.m_OutputFrom;
    r.name = log.Name();
    r.function = log.Function();
    r.path = log.Path();
    r.pass = log.Pass();
    m_StartedText.clear();
    AppendStepStartRecord(m_StartedText, r);
    try {
        m_RunLog->Append(m_StartedText);
    } catch (const std::ios_base::failure&) {
    }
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
    r.outcome = EStepOutcome::eSkipped;
    r.runId = m_RunId;
    ++m_Skipped;
    std::string text;
    AppendRunLogRecord(text, r);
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

void CTestSuiteLog::CountUnrecorded(bool actual) {
    m_WriteFailed = true;
    m_AnyFailureOrAbort = true;
    if (actual) {
        ++m_Aborted;
        ++m_TestCount;
    }
}

std::unique_ptr<CTestLog> CTestSuiteLog::SetAside() {
    return std::move(m_Current);
}

void CTestSuiteLog::Resume(std::unique_ptr<CTestLog> log) {
    if (m_Current)
        m_Current->Close();
    m_Current = std::move(log);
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
                         m_AnyWarning || currentWarns, m_TestCount, m_AnyEarlier);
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

void CTestSuiteLog::MakeRecord(const CTestLog& log, CStepRecord& r) const {
    r.id = log.Id();
    r.actual = log.IsActualTest();
    r.status = log.TestStatus();
    r.aborts = log.AbortCount();
    r.failures = log.FailureCount();
    r.warnings = log.WarningCount();
    r.seconds = log.Seconds();
    r.startUnixMicros = log.m_StartUnixMicros;
    r.outputFrom = log.m_OutputFrom;
    r.outputTo = m_OutputSize;
    r.name = log.Name();
    r.firstError = log.FirstError();
    r.messages = log.Messages();
    r.path = log.Path();
    r.pass = log.Pass();
    r.skipReason.clear();
    r.runId = m_RunId;
    r.function = log.Function();
    r.messageStatuses = log.MessageStatuses();
    // Decided here by the one rule; a function never called says so whatever its log holds.
    r.outcome = log.NotCalled() ? EStepOutcome::eNotCalled
                                : StepOutcome(log.TestStatus(), log.AbortCount(), log.FailureCount(),
                                              log.WarningCount());
    // A validation run's skipped call that wrote nothing worse than a pass.
    if (log.NotCalledInValidation() && r.outcome == EStepOutcome::ePassed)
        r.outcome = EStepOutcome::eNotCalledInValidation;
    static_cast<CStepDetails&>(r) = log.Details();
}

void CTestSuiteLog::Stream(CTestLog& log, double now) {
    // Made into the record and the text kept from the step before, which keep their capacity.
    CTestLogRecord& r = m_Record;
    MakeRecord(log, r);
    r.seconds = Seconds6Value(r.seconds < 0 ? 0.0 : r.seconds);
    m_RecordText.clear();
    // A node's argument shapes go before the first record of this run that names them, in the same
    // write: a reader never meets a record whose shapes it has not read.
    const CArgumentShapes* shapes = r.arguments.shapes.get();
    const bool newShapes = shapes != nullptr && (shapes->id >= m_ShapesWritten.size() || !m_ShapesWritten[shapes->id]);
    if (newShapes)
        AppendArgumentShapesRecord(m_RecordText, *shapes);
    AppendRunLogRecord(m_RecordText, r);
    try {
        m_RunLog->Append(m_RecordText);
        if (newShapes) {
            if (shapes->id >= m_ShapesWritten.size())
                m_ShapesWritten.resize(shapes->id + 1);
            m_ShapesWritten[shapes->id] = true;
        }
    } catch (const std::ios_base::failure&) {
        // The test stays current and unwritten; until its record is in, it counts as aborted.
        m_WriteFailed = true;
        m_AnyFailureOrAbort = true;
        if (log.m_Counted != eAbort) {
            if (log.m_Counted >= 0) {
                --*Total(log.m_Counted);
                --m_TestCount;
            }
            log.m_Counted = -1;
            if (log.IsActualTest()) {
                log.m_Counted = eAbort;
                ++m_Aborted;
                ++m_TestCount;
            }
        }
        throw;
    }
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
    if (IsFailureOrAbort(log.TestStatus(), log.AbortCount(), log.FailureCount())) {
        m_AnyFailureOrAbort = true;
        if (log.IsEngineEntry())
            m_RunErrors[log.Id()] = {log.Name(), log.FirstError()};
        else if (!log.IsActualTest())
            m_FailedActions.insert(log.Id());
    } else {
        m_FailedActions.erase(log.Id()); // a later record of the log superseded the failed one
    }
    if (log.IsActualTest() && r.outcome == EStepOutcome::eNotCalledInValidation)
        m_NotCalledInValidation.insert(log.Id());
    else
        m_NotCalledInValidation.erase(log.Id());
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
    CRunLogEnd end;
    end.runStage = m_RunStage;
    end.abortedByUser = m_AbortedByUser;
    end.cancelRequested = m_CancelRequested;
    end.endUnixMicros = UnixMicros();
    end.reportNamePart = CAppState::GetReportNamePart();
    // Flushed by now (WriteReports): the size of the file the page reads the steps' output from.
    end.transcriptSize = m_OutputSize;
    std::string record;
    AppendEndRecord(record, end);
    m_RunLog->Append(record);
    m_EndWritten = true;
    if (m_Report)
        m_Report->OnEnd(end);
}

void CTestSuiteLog::WriteReports(bool summary, bool readBack) {
    FlushCurrent();
    FlushOutput();
    WriteEnd();
    CRunReportPaths paths;
    if (summary) {
        paths.summary = SummaryPath();
        paths.measurements = m_Folder + "/measurements.csv";
    } else {
        paths.xml = ReportPath();
        paths.moreXml = m_ExtraReports;
        paths.html = HtmlReportPath();
        paths.output = OutputPath();
    }
    if (!readBack && m_Report && m_Report->Usable())
        m_Report->Write(paths);
    else
        RunReportWriter().fromRunLog(RunLogPath(), m_RunMarkerAt, paths);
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
