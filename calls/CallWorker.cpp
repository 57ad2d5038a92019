// The engine's side of the worker: start and load, the call with the library's call-backs served
// while it runs, and the supervision that turns a lost worker into CCallSiteLost.
#include "calls/CallWorker.h"

#include "calls/CallDispatch.h"
#include "calls/TypedArgument.h"
#include "calls/WorkerChannel.h"
#include "platform/ChildProcess.h"
#include "platform/ModulePath.h"
#include "platform/SharedMemory.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "values/RemoteVariables.h"
#include "values/ValueSlots.h"
#include "ztsuite/VariableList.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/TestLibrary.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

using calls_detail::CWorkerChannel;
using calls_detail::EMessage;
using calls_detail::EThrown;

namespace {

// The descriptor numbers the worker finds its two blocks under.
constexpr int kSlotsDescriptor = 3;
constexpr int kChannelDescriptor = 4;
constexpr std::uint32_t kLoadCrashed = ELIBBAD;

std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// The argument store in one text: "I" section NUL key NUL value NUL for the INI part, "C" key NUL value
// NUL for the command line.
std::string PackArguments(const CIniArgs* args) {
    std::string packed;
    if (args == nullptr)
        return packed;
    const auto add = [&](const std::string& part) {
        packed += part;
        packed += '\0';
    };
    for (const auto& [section, keys] : args->IniValues())
        for (const auto& [key, value] : keys) {
            packed += 'I';
            add(section);
            add(key);
            add(value);
        }
    for (const auto& [key, value] : args->CommandLineArgs()) {
        packed += 'C';
        add(key);
        add(value);
    }
    return packed;
}

std::wstring WideFromBytes(std::string_view bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::string_view Bytes(const std::wstring& text) {
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// The answer that hands a variable to the worker, which mirrors it over the same slot.
std::size_t Describe(const std::wstring& name, const CVariable& variable, std::uint64_t* words, std::string& text) {
    if (!CValueSlots::Contains(variable.ValueSlot()))
        throw CTestSuiteException("The variable's value slot is not in shared memory.");
    words[1] = CValueSlots::OffsetOf(variable.ValueSlot());
    words[3] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(variable.GetType()));
    words[4] = variable.IsDefine() ? 1 : 0;
    words[5] = name.size() * sizeof(wchar_t);
    words[6] = variable.GetConfigName().size() * sizeof(wchar_t);
    words[7] = 1;
    text = Bytes(name);
    text += Bytes(variable.GetConfigName());
    text += Bytes(variable.GetDisplayText());
    return 8;
}

// The variable a worker's library built and adds to the store: the same in every field.
CVariable Unpack(const CWorkerChannel& channel, std::wstring& name) {
    const std::string_view text = channel.Text();
    const std::size_t nameBytes = std::min<std::size_t>(channel.Word(3), text.size());
    const std::size_t configBytes = std::min<std::size_t>(channel.Word(4), text.size() - nameBytes);
    name = WideFromBytes(text.substr(0, nameBytes));
    CVariable variable;
    variable.SetType(static_cast<EDataType>(static_cast<std::int32_t>(channel.Word(0))));
    CVariableMirror::SetDefine(variable, channel.Word(1) != 0);
    variable.SetRawValue(channel.Word(2));
    variable.SetConfigName(WideFromBytes(text.substr(nameBytes, configBytes)));
    CVariableMirror::SetDisplayText(variable, WideFromBytes(text.substr(nameBytes + configBytes)));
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
        if (value == reinterpret_cast<std::uintptr_t>(CUIUpdate::GetBuffer()))
            return true;
        if (!m_Looked) {
            static const std::wstring kConfig = L"RT_DISPLAY_TEXT";
            const CVariable* display = CVariableList::GetConfig(kConfig);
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
    bool Shows(const CVariable& variable) const {
        return offset == CValueSlots::OffsetOf(variable.ValueSlot()) && type == variable.GetType() &&
               configName == variable.GetConfigName() && displayText == variable.GetDisplayText();
    }
};

struct CCallWorker::Process {
    platform::CSharedMemory block;
    std::unique_ptr<CWorkerChannel> channel;
    platform::CChildProcess child;
    // The application state the worker has, so that a call carries it only when it changed.
    std::array<std::uint64_t, calls_detail::kCallState> sentState{};
    bool stateSent = false;
    // What the worker's library was handed, by name, so that it refreshes its mirrors only when the
    // engine changed one of them.
    std::map<std::wstring, CMirrored> mirrored;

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
};

CCallWorker::CCallWorker(Options options) : m_Options(std::move(options)) {}

CCallWorker::~CCallWorker() { Stop(); }

std::string CCallWorker::WorkerProgram() {
    if (const char* program = std::getenv("ZTSUITE_WORKER"); program != nullptr && *program != '\0')
        return program;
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
    m_Process->child.Kill(end);
    ++m_Losses;
    m_Process.reset();
    m_Found.clear();
    m_Names.clear();
    return false;
}

bool CCallWorker::Start(const std::string& path, LoadFailure& failure) {
    Stop();
    m_Found.clear();
    m_Names.clear();
    auto process = std::make_unique<Process>();
    try {
        if (CValueSlots::Descriptor() < 0)
            throw std::system_error(ENOSYS, std::generic_category(), "no shared memory for the variables");
        process->block = platform::CSharedMemory::Create(CWorkerChannel::kBlockSize, "ztsuite-channel");
        process->channel = std::make_unique<CWorkerChannel>(process->block.Data(), true);
        process->child = platform::CChildProcess::Start(
            WorkerProgram(),
            {"--slots", std::to_string(kSlotsDescriptor), std::to_string(CValueSlots::Size()), "--channel",
             std::to_string(kChannelDescriptor), std::to_string(CWorkerChannel::kBlockSize)},
            {CValueSlots::Descriptor(), process->block.Descriptor()}, {kSlotsDescriptor, kChannelDescriptor});
    } catch (const std::system_error& error) {
        failure.code = static_cast<std::uint32_t>(error.code().value());
        failure.text = std::string("the worker process could not be started (") + error.what() + ")\n";
        return false;
    }
    m_Process = std::move(process);

    const CAppState& app = *CAppState::m_sTheApp;
    std::string text = path;
    text += '\0';
    text += PackArguments(app.m_pIniArgs);
    m_CallStarted = std::chrono::steady_clock::now();
    try {
        const auto stillWaiting = [this] { return StillWaiting(); };
        if (!m_Process->channel->Send(EMessage::eLoad,
                                      {app.m_LogVerbosity, app.m_Validation, static_cast<std::uint64_t>(app.m_RunType)},
                                      text, stillWaiting) ||
            !m_Process->channel->Receive(stillWaiting))
            Lose(m_LossCause);
    } catch (const CCallSiteLost& lost) {
        failure.code = kLoadCrashed;
        failure.text = "the library's loading " + lost.Cause() + "\n";
        // A library that never loaded is not a lost worker of the run.
        --m_Losses;
        return false;
    }
    CWorkerChannel& channel = *m_Process->channel;
    if (channel.Kind() != EMessage::eLoaded || channel.Word(0) != 0) {
        failure.code = static_cast<std::uint32_t>(channel.Word(0));
        failure.text = std::string(channel.Text());
        Stop();
        return false;
    }
    m_LoadedPath = std::string(channel.Text());
    return true;
}

void CCallWorker::Stop() {
    if (!m_Process)
        return;
    std::unique_ptr<Process> process = std::move(m_Process);
    platform::ChildEnd end;
    if (!process->child.HasEnded(end)) {
        process->channel->Send(EMessage::eQuit);
        // The library's destructors run as the worker ends; one that hangs there is not waited for long.
        for (int i = 0; i < 200 && !process->child.HasEnded(end); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        process->child.Kill(end);
    }
}

bool CCallWorker::StillWaiting() {
    platform::ChildEnd end;
    if (m_Process->child.HasEnded(end)) {
        m_LossCause = end.exited ? platform::DescribeChildEnd(end)
                                 : std::string("crashed: ") + platform::DescribeChildEnd(end);
        return false;
    }
    const auto timeout = m_Options.stepTimeout;
    if (timeout.count() > 0 && std::chrono::steady_clock::now() - m_CallStarted >= timeout) {
        m_Process->child.Kill(end);
        m_LossCause = "timed out after " + Seconds(timeout) + " s";
        return false;
    }
    if (m_Options.endRequested && m_Options.endRequested()) {
        m_Process->child.Kill(end);
        m_LossCause = "was ended by a second cancel request";
        return false;
    }
    return true;
}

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
    if (!m_Process->channel->Send(EMessage::eFind, {}, name, stillWaiting) ||
        !m_Process->channel->Receive(stillWaiting))
        Lose(m_LossCause);
    void* handle = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_Process->channel->Word(0)));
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
    std::array<std::uint64_t, calls_detail::kCallSlots + calls_detail::kMaxCallArguments + calls_detail::kCallState>
        words{};
    words[0] = reinterpret_cast<std::uintptr_t>(function);
    calls_detail::CCallShape shape;
    shape.count = static_cast<std::uint32_t>(count);
    shape.byReference = byReference;
    CDisplayBuffers displayBuffers;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t slot = slots[i];
        if ((byReference >> i) & 1u) {
            const void* address = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(slot));
            if (!CValueSlots::Contains(address))
                throw CTestSuiteException("A by-reference argument is not a variable's value slot.");
            slot = CValueSlots::OffsetOf(address);
        } else if (displayBuffers.Is(slot)) {
            shape.display |= 1u << i;
        }
        words[calls_detail::kCallSlots + i] = slot;
    }
    const CAppState& app = *CAppState::m_sTheApp;
    const std::array<std::uint64_t, calls_detail::kCallState> state = {
        app.m_LogVerbosity,   app.m_Validation,   static_cast<std::uint64_t>(app.m_RunType),
        app.m_PromptForParams, static_cast<std::uint32_t>(app.m_PromptForParamsMode), app.m_WaitSelector,
        app.m_MinDisplayUpdateTime};
    std::size_t wordCount = calls_detail::kCallSlots + count;
    if (!m_Process->stateSent || state != m_Process->sentState) {
        shape.stateFollows = true;
        std::copy(state.begin(), state.end(), words.begin() + static_cast<std::ptrdiff_t>(wordCount));
        wordCount += state.size();
        m_Process->sentState = state;
        m_Process->stateSent = true;
    }
    shape.refreshMirrors = !m_Process->mirrored.empty() && m_Process->MirrorsStale();
    words[1] = shape.Pack();

    CWorkerChannel& channel = *m_Process->channel;
    m_CallStarted = std::chrono::steady_clock::now();
    channel.Send(EMessage::eCall, words.data(), wordCount, {});
    for (;;) {
        if (!m_Process->channel->Receive([this] { return StillWaiting(); }))
            Lose(m_LossCause);
        switch (channel.Kind()) {
        case EMessage::eReturned:
            return static_cast<std::uint32_t>(channel.Word(0));
        case EMessage::eThrew:
            calls_detail::ThrowAs(static_cast<EThrown>(channel.Word(0)), std::string(channel.Text()));
        default:
            ServeCallBack();
            break;
        }
    }
}

