// The worker's side of the channel: loads the test library, calls its functions, and sends what the
// library asks of the engine (variables, logs, pane text) back through the channel while a call runs.
#include "calls/WorkerMain.h"

#include "calls/CallDispatch.h"
#include "calls/WorkerChannel.h"
#include "calls/WorkerMessages.h"
#include "platform/ChildProcess.h"
#include "platform/DynamicLibrary.h"
#include "platform/SharedMemory.h"
#include "services/AppState.h"
#include "services/LibraryCalls.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "values/RemoteVariables.h"
#include "ztsuite/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

using calls_detail::CWideText;
using calls_detail::CWorkerChannel;
using calls_detail::EMessage;
using calls_detail::EThrown;
using calls_detail::Received;
using calls_detail::Send;

namespace {

// The fields of a variable the library built or changed, to send to the engine's store.
calls_detail::CVariableFields Fields(const std::wstring& name, const CVariable& variable) {
    calls_detail::CVariableFields fields;
    fields.type = variable.GetType();
    fields.isDefine = variable.IsDefine();
    fields.value = variable.GetRawValue();
    fields.name = name;
    fields.configName = variable.GetConfigName();
    fields.displayText = variable.GetDisplayText();
    return fields;
}

// The channel while the library loads: an exception that escapes its static constructors cannot be
// caught across the loader, and std::terminate says what it was before the process ends.
CWorkerChannel* g_Loading = nullptr;

[[noreturn]] void OnTerminate() {
    if (CWorkerChannel* channel = g_Loading; channel != nullptr && std::current_exception()) {
        std::string message;
        try {
            std::rethrow_exception(std::current_exception());
        } catch (...) {
            calls_detail::ClassifyCurrentException(message);
        }
        const std::string text =
            "the library's loading threw an exception" + (message.empty() ? std::string() : ": " + message) + "\n";
        Send(*channel, calls_detail::CLoaded{ELIBBAD, text});
        std::_Exit(1);
    }
    std::abort();
}

class CWorker : public CRemoteVariables, public CLibraryCalls {
public:
    CWorker(CWorkerChannel& channel, unsigned char* slots, std::uint32_t protocol)
        : m_Channel(channel), m_Slots(slots), m_Protocol(protocol) {}

    // Answers the engine until it says quit. The engine's hello comes first: a worker asked to do
    // anything before, or greeted by an engine of another version, does nothing else (status 2).
    int Serve() {
        // The engine ends this process if it stops answering; a worker never gives up waiting.
        m_Channel.Receive({});
        if (m_Channel.Kind() != EMessage::eHello) {
            std::fprintf(stderr, "ztsuite-worker: the engine did not say its protocol version first; this worker "
                                 "speaks version %u\n", static_cast<unsigned>(m_Protocol));
            return 2;
        }
        const std::uint32_t theirs = Received<calls_detail::CHello>(m_Channel).version;
        Send(m_Channel, calls_detail::CHello{m_Protocol});
        if (theirs != m_Protocol)
            return 2;
        for (;;) {
            m_Channel.Receive({});
            switch (m_Channel.Kind()) {
            case EMessage::eLoad:
                Load(Received<calls_detail::CLoad>(m_Channel));
                break;
            case EMessage::eFind: {
                const std::string name(Received<calls_detail::CFind>(m_Channel).name);
                void* function = platform::FindSymbol(m_Module, name.c_str());
                Send(m_Channel, calls_detail::CFound{reinterpret_cast<std::uintptr_t>(function)});
                break;
            }
            case EMessage::eCall:
                Call(Received<calls_detail::CCall>(m_Channel));
                break;
            case EMessage::eQuit:
                return 0;
            default:
                Send(m_Channel, calls_detail::CThrew{EThrown::eTestSuite, "The worker process received a message out of turn."});
                break;
            }
        }
    }

