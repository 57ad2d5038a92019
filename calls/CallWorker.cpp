// The engine's side of the worker: start and load, the call with the library's call-backs served
// while it runs, and the supervision that turns a lost worker into CCallSiteLost.
#include "calls/CallWorker.h"

#include "calls/CallDispatch.h"
#include "calls/TypedArgument.h"
#include "calls/WorkerChannel.h"
#include "calls/WorkerMessages.h"
#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "platform/ModulePath.h"
#include "platform/ProcessGroup.h"
#include "platform/SharedMemory.h"
#include "services/AppState.h"
#include "services/OutputBuffer.h"
#include "services/RunReporter.h"
#include "services/UIUpdate.h"
#include "values/RemoteVariables.h"
#include "values/ValueSlots.h"
#include "ztsuite/VariableList.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/TestLibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

using calls_detail::CWorkerChannel;
using calls_detail::CWideText;
using calls_detail::EMessage;
using calls_detail::EThrown;
using calls_detail::Received;
using calls_detail::Send;

namespace {

// The descriptor numbers the worker finds its two blocks under.
constexpr int kSlotsDescriptor = 3;
constexpr int kChannelDescriptor = 4;
constexpr std::uint32_t kLoadCrashed = ELIBBAD;
// How long what a library left running has to end after SIGTERM, before SIGKILL.
constexpr std::chrono::seconds kLeftoverGrace{2};

// The %g drops trailing zeros and keeps six significant digits: 1500 ms gives "1.5", 2000 ms gives
// "2" and 1234567 ms gives "1234.57".
std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

constexpr std::uint32_t kVersionRefused = EPROTO;

// The answer that hands a variable to the worker, which mirrors it over the same slot.
calls_detail::CDescribed Described(const std::wstring& name, const CVariable& variable) {
    if (!CValueSlots::Contains(variable.ValueSlot()))
        throw CTestSuiteException("The variable's value slot is not in shared memory.");
    calls_detail::CDescribed described;
    described.found = true;
    described.variable.type = variable.GetType();
    described.variable.isDefine = variable.IsDefine();
    described.variable.value = CValueSlots::OffsetOf(variable.ValueSlot());
    described.variable.name = name;
    described.variable.configName = variable.GetConfigName();
    described.variable.displayText = variable.GetDisplayText();
    return described;
}

// The variable a worker's library built, to add to the store: the same in every field.
CVariable Built(const calls_detail::CVariableFields& fields) {
    CVariable variable;
    variable.SetType(fields.type);
    CVariableMirror::SetDefine(variable, fields.isDefine);
    variable.SetRawValue(fields.value);
    variable.SetConfigName(fields.configName.Wide());
    CVariableMirror::SetDisplayText(variable, fields.displayText.Wide());
    return variable;
}

// The address a PVOID of a "RT_DISPLAY_TEXT" variable carries: the pane's queue, which the worker
// replaces with a queue of its own that it passes on. The store is searched at most once per call, and
// only for an argument that is not the pane's queue itself.
class CDisplayBuffers {
public:
    bool Is(std::uint64_t value) {
        if (value == 0)
            return false;
        // The usual case is settled here without touching the variable store.
        if (value == reinterpret_cast<std::uintptr_t>(CUIUpdate::GetBuffer()))
            return true;
        if (!m_Looked) {
            // Static, so the key is built once and not for each call that has to search.
            static const std::wstring kConfig = L"RT_DISPLAY_TEXT";
            const CVariable* display = CVariableList::GetConfig(kConfig);
            // Without such a variable this stays 0, which matches no argument. Since 0 is also a
            // valid outcome of the search, m_Looked has to record separately that it was made.
            m_Configured = display != nullptr ? display->GetRawValue() : 0;
            m_Looked = true;
        }
        return m_Configured != 0 && m_Configured == value;
    }

private:
    bool m_Looked = false;
    std::uint64_t m_Configured = 0;
};

} // namespace

// A variable as the engine last described it to the worker, whose library holds a mirror of it.
struct CMirrored {
    std::uint64_t offset = 0;
    EDataType type = ePVoid;
    std::wstring configName;
    std::wstring displayText;