void CCallWorker::ServeCallBack() {
    CWorkerChannel& channel = *m_Process->channel;
    std::uint64_t value = 0;
    std::uint64_t answer[8] = {};
    std::size_t answerWords = 3;
    std::string answerText;
    try {
        const auto type = static_cast<EDataType>(channel.Word(0));
        switch (channel.Kind()) {
        case EMessage::eRead:
            value = calls_detail::ReadArgument(type, WideFromBytes(channel.Text()), false);
            break;
        case EMessage::eReference: {
            const auto address = reinterpret_cast<const void*>(
                static_cast<std::uintptr_t>(calls_detail::ReadArgument(type, WideFromBytes(channel.Text()), true)));
            if (!CValueSlots::Contains(address))
                throw CTestSuiteException("The variable's value slot is not in shared memory.");
            value = CValueSlots::OffsetOf(address);
            break;
        }
        case EMessage::eExists:
            value = CVariableList::VariableExists(WideFromBytes(channel.Text())) ? 1 : 0;
            break;
        case EMessage::eDescribe: {
            const std::wstring name = WideFromBytes(channel.Text());
            const CVariable& variable = CVariableList::GetVariable(name);
            answerWords = Describe(name, variable, answer, answerText);
            m_Process->mirrored[name].Take(variable);
            value = answer[1];
            break;
        }
        case EMessage::eFindConfig: {
            const CVariable* found = CVariableList::GetConfig(WideFromBytes(channel.Text()));
            if (found == nullptr)
                break;
            // The store's own key: the variable's name is not one of its fields.
            const std::wstring* name = CVariableMirror::NameOf(*found);
            answerWords = Describe(name == nullptr ? std::wstring() : *name, *found, answer, answerText);
            m_Process->mirrored[name == nullptr ? std::wstring() : *name].Take(*found);
            value = answer[1];
            break;
        }
        case EMessage::eAddVariable: {
            std::wstring name;
            const CVariable variable = Unpack(channel, name);
            CVariableList::AddVariable(name, variable);
            break;
        }
        case EMessage::eUpdate: {
            const std::string_view text = channel.Text();
            const std::size_t nameBytes = std::min<std::size_t>(channel.Word(1), text.size());
            const std::size_t configBytes = std::min<std::size_t>(channel.Word(2), text.size() - nameBytes);
            CVariable& variable = CVariableList::GetVariable(WideFromBytes(text.substr(0, nameBytes)));
            variable.SetType(static_cast<EDataType>(static_cast<std::int32_t>(channel.Word(0))));
            variable.SetConfigName(WideFromBytes(text.substr(nameBytes, configBytes)));
            CVariableMirror::SetDisplayText(variable, WideFromBytes(text.substr(nameBytes + configBytes)));
            m_Process->mirrored[WideFromBytes(text.substr(0, nameBytes))].Take(variable);
            break;
        }
        case EMessage::eClearStore:
            // The worker drops what it was handed.
            m_Process->mirrored.clear();
            if (channel.Word(0) != 0)
                CVariableList::VarListFin();
            else
                CVariableList::Clear();
            break;
        case EMessage::eLogMessage:
            ZTLogMessage(static_cast<TEST_STATUS>(channel.Word(0)), std::string(channel.Text()).c_str());
            break;
        case EMessage::eOutputText:
            ZTOutputText(std::string(channel.Text()).c_str());
            break;
        case EMessage::ePaneItems: {
            static_assert(std::is_trivially_copyable_v<CFormatInfo>, "formats travel as bytes");
            std::string_view bytes = channel.Text();
            COutputBuffer* pane = CUIUpdate::GetBuffer();
            for (std::uint64_t i = 0; i < channel.Word(0); ++i) {
                CFormatInfo format;
                std::uint64_t length = 0;
                if (bytes.size() < 1 + sizeof format + sizeof length)
                    throw CTestSuiteException("The worker process sent pane text cut short.");
                const bool hasText = bytes[0] != '\0';
                std::memcpy(&format, bytes.data() + 1, sizeof format);
                std::memcpy(&length, bytes.data() + 1 + sizeof format, sizeof length);
                bytes.remove_prefix(1 + sizeof format + sizeof length);
                if (length > bytes.size())
                    throw CTestSuiteException("The worker process sent pane text cut short.");
                if (hasText)
                    pane->AddItem(std::wstring_view(WideFromBytes(bytes.substr(0, length))), &format);
                else
                    pane->AddFormat(&format);
                bytes.remove_prefix(length);
            }
            break;
        }
        default:
            throw CTestSuiteException("The worker process sent a message out of turn.");
        }
    } catch (...) {
        std::string message;
        const EThrown kind = calls_detail::ClassifyCurrentException(message);
        if (!channel.Send(EMessage::eAnswer, {1, 0, static_cast<std::uint64_t>(kind)}, message,
                          [this] { return StillWaiting(); }))
            Lose(m_LossCause);
        return;
    }
    answer[0] = 0;
    answer[1] = value;
    answer[2] = 0;
    if (!channel.Send(EMessage::eAnswer, answer, answerWords, answerText, [this] { return StillWaiting(); }))
        Lose(m_LossCause);
}