    std::uint64_t Read(EDataType type, const std::wstring& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return AskStore(calls_detail::CRead{type, text});
    }
    void* Reference(EDataType type, const std::wstring& name) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Slots + AskStore(calls_detail::CReference{type, name});
    }
    bool Exists(const std::wstring& name) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return AskStore(calls_detail::CExists{name}) != 0;
    }
    CRemoteVariable Describe(const std::wstring& name) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        CRemoteVariable found;
        Described(AskStore(calls_detail::CDescribe{name}), found);
        return found;
    }
    bool FindConfig(const std::wstring& configName, CRemoteVariable& found) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return Described(AskStore(calls_detail::CFindConfig{configName}), found);
    }
    void Add(const std::wstring& name, const CVariable& variable) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(calls_detail::CAddVariable{Fields(name, variable)});
    }
    void Update(const std::wstring& name, const CVariable& variable) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(calls_detail::CUpdate{Fields(name, variable)});
    }
    void Clear(bool finish) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(calls_detail::CClearStore{finish});
    }

    void LogMessage(TEST_STATUS status, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Outside a call no test log is open, so there is nothing to write to (as in the engine).
        if (!m_InCall)
            return;
        Exchange(calls_detail::CLogMessage{status, text});
    }
    bool Measure(CMeasurement& measurement) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_InCall)
            throw CZTRunTimeException("Measurement " + measurement.name + ": no test function is running.");
        return AskStore(calls_detail::CMeasure{measurement}) != 0;
    }
    void OutputText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_InCall) {
            // Kept in order with the rest and passed on with the next call.
            m_Pane.AddItem(text.c_str(), static_cast<const CFormatInfo*>(nullptr));
            return;
        }
        Exchange(calls_detail::COutputText{text});
    }

    // RunCallWorker gives this pointer to the updater, and has to take it back before the worker
    // is destroyed.
    COutputBuffer* Pane() { return &m_Pane; }

private:
    void Load(const calls_detail::CLoad& load) {
        CAppState& app = *CAppState::m_sTheApp;
        load.state.ApplyTo(app);
        const std::string path(load.path);
        m_Arguments.Unpack(load.arguments);
        app.m_pIniArgs = &m_Arguments;
        platform::LoadError error;
        g_Loading = &m_Channel;
        m_Module = platform::LoadDynamicLibrary(path, &error);
        g_Loading = nullptr;
        if (m_Module == nullptr)
            Send(m_Channel, calls_detail::CLoaded{error.code == 0 ? 1u : error.code, error.text});
        else
            Send(m_Channel, calls_detail::CLoaded{0, platform::LoadedLibraryPath(m_Module),
                                                  reinterpret_cast<std::uintptr_t>(&m_Pane)}); // the file it found
    }

    // Where the slots the engine sent point in this process: a variable's slot by its offset, the
    // pane's queue as this worker's own.
    void PlaceSlots(const calls_detail::CCall& call, std::uint64_t* slots) {
        for (std::size_t i = 0; i < call.count; ++i) {
            std::uint64_t slot = call.slots[i];
            if ((call.byReference >> i) & 1u)
                slot = reinterpret_cast<std::uintptr_t>(m_Slots + slot);
            else if ((call.display >> i) & 1u)
                slot = reinterpret_cast<std::uintptr_t>(&m_Pane);
            slots[i] = slot;
        }
    }

    void Call(const calls_detail::CCall& call) {
        std::uint64_t slots[calls_detail::kMaxCallArguments] = {};
        PlaceSlots(call, slots);
        // What the engine's run has set since the last call (its verbosity, its run type) holds here too.
        if (call.stateFollows)
            call.state.ApplyTo(*CAppState::m_sTheApp);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_InCall = true;
        }
        CAppState::FunctionIsExecuting(true);
        calls_detail::CThrew threw;
        std::string message;
        bool failed = false;
        std::uint32_t status = 0;
        try {
            if (call.refreshMirrors)
                RefreshMirrors();
            status = calls_detail::CallCollectingStepFailure(reinterpret_cast<void*>(static_cast<std::uintptr_t>(call.function)),
                                                             slots, call.count);
        } catch (...) {
            failed = true;
            threw.kind = calls_detail::ClassifyCurrentException(message);
        }
        try {
            PushMirrorChanges();
        } catch (...) {
            std::string pushed;
            const EThrown pushedKind = calls_detail::ClassifyCurrentException(pushed);
            if (!failed) {
                failed = true;
                threw.kind = pushedKind;
                message = pushed;
            }
        }
        CAppState::FunctionIsExecuting(false);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_InCall = false;
        FlushPane();
        threw.message = message;
        if (failed)
            Send(m_Channel, threw);
        else
            Send(m_Channel, calls_detail::CReturned{status});
    }

    // One operation of the engine's store: the answer's value, or the exception it threw. The caller
    // holds m_Mutex.
    template <class M>
    std::uint64_t AskStore(const M& question) {
        AskStoreFor(question);
        return Received<calls_detail::CAnswer>(m_Channel).value;
    }
    calls_detail::CDescribed AskStore(const calls_detail::CDescribe& question) {
        AskStoreFor(question);
        return Received<calls_detail::CDescribed>(m_Channel);
    }
    calls_detail::CDescribed AskStore(const calls_detail::CFindConfig& question) {
        AskStoreFor(question);
        return Received<calls_detail::CDescribed>(m_Channel);
    }
    template <class M>
    void AskStoreFor(const M& question) {
        if (!m_InCall)
            throw CTestSuiteException("The variable store is reachable only while a test function runs.");
        Exchange(question);
        if (m_Channel.Kind() == EMessage::eThrew) {
            const calls_detail::CThrew threw = Received<calls_detail::CThrew>(m_Channel);
            calls_detail::ThrowAs(threw.kind, std::string(threw.message));
        }
    }

    // The variable the engine's answer describes; false when it found none.
    bool Described(const calls_detail::CDescribed& described, CRemoteVariable& found) {
        if (!described.found)
            return false;
        found.name = described.variable.name.Wide();
        found.configName = described.variable.configName.Wide();
        found.displayText = described.variable.displayText.Wide();
        found.type = described.variable.type;
        found.isDefine = described.variable.isDefine;
        found.slot = m_Slots + described.variable.value;
        return true;
    }

    // One call-back and its answer; what the library queued for the pane goes first, to keep the order.
    // The caller holds m_Mutex.
    template <class M>
    void Exchange(const M& message) {
        FlushPane();
        Send(m_Channel, message);
        m_Channel.Receive({});
    }

    // What the library queued for the pane, all in one message, in order.
    void FlushPane() {
        if (m_Pane.Pending() == 0)
            return;
        calls_detail::CPaneItems items;
        items.Take(m_Pane, m_PaneBytes);
        Send(m_Channel, items);
        m_Channel.Receive({});
    }

    CWorkerChannel& m_Channel;
    unsigned char* m_Slots;
    std::uint32_t m_Protocol;
    HMODULE m_Module = nullptr;
    calls_detail::CReceivedArguments m_Arguments;
    std::string m_PaneBytes;
    COutputBuffer m_Pane;
    // Guards the channel, the pane queue's flushing and m_InCall.
    std::mutex m_Mutex;
    bool m_InCall = false;
};