    void Take(const CVariable& variable) {
        offset = CValueSlots::OffsetOf(variable.ValueSlot());
        type = variable.GetType();
        configName = variable.GetConfigName();
        displayText = variable.GetDisplayText();
    }
    // The variable's value is left out on purpose of the comparison: it lives in the shared slot,
    // which both processes see, so a new value alone never makes a mirror stale.
    bool Shows(const CVariable& variable) const {
        return offset == CValueSlots::OffsetOf(variable.ValueSlot()) && type == variable.GetType() &&
               configName == variable.GetConfigName() && displayText == variable.GetDisplayText();
    }
};

struct CCallWorker::Process {
    std::string program;
    platform::CSharedMemory block;
    std::unique_ptr<CWorkerChannel> channel;
    platform::CChildProcess child;
    // The application state the worker has, so that a call carries it only when it changed.
    calls_detail::CWorkerState sentState;
    // Needed beside sentState, which starts as zeros: an application state that is all zeros would
    // otherwise look as if the new worker already had it.
    bool stateSent = false;
    // What the worker's library was handed, by name, so that it refreshes its mirrors only when the
    // engine changed one of them.
    std::map<std::wstring, CMirrored> mirrored;

    // A worker started over fresh blocks; null, with `failure` said, when it could not be started.
    static std::unique_ptr<Process> Spawn(LoadFailure& failure);

    // Stops at the first difference, as one stale mirror is enough to set the flag for the whole
    // call. The records are not updated here: they move on when ServeCallBack describes or updates
    // the variable, so the flag can be set again on later calls until then.
    bool MirrorsStale() const {
        for (const auto& [name, shown] : mirrored) {
            // A variable gone from the store stays as it was in the worker, as it would in process.
            if (!CVariableList::VariableExists(name))
                continue;
            if (!shown.Shows(CVariableList::GetVariable(name)))
                return true;
        }
        return false;
    }

    // Serves the call-back just received and sends its answer, or what the engine's side threw; false
    // when `stillWaiting` gave up meanwhile.
    bool ServeCallBack(const std::function<bool()>& stillWaiting);

private:
    // The answer's value for the call-backs that are not descriptions of a variable.
    std::uint64_t Serve();
    std::uint64_t ReferenceOffset(const calls_detail::CReference& asked);
    calls_detail::CDescribed Describe(const std::wstring& name);
    calls_detail::CDescribed FindConfig(const std::wstring& configName);
    void Update(const calls_detail::CVariableFields& fields);
    void ClearStore(bool finish);
};

CCallWorker::CCallWorker(Options options) : m_Options(std::move(options)) {}

CCallWorker::~CCallWorker() {
    Stop();
    RestoreEnginePane();
}

std::string CCallWorker::WorkerProgram() {
    // A variable that is set but empty counts as unset.
    if (const char* program = std::getenv("ZTSUITE_WORKER"); program != nullptr && *program != '\0')
        return program;
    // The address of this very function identifies the module whose folder is wanted. If no folder
    // is found, the program is looked for in the current directory.
    const std::string folder = GetModuleFolder(reinterpret_cast<const void*>(&CCallWorker::WorkerProgram));
    return (folder.empty() ? std::string(".") : folder) + "/ztsuite-worker";
}

bool CCallWorker::IsRunning() {
    if (!m_Process)
        return false;
    // A worker can also die between calls (killed from outside, a thread of the library crashing): it
    // is lost then, before the next call is handed to it. The life mark tells without a system call.
    if (m_Process->channel->WorkerAlive())
        return true;
    platform::ChildEnd end;
    // Unlike Lose, this counts the loss without throwing, so a caller can ask between calls and
    // start a new worker.
    m_Process->child.Kill(end);
    ++m_Losses;
    m_Process.reset();
    // The handles are addresses inside the ended process and mean nothing to the next worker.
    m_Found.clear();
    m_Names.clear();
    return false;
}

