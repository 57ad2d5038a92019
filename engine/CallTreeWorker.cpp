// Where a run's calls run: the test library loaded in a supervised worker (or in this process), a lost
// worker replaced and re-initialised before the next call, and the main sequence stopped when that
// cannot be done.
#include "engine/CallTree.h"

#include "calls/CallWorker.h"
#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "nodes/CallableNode.h"
#include "platform/CrashLine.h"
#include "platform/DynamicLibrary.h"
#include "platform/ProcessGroup.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "platform/Utf.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <cstdio>

namespace {

// How long what a library left running has to end after SIGTERM, before SIGKILL.
constexpr std::chrono::seconds kLeftoverGrace{2};

bool PassesOrWarns(TEST_STATUS status) {
    return TestStatusPasses(status) || (status & TS_WARNING) != 0;
}

std::string Hex(TEST_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

} // namespace

void CCallTree::SetIsolation(CCallIsolation isolation) { m_Isolation = std::move(isolation); }

bool CCallTree::HoldsTestLibrary() const { return m_pTestLibrary != nullptr || m_pWorker != nullptr; }

bool CCallTree::LoadTestLibrary(std::uint32_t& code, CString& diagnostic) {
    ReleaseTestLibrary();
    m_InitPassed = false;
    m_WalkStopped = false;
    m_LibraryPath = platform::ResolveLibraryPath(Utf16ToUtf8(m_DLLName),
                                                 Utf16ToUtf8(CAppState::m_sTheApp->m_BasePath));
    if (m_Isolation.inWorker || m_Isolation.probeLoad) {
        CCallWorker::Options options;
        options.stepTimeout = m_Isolation.stepTimeout;
        options.endRequested = m_Isolation.endRequested;
        options.keepChildren = m_Isolation.keepChildren;
        auto worker = std::make_unique<CCallWorker>(options);
        CCallWorker::LoadFailure failure;
        if (m_DLLName.empty() || !worker->Start(m_LibraryPath, failure, m_Isolation.loadCancelled)) {
            code = m_DLLName.empty() ? 0 : failure.code;
            diagnostic = Utf8ToUtf16(failure.text);
            return false;
        }
        if (m_Isolation.inWorker) {
            m_pWorker = std::move(worker);
            return true;
        }
        // The trial load has shown that loading cannot end this process; the calls run here.
    }
    // A child the host started itself (a browser) is not the library's.
    m_ChildrenBefore = platform::OwnChildren();
    m_pTestLibrary = new CDLLWrapper(m_DLLName.c_str(), false);
    if (m_pTestLibrary->IsValid())
        return true;
    code = m_pTestLibrary->GetErrorCode();
    diagnostic = m_pTestLibrary->GetDiagnostic();
    delete m_pTestLibrary;
    m_pTestLibrary = nullptr;
    return false;
}

std::string CCallTree::LoadedLibraryPath() const {
    if (m_pWorker)
        return m_pWorker->LoadedPath();
    return m_pTestLibrary != nullptr ? Utf16ToUtf8(m_pTestLibrary->GetLoadedPath()) : std::string();
}

void CCallTree::ReleaseTestLibrary() {
    if (m_pWorker) {
        m_pWorker->Stop();
        for (platform::LeftBehind& left : m_pWorker->TakeLeftBehind())
            m_LeftBehind.push_back(std::move(left));
        m_pWorker.reset();
    }
    if (m_pTestLibrary != nullptr) {
        // Only what the library started, one by one: this process's group belongs to the shell.
        platform::LeftBehind left =
            platform::EndChildren(m_ChildrenBefore, m_Isolation.keepChildren, kLeftoverGrace);
        if (!left.processes.empty())
            m_LeftBehind.push_back(std::move(left));
        delete m_pTestLibrary;
        m_pTestLibrary = nullptr;
    }
}

void CCallTree::ReportLeftBehind(CRunReporter& reporter) {
    for (const platform::LeftBehind& left : std::exchange(m_LeftBehind, {})) {
        std::string text = "Processes the test library left running were " + std::string(left.kept ? "kept" : "ended") +
                           ": " + platform::DescribeProcesses(left.processes);
        if (!left.killed.empty()) {
            std::string killed;
            for (const int pid : left.killed)
                killed += (killed.empty() ? "" : ", ") + std::to_string(pid);
            text += " (SIGTERM did not end " + killed + ": SIGKILL after 2 s)";
        }
        reporter.WorkerMessage(text);
    }
}

TEST_STATUS CCallTree::InvokeFunction(CFunctionNodeInfo& node, const CString& name) {
    HMODULE module = m_pTestLibrary != nullptr ? m_pTestLibrary->GetModule() : nullptr;
    if (!m_pWorker && m_Isolation.crashLine) {
        // The line is made now: a signal handler can only write what is ready. Made in a buffer that
        // stays, with a plain name copied as it is: every step in process makes it.
        std::string& subject = m_CrashSubject;
        subject.assign("ztsuite: test function ");
        if (std::all_of(name.begin(), name.end(), [](wchar_t c) { return c > 0 && c < 0x80; }))
            subject.append(name.begin(), name.end());
        else
            subject += Utf16ToUtf8(name);
        platform::SetCrashLineSubject(subject.c_str());
        struct CClear {
            ~CClear() { platform::SetCrashLineSubject(nullptr); }
        } clear;
        return node.Invoke(module, name);
    }
    if (!m_pWorker)
        return node.Invoke(module, name);
    const unsigned lossesBefore = m_pWorker->Losses();
    const TEST_STATUS status = node.Invoke(*m_pWorker, name);
    if (m_pWorker->Losses() != lossesBefore && m_Isolation.stopOnCrash && m_Stage == EStage::eMain &&
        !m_WalkStopped) {
        m_WalkStopped = true;
        CRunReporter::Current().WorkerMessage("The worker process was lost: the rest of the main sequence is skipped.");
    }
    return status;
}

bool CCallTree::PrepareWorker() {
    if (!m_pWorker || m_pWorker->IsRunning())
        return true;
    if (RestartWorker())
        return true;
    if (m_Stage == EStage::eMain && !m_WalkStopped) {
        m_WalkStopped = true;
        CRunReporter::Current().WorkerMessage("Re-initialisation failed: the rest of the main sequence is skipped.");
    }
    return false;
}

bool CCallTree::RestartWorker() {
    CCallWorker::LoadFailure loadFailure;
    const bool started = m_pWorker->Start(m_LibraryPath, loadFailure);
    // The lost worker's group was ended as the new worker started.
    for (platform::LeftBehind& left : m_pWorker->TakeLeftBehind())
        m_LeftBehind.push_back(std::move(left));
    ReportLeftBehind(CRunReporter::Current());
    if (!started) {
        CRunReporter::Current().WorkerMessage("The test library did not load in a new worker process: " +
                                              loadFailure.text);
        return false;
    }
    // The init group made the state the later functions rely on; a worker that never passed it has
    // nothing to restore.
    if (!m_InitPassed || m_Stage == EStage::eInit)
        return true;

    CRunReporter& reporter = CRunReporter::Current();
    reporter.ReinitialisationStarted();
    std::string failure;
    for (CNodeInfo* node : m_InitNodes) {
        auto* function = dynamic_cast<CFunctionNodeInfo*>(node);
        if (function == nullptr)
            continue; // set and popup nodes ran once; their variables keep what they set
        const CString name = function->GetAttribute(L"name");
        const TEST_STATUS status = function->Invoke(*m_pWorker, name);
        if (!PassesOrWarns(status)) {
            failure = "Re-initialisation failed: init function " + Utf16ToUtf8(name) + " returned " + Hex(status) + ".";
            break;
        }
    }
    reporter.ReinitialisationEnded(failure);
    return failure.empty();
}