// Accepts a decimal number only if it fills the whole text: "12x" stops at the x and "" has no
// digits, so both fail. On failure value is left as it was.
bool ReadNumber(const char* text, std::size_t& value) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success.
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return false;
    value = static_cast<std::size_t>(number);
    return true;
}

} // namespace

std::uint32_t WorkerProtocolVersion() { return calls_detail::kWorkerProtocol; }

int RunCallWorker(int argc, char** argv, std::uint32_t protocol) {
    std::size_t slotsFd = 0, slotsSize = 0, channelFd = 0, channelSize = 0, engine = 0;
    if (argc != 9 || std::strcmp(argv[1], "--slots") != 0 || std::strcmp(argv[4], "--channel") != 0 ||
        std::strcmp(argv[7], "--engine") != 0 || !ReadNumber(argv[2], slotsFd) || !ReadNumber(argv[3], slotsSize) ||
        !ReadNumber(argv[5], channelFd) || !ReadNumber(argv[6], channelSize) ||
        channelSize != CWorkerChannel::kBlockSize || !ReadNumber(argv[8], engine) || engine == 0 ||
        engine > static_cast<std::size_t>(INT_MAX)) {
        std::fputs("ztsuite-worker: runs a test library's calls for ztsuite, which starts it; not for use "
                   "on its own\n",
                   stderr);
        return 2;
    }
    // The engine says its pid rather than the worker taking a parent of 1 for a parent gone: ztsuite
    // may itself be the first process of a container.
    if (!platform::BecomeSupervisedChild(static_cast<int>(engine)))
        return 1;
    // What a test library prints reaches the terminal or the pipe as it prints it, even if it crashes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        platform::CSharedMemory slots =
            platform::CSharedMemory::Attach(static_cast<int>(slotsFd), slotsSize);
        platform::CSharedMemory block =
            platform::CSharedMemory::Attach(static_cast<int>(channelFd), channelSize);
        CWorkerChannel channel(block.Data(), false);
        if (!channel.HoldLife()) {
            std::fputs("ztsuite-worker: the channel's life mark cannot be held\n", stderr);
            return 1;
        }
        CWorker worker(channel, static_cast<unsigned char*>(slots.Data()), protocol);
        std::set_terminate(OnTerminate);
        SetRemoteVariables(&worker);
        SetLibraryCalls(&worker);
        // Pane text the library queues any way (through an RT_DISPLAY_TEXT argument or the updater's
        // queue) collects in one queue, passed on in order.
        CUIUpdate::GetUIUpdate()->SetBuffer(worker.Pane());
        const int status = worker.Serve();
        CUIUpdate::GetUIUpdate()->SetBuffer(nullptr);
        SetRemoteVariables(nullptr);
        SetLibraryCalls(nullptr);
        return status;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "ztsuite-worker: %s\n", error.what());
        return 1;
    }
}