std::unique_ptr<CCallWorker::Process> CCallWorker::Process::Spawn(LoadFailure& failure) {
    auto process = std::make_unique<Process>();
    process->program = WorkerProgram();
    try {
        if (CValueSlots::Descriptor() < 0)
            throw std::system_error(ENOSYS, std::generic_category(), "no shared memory for the variables");
        process->block = platform::CSharedMemory::Create(CWorkerChannel::kBlockSize, "ztsuite-channel");
        process->channel = std::make_unique<CWorkerChannel>(process->block.Data(), true);
        process->child = platform::CChildProcess::Start(
            process->program,
            {"--slots", std::to_string(kSlotsDescriptor), std::to_string(CValueSlots::Size()), "--channel",
             std::to_string(kChannelDescriptor), std::to_string(CWorkerChannel::kBlockSize), "--engine",
             std::to_string(platform::CurrentProcessId())},
            {CValueSlots::Descriptor(), process->block.Descriptor()}, {kSlotsDescriptor, kChannelDescriptor},
            true);
    } catch (const std::system_error& error) {
        failure.code = static_cast<std::uint32_t>(error.code().value());
        failure.text = std::string("the worker process could not be started (") + error.what() + ")\n";
        return nullptr;
    }
    return process;
}

bool CCallWorker::Start(const std::string& path, LoadFailure& failure, const std::function<bool()>& cancelled) {
    // Stop also ends what a lost worker's library left running, before the next worker comes.
    Stop();
    m_Found.clear();
    m_Names.clear();
    m_Process = Process::Spawn(failure);
    if (!m_Process)
        return false;
    // Whatever the worker starts stays in its group, so that it can be found when the worker ends.
    m_Group = m_Process->child.Pid();
    m_Terminal = platform::StandardTerminal();
    m_LoadCancelled = cancelled ? &cancelled : nullptr;
    m_LoadStarted = std::chrono::steady_clock::now();
    const bool started = Greet(failure) && Load(path, failure);
    m_LoadCancelled = nullptr;
    if (!started)
        Stop();
    return started;
}

bool CCallWorker::Greet(LoadFailure& failure) {
    CWorkerChannel& channel = *m_Process->channel;
    m_CallStarted = std::chrono::steady_clock::now();
    const auto stillWaiting = [this] { return StillWaiting(); };
    if (!Send(channel, calls_detail::CHello{}, stillWaiting) || !channel.Receive(stillWaiting)) {
        if (Cancelled(failure))
            return false;
        failure.code = kLoadCrashed;
        failure.text = "the worker program '" + m_Process->program + "' " + m_LossCause +
                       " before it said its protocol version\n";
        return false;
    }
    const std::uint32_t theirs = channel.Kind() == EMessage::eHello ? Received<calls_detail::CHello>(channel).version
                                                                    : calls_detail::kProtocolBeforeHello;
    if (theirs == calls_detail::kWorkerProtocol)
        return true;
    failure.code = kVersionRefused;
    failure.text = "the worker program '" + m_Process->program + "' speaks worker protocol version " +
                   std::to_string(theirs) + ", this ztsuite version " + std::to_string(calls_detail::kWorkerProtocol) +
                   "\n";
    return false;
}

bool CCallWorker::Cancelled(LoadFailure& failure) const {
    if (m_GaveUp != EGaveUp::eCancelled)
        return false;
    char waited[32];
    std::snprintf(waited, sizeof waited, "%.1f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - m_LoadStarted).count());
    failure.code = 0;
    failure.cancelled = true;
    failure.text = std::string("loading was cancelled after ") + waited + " s\n";
    return true;
}

bool CCallWorker::Load(const std::string& path, LoadFailure& failure) {
    const CAppState& app = *CAppState::m_sTheApp;
    const std::string arguments = calls_detail::PackArguments(app.m_pIniArgs);
    calls_detail::CLoad load;
    load.state = calls_detail::CWorkerState::Of(app);
    load.path = path;
    load.arguments = arguments;
    m_CallStarted = std::chrono::steady_clock::now();
    // A library's initialiser may ask at the terminal as well.
    const platform::CTerminalLoan terminal(m_Terminal, m_Group);
    try {
        const auto stillWaiting = [this] { return StillWaiting(); };
        if (!Send(*m_Process->channel, load, stillWaiting) || !m_Process->channel->Receive(stillWaiting))
            Lose(m_LossCause);
    } catch (const CCallSiteLost& lost) {
        // A library that never loaded is not a lost worker of the run.
        --m_Losses;
        if (Cancelled(failure))
            return false;
        failure.code = kLoadCrashed;
        failure.timedOut = m_GaveUp == EGaveUp::eTimedOut;
        failure.text = "the library's loading " + lost.Cause() + "\n";
        return false;
    }
    CWorkerChannel& channel = *m_Process->channel;
    const calls_detail::CLoaded loaded =
        channel.Kind() == EMessage::eLoaded ? Received<calls_detail::CLoaded>(channel) : calls_detail::CLoaded{};
    if (channel.Kind() != EMessage::eLoaded || loaded.code != 0) {
        failure.code = loaded.code;
        failure.text = std::string(loaded.text);
        return false;
    }
    m_Process->sentState = load.state;
    m_Process->stateSent = true;
    m_LoadedPath = std::string(loaded.text);
    ShowWorkerPane(loaded.pane);
    return true;
}

void CCallWorker::ShowWorkerPane(std::uint64_t address) {
    static const std::wstring kConfig = L"RT_DISPLAY_TEXT";
    CVariable* pane = CVariableList::GetConfig(kConfig);
    if (pane == nullptr || address == 0)
        return;
    // A worker that replaces a lost one finds its predecessor's address there, not the engine's.
    if (!m_EnginePane)
        m_EnginePane = pane->GetRawValue();
    pane->SetRawValue(address);
}

void CCallWorker::RestoreEnginePane() {
    if (!m_EnginePane)
        return;
    static const std::wstring kConfig = L"RT_DISPLAY_TEXT";
    if (CVariable* pane = CVariableList::GetConfig(kConfig))
        pane->SetRawValue(*m_EnginePane);
    m_EnginePane.reset();
}

void CCallWorker::Stop() {
    if (m_Process) {
        std::unique_ptr<Process> process = std::move(m_Process);
        platform::ChildEnd end;
        if (!process->child.HasEnded(end)) {
            process->channel->Send(EMessage::eQuit);
            // The library's destructors run as the worker ends; one that hangs there is not waited for
            // long.
            for (int i = 0; i < 200 && !process->child.HasEnded(end); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            process->child.Kill(end);
        }
    }
    EndLeftovers();
}

void CCallWorker::EndLeftovers() {
    const int group = std::exchange(m_Group, 0);
    if (group <= 0)
        return;
    platform::LeftBehind left = platform::EndGroup(group, m_Options.keepChildren, kLeftoverGrace);
    if (!left.processes.empty())
        m_LeftBehind.push_back(std::move(left));
}

std::vector<platform::LeftBehind> CCallWorker::TakeLeftBehind() { return std::exchange(m_LeftBehind, {}); }

bool CCallWorker::StillWaiting() {
    platform::ChildEnd end;
    m_GaveUp = EGaveUp::eNo;
    if (m_Process->child.HasEnded(end)) {
        m_LossCause = end.exited ? platform::DescribeChildEnd(end)
                                 : std::string("crashed: ") + platform::DescribeChildEnd(end);
        return false;
    }
    // Ctrl-Z while the worker holds the terminal stops only its group: the run stops with it.
    if (const int stop = m_Process->child.TakeStop(); stop != 0)
        platform::FollowStop(m_Terminal, m_Group, stop);
    const auto timeout = m_Options.stepTimeout;
    if (timeout.count() > 0 && std::chrono::steady_clock::now() - m_CallStarted >= timeout) {
        m_Process->child.Kill(end);
        m_LossCause = "timed out after " + Seconds(timeout) + " s";
        m_GaveUp = EGaveUp::eTimedOut;
        return false;
    }
    if (m_LoadCancelled != nullptr && (*m_LoadCancelled)()) {
        m_Process->child.Kill(end);
        m_LossCause = "was cancelled";
        m_GaveUp = EGaveUp::eCancelled;
        return false;
    }
    if (m_Options.endRequested && m_Options.endRequested()) {
        m_Process->child.Kill(end);
        m_LossCause = "was ended by a second cancel request";
        return false;
    }
    return true;
}

// Clears everything tied to the worker before throwing, so that whoever catches the exception can
// call Start straight away. The cause may be m_LossCause itself, which belongs to this object and
// outlives the process.
void CCallWorker::Lose(const std::string& cause) {
    ++m_Losses;
    if (m_Process) {
        platform::ChildEnd end;
        m_Process->child.Kill(end);
        m_Process.reset();
    }
    m_Found.clear();
    m_Names.clear();
    throw CCallSiteLost(cause);
}

void* CCallWorker::Find(const std::string& name) {
    if (!m_Process)
        return nullptr;
    if (const auto found = m_Found.find(name); found != m_Found.end())
        return found->second;
    m_CallStarted = std::chrono::steady_clock::now();
    const auto stillWaiting = [this] { return StillWaiting(); };
    if (!Send(*m_Process->channel, calls_detail::CFind{name}, stillWaiting) ||
        !m_Process->channel->Receive(stillWaiting))
        Lose(m_LossCause);
    const std::uint64_t found =
        m_Process->channel->Kind() == EMessage::eFound ? Received<calls_detail::CFound>(*m_Process->channel).handle : 0;
    void* handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(found));
    m_Found.emplace(name, handle);
    if (handle != nullptr)
        m_Names.emplace(handle, name);
    return handle;
}

std::uint32_t CCallWorker::Call(void* function, const std::uint64_t* slots, std::uint32_t byReference,
                                std::size_t count) {
    if (!m_Process)
        throw CCallSiteLost("could not run: the worker process is gone");
    if (count > calls_detail::kMaxCallArguments)
        throw CTestSuiteException("DoCall - program needs to be able to handle more parameters!");
    calls_detail::CCall call;
    call.function = reinterpret_cast<std::uintptr_t>(function);
    call.count = static_cast<std::uint32_t>(count);
    call.byReference = byReference;
    CDisplayBuffers displayBuffers;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t slot = slots[i];
        if ((byReference >> i) & 1u) {
            const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(slot));
            if (!CValueSlots::Contains(address))
                throw CTestSuiteException("A by-reference argument is not a variable's value slot.");
            slot = CValueSlots::OffsetOf(address);
        } else if (displayBuffers.Is(slot)) {
            call.display |= 1u << i;
        }
        call.slots[i] = slot;
    }
    const calls_detail::CWorkerState state = calls_detail::CWorkerState::Of(*CAppState::m_sTheApp);
    if (!m_Process->stateSent || state != m_Process->sentState) {
        call.stateFollows = true;
        call.state = state;
        m_Process->sentState = state;
        m_Process->stateSent = true;
    }
    call.refreshMirrors = !m_Process->mirrored.empty() && m_Process->MirrorsStale();

    CWorkerChannel& channel = *m_Process->channel;
    m_CallStarted = std::chrono::steady_clock::now();
    const platform::CTerminalLoan terminal(m_Terminal, m_Group);
    Send(channel, call);
    const auto stillWaiting = [this] { return StillWaiting(); };
    for (;;) {
        if (!channel.Receive(stillWaiting))
            Lose(m_LossCause);
        switch (channel.Kind()) {
        case EMessage::eReturned:
            return Received<calls_detail::CReturned>(channel).status;
        case EMessage::eThrew: {
            const calls_detail::CThrew threw = Received<calls_detail::CThrew>(channel);
            calls_detail::ThrowAs(threw.kind, std::string(threw.message));
        }
        default:
            if (!m_Process->ServeCallBack(stillWaiting))
                Lose(m_LossCause);
            break;
        }
    }
}

bool CCallWorker::Process::ServeCallBack(const std::function<bool()>& stillWaiting) {
    try {
        switch (channel->Kind()) {
        case EMessage::eDescribe:
            return Send(*channel, Describe(Received<calls_detail::CDescribe>(*channel).name.Wide()), stillWaiting);
        case EMessage::eFindConfig:
            return Send(*channel, FindConfig(Received<calls_detail::CFindConfig>(*channel).name.Wide()),
                        stillWaiting);
        default:
            return Send(*channel, calls_detail::CAnswer{Serve()}, stillWaiting);
        }
    } catch (...) {
        calls_detail::CThrew threw;
        std::string message;
        threw.kind = calls_detail::ClassifyCurrentException(message);
        threw.message = message;
        return Send(*channel, threw, stillWaiting);
    }
}

std::uint64_t CCallWorker::Process::Serve() {
    using namespace calls_detail;
    switch (channel->Kind()) {
    case EMessage::eRead: {
        const CRead read = Received<CRead>(*channel);
        return ReadArgument(read.type, read.name.Wide(), false);
    }
    case EMessage::eReference:
        return ReferenceOffset(Received<CReference>(*channel));
    case EMessage::eExists:
        return CVariableList::VariableExists(Received<CExists>(*channel).name.Wide()) ? 1 : 0;
    case EMessage::eAddVariable: {
        const CVariableFields added = Received<CAddVariable>(*channel).variable;
        CVariableList::AddVariable(added.name.Wide(), Built(added));
        return 0;
    }
    case EMessage::eUpdate:
        Update(Received<CUpdate>(*channel).variable);
        return 0;
    case EMessage::eClearStore:
        ClearStore(Received<CClearStore>(*channel).finish);
        return 0;
    case EMessage::eLogMessage: {
        const CLogMessage logged = Received<CLogMessage>(*channel);
        ZTLogMessage(logged.status, std::string(logged.text).c_str());
        return 0;
    }
    case EMessage::eMeasure: {
        CMeasurement measured = Received<CMeasure>(*channel).measurement;
        return CRunReporter::Current().LibraryMeasurement(measured) ? 1 : 0;
    }
    case EMessage::eOutputText:
        ZTOutputText(std::string(Received<COutputText>(*channel).text).c_str());
        return 0;
    case EMessage::ePaneItems:
        Received<CPaneItems>(*channel).AddTo(*CUIUpdate::GetBuffer());
        return 0;
    default:
        throw CTestSuiteException("The worker process sent a message out of turn.");
    }
}

std::uint64_t CCallWorker::Process::ReferenceOffset(const calls_detail::CReference& asked) {
    const auto address = reinterpret_cast<const void*>(
        static_cast<std::uintptr_t>(calls_detail::ReadArgument(asked.type, asked.name.Wide(), true)));
    if (!CValueSlots::Contains(address))
        throw CTestSuiteException("The variable's value slot is not in shared memory.");
    return CValueSlots::OffsetOf(address);
}

calls_detail::CDescribed CCallWorker::Process::Describe(const std::wstring& name) {
    const CVariable& variable = CVariableList::GetVariable(name);
    calls_detail::CDescribed described = Described(name, variable);
    mirrored[name].Take(variable);
    return described;
}

calls_detail::CDescribed CCallWorker::Process::FindConfig(const std::wstring& configName) {
    const CVariable* found = CVariableList::GetConfig(configName);
    if (found == nullptr)
        return {};
    // The store's own key: the variable's name is not one of its fields.
    const std::wstring* name = CVariableMirror::NameOf(*found);
    static const std::wstring kNoName;
    const std::wstring& key = name == nullptr ? kNoName : *name;
    calls_detail::CDescribed described = Described(key, *found);
    mirrored[key].Take(*found);
    return described;
}

void CCallWorker::Process::Update(const calls_detail::CVariableFields& fields) {
    const std::wstring name = fields.name.Wide();
    CVariable& variable = CVariableList::GetVariable(name);
    variable.SetType(fields.type);
    variable.SetConfigName(fields.configName.Wide());
    CVariableMirror::SetDisplayText(variable, fields.displayText.Wide());
    mirrored[name].Take(variable);
}

void CCallWorker::Process::ClearStore(bool finish) {
    // The worker drops what it was handed.
    mirrored.clear();
    if (finish)
        CVariableList::VarListFin();
    else
        CVariableList::Clear();
}
