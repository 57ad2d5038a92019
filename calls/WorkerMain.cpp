// The worker's side of the channel: loads the test library, calls its functions, and sends what the
// library asks of the engine (variables, logs, pane text) back through the channel while a call runs.
#include "calls/WorkerMain.h"

#include "calls/CallDispatch.h"
#include "calls/WorkerChannel.h"
#include "platform/ChildProcess.h"
#include "platform/DynamicLibrary.h"
#include "platform/SharedMemory.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/LibraryCalls.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "values/RemoteVariables.h"
#include "ztsuite/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

using calls_detail::CWorkerChannel;
using calls_detail::EMessage;
using calls_detail::EThrown;

namespace {

// The argument store as the engine packed it, so that a library reading its settings finds them.
class CWorkerArguments : public CIniArgs {
public:
    // Each entry is a tag byte followed by strings that end in a zero byte: three for 'I' (passed
    // to AddArg in order), two for 'C' (name and value of a command line argument). "Ia\0b\0c\0"
    // thus becomes AddArg("a", "b", "c"), and a repeated 'C' name keeps its last value.
    void Unpack(std::string_view packed) {
        std::vector<std::string> parts;
        while (!packed.empty()) {
            const char tag = packed.front();
            packed.remove_prefix(1);
            // An unknown tag also takes two strings, so the scan moves on to the next entry;
            // nothing is stored for it.
            const int count = tag == 'I' ? 3 : 2;
            parts.clear();
            // Text that ends early leaves fewer parts than count, and the size checks below then
            // drop the entry. A last string without its zero byte still counts, running to the end
            // of the text.
            for (int i = 0; i < count && !packed.empty(); ++i) {
                const std::size_t end = packed.find('\0');
                parts.emplace_back(packed.substr(0, end));
                packed.remove_prefix(end == std::string_view::npos ? packed.size() : end + 1);
            }
            if (tag == 'I' && parts.size() == 3)
                AddArg(parts[0], parts[1], parts[2]);
            else if (tag == 'C' && parts.size() == 2)
                m_CmdLineArgs[parts[0]] = parts[1];
        }
    }
};

// A view of the string's own storage, not a copy: it holds only while text lives unchanged. The
// length is in bytes, without the terminator, so three characters of four bytes each give 12.
std::string_view Bytes(const std::wstring& text) {
    return std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// A variable's name, configuration name and display text, one after the other, as the engine's store
// reads them back by the lengths sent beside them.
std::string VariableText(const std::wstring& name, const CVariable& variable) {
    // The order is fixed: only the first two lengths are sent, and the display text is whatever
    // remains after them.
    std::string text(Bytes(name));
    text += Bytes(variable.GetConfigName());
    text += Bytes(variable.GetDisplayText());
    return text;
}

// The reverse of Bytes. It copies with memcpy because a piece cut from the middle of a message
// need not be aligned for wchar_t. Bytes short of a whole character are dropped: 10 bytes give two
// characters of four bytes.
std::wstring Wide(std::string_view bytes) {
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

// The channel while the library loads: an exception that escapes its static constructors cannot be
// caught across the loader, and std::terminate says what it was before the process ends.
CWorkerChannel* g_Loading = nullptr;

// Answers with the same eLoaded message Load would have sent, with a nonzero code, so the engine's
// wait for the load result ends with a reason. _Exit then leaves without running exit handlers or
// static destructors, whose library is only half initialized.
[[noreturn]] void OnTerminate() {
    if (CWorkerChannel* channel = g_Loading; channel != nullptr && std::current_exception()) {
        std::string message;
        try {
            // ClassifyCurrentException needs a catch block around it, and a terminate handler is
            // not one, so the exception is thrown again just to be caught here.
            std::rethrow_exception(std::current_exception());
        } catch (...) {
            calls_detail::ClassifyCurrentException(message);
        }
        channel->Send(EMessage::eLoaded, {ELIBBAD},
                      "the library's loading threw an exception" + (message.empty() ? std::string() : ": " + message) +
                          "\n");
        std::_Exit(1);
    }
    // Reached outside loading, or when no exception is in flight; nothing is sent to the engine.
    std::abort();
}

// Both the message loop and the object the library's variable and log calls land on. The channel
// holds one message at a time, so m_Mutex must cover a whole exchange, including the reading of
// its answer. Call leaves the mutex free while the test function runs, so that the call-backs can
// take it.
class CWorker : public CRemoteVariables, public CLibraryCalls {
public:
    CWorker(CWorkerChannel& channel, unsigned char* slots) : m_Channel(channel), m_Slots(slots) {}

    // Handles one request at a time; each but eQuit is closed by one final message. The engine's
    // answers to call-backs never come through here, since Exchange receives them while Call is
    // still on the stack.
    int Serve() {
        for (;;) {
            // The engine ends this process if it stops answering; a worker never gives up waiting.
            m_Channel.Receive({});
            switch (m_Channel.Kind()) {
            case EMessage::eLoad:
                Load();
                break;
            case EMessage::eFind: {
                const std::string name(m_Channel.Text());
                void* function = platform::FindSymbol(m_Module, name.c_str());
                // The handle is the function's address in this process. The engine only sends it
                // back in word 0 of eCall, where Call casts it to a pointer again.
                m_Channel.Send(EMessage::eFound, {reinterpret_cast<std::uintptr_t>(function)});
                break;
            }
            case EMessage::eCall:
                Call();
                break;
            case EMessage::eQuit:
                return 0;
            default:
                // Even an unexpected message gets a reply, because the engine may be waiting for
                // one; the loop then goes on.
                m_Channel.Send(EMessage::eThrew, {static_cast<std::uint64_t>(EThrown::eTestSuite)},
                               "The worker process received a message out of turn.");
                break;
            }
        }
    }

    std::uint64_t Read(EDataType type, const std::wstring& text) override {
        return Ask(EMessage::eRead, type, text);
    }
    // The engine answers with an offset, since the shared slots may be mapped at another address
    // there. Offset 64 becomes m_Slots + 64 here.
    void* Reference(EDataType type, const std::wstring& name) override {
        return m_Slots + Ask(EMessage::eReference, type, name);
    }
    // The type is only there because Ask sends one; the message is defined by its name alone.
    bool Exists(const std::wstring& name) override { return Ask(EMessage::eExists, ePVoid, name) != 0; }
    // Does not go through Ask, which returns just one word: here several words and the text must
    // be read before the lock is released.
    CRemoteVariable Describe(const std::wstring& name) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(EMessage::eDescribe, {}, Bytes(name));
        CRemoteVariable found;
        Described(found);
        return found;
    }
    bool FindConfig(const std::wstring& configName, CRemoteVariable& found) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(EMessage::eFindConfig, {}, Bytes(configName));
        // Word 7 says whether a variable was found, and on a miss the caller's record stays
        // untouched. An exception in the engine is a different case, which AskStore has already
        // thrown by now.
        if (m_Channel.Word(7) == 0)
            return false;
        Described(found);
        return true;
    }
    void Add(const std::wstring& name, const CVariable& variable) override {
        // Built before the lock is taken, so that other threads wait only for the exchange itself.
        // Lengths go as bytes: with four-byte characters, a name of two and a configuration name
        // of one are sent as 8 and 4, and the rest is display text.
        const std::string text = VariableText(name, variable);
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(EMessage::eAddVariable,
                 {static_cast<std::uint32_t>(variable.GetType()), variable.IsDefine() ? 1u : 0u,
                  variable.GetRawValue(), name.size() * sizeof(wchar_t),
                  variable.GetConfigName().size() * sizeof(wchar_t)},
                 text);
    }
    void Update(const std::wstring& name, const CVariable& variable) override {
        const std::string text = VariableText(name, variable);
        std::lock_guard<std::mutex> lock(m_Mutex);
        // No define flag or raw value here, so the name's length is word 1, where eAddVariable has
        // it as word 3.
        AskStore(EMessage::eUpdate,
                 {static_cast<std::uint32_t>(variable.GetType()), name.size() * sizeof(wchar_t),
                  variable.GetConfigName().size() * sizeof(wchar_t)},
                 text);
    }
    void Clear(bool finish) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(EMessage::eClearStore, {finish ? 1u : 0u}, {});
    }

    void LogMessage(TEST_STATUS status, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Outside a call no test log is open, so there is nothing to write to (as in the engine).
        if (!m_InCall)
            return;
        // The answer carries nothing this method uses, but it must be received before the next
        // message can be sent.
        Exchange(EMessage::eLogMessage, {status}, text);
    }
    void OutputText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Between calls the engine is not taking call-backs, so a message now would be out of
        // turn.
        if (!m_InCall) {
            // Kept in order with the rest and passed on with the next call.
            m_Pane.AddItem(text.c_str(), static_cast<const CFormatInfo*>(nullptr));
            return;
        }
        Exchange(EMessage::eOutputText, {}, text);
    }

    // RunCallWorker gives this pointer to the updater, and has to take it back before the worker
    // is destroyed.
    COutputBuffer* Pane() { return &m_Pane; }

private:
    // Sets the application state and arguments before loading, because the library's static
    // constructors run during the load and may read them. The text is the path, a zero byte and
    // the packed arguments; without a zero byte it is all path.
    void Load() {
        CAppState& app = *CAppState::m_sTheApp;
        app.m_LogVerbosity = static_cast<std::uint8_t>(m_Channel.Word(0));
        app.m_Validation = static_cast<std::uint8_t>(m_Channel.Word(1));
        app.m_RunType = static_cast<ERunType>(m_Channel.Word(2));
        const std::string_view text = m_Channel.Text();
        const std::size_t end = text.find('\0');
        const std::string path(text.substr(0, end));
        if (end != std::string_view::npos)
            m_Arguments.Unpack(text.substr(end + 1));
        app.m_pIniArgs = &m_Arguments;
        platform::LoadError error;
        // Set only around the load: this is how OnTerminate tells a failed load, which it must
        // report, from a later termination.
        g_Loading = &m_Channel;
        m_Module = platform::LoadDynamicLibrary(path, &error);
        g_Loading = nullptr;
        // Word 0 means success when it is zero, so a failure that came without a code is sent as
        // 1.
        if (m_Module == nullptr)
            m_Channel.Send(EMessage::eLoaded, {error.code == 0 ? 1u : error.code}, error.text);
        else
            m_Channel.Send(EMessage::eLoaded, {0}, platform::LoadedLibraryPath(m_Module)); // the file it found
    }

    // Turns the message into arguments, runs the function, sends back changed variables and queued
    // pane text, and closes with exactly one eReturned or eThrew. All words are read first, since
    // the first call-back replaces the message.
    void Call() {
        void* function = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_Channel.Word(0)));
        const calls_detail::CCallShape shape = calls_detail::CCallShape::Unpack(m_Channel.Word(1));
        // The shape's count has eight bits and could say up to 255; the limit keeps the loop
        // inside the slots array.
        const std::size_t count = std::min<std::size_t>(shape.count, calls_detail::kMaxCallArguments);
        std::uint64_t slots[calls_detail::kMaxCallArguments] = {};
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t slot = m_Channel.Word(calls_detail::kCallSlots + i);
            // Bit i describes argument i: with byReference 2, only argument 1 is an offset to turn
            // into a pointer. A display argument ignores the word sent and gets this process's
            // queue. If both bits are set, byReference wins.
            if ((shape.byReference >> i) & 1u)
                slot = reinterpret_cast<std::uintptr_t>(m_Slots + slot);
            else if ((shape.display >> i) & 1u)
                slot = reinterpret_cast<std::uintptr_t>(&m_Pane);
            slots[i] = slot;
        }
        if (shape.stateFollows) {
            // What the engine's run has set since the last call (its verbosity, its run type) holds here
            // too.
            const std::size_t at = calls_detail::kCallSlots + count;
            // The state starts right after the slots in use: with three arguments, at is 2 + 3 = 5
            // and the seven fields are words 5 to 11, in this fixed order.
            CAppState& app = *CAppState::m_sTheApp;
            app.m_LogVerbosity = static_cast<std::uint8_t>(m_Channel.Word(at));
            app.m_Validation = static_cast<std::uint8_t>(m_Channel.Word(at + 1));
            app.m_RunType = static_cast<ERunType>(m_Channel.Word(at + 2));
            app.m_PromptForParams = static_cast<std::uint8_t>(m_Channel.Word(at + 3));
            app.m_PromptForParamsMode = static_cast<std::int32_t>(m_Channel.Word(at + 4));
            app.m_WaitSelector = static_cast<std::uint8_t>(m_Channel.Word(at + 5));
            app.m_MinDisplayUpdateTime = static_cast<std::uint32_t>(m_Channel.Word(at + 6));
        }
        {
            // The lock covers only the flag. It must be released before the function runs, as the
            // call-backs lock the same mutex, which is not recursive, and would wait forever.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_InCall = true;
        }
        CAppState::FunctionIsExecuting(true);
        std::uint32_t status = 0;
        bool threw = false;
        std::string message;
        EThrown kind = EThrown::eOther;
        try {
            // Inside the try block, so that a failure here is reported like one of the function,
            // which is then not called.
            if (shape.refreshMirrors)
                RefreshMirrors();
            status = calls_detail::CallCollectingStepFailure(function, slots, count);
        } catch (...) {
            threw = true;
            kind = calls_detail::ClassifyCurrentException(message);
        }
        // Done even after an exception, as the function may have changed variables before it
        // threw. It has to come before m_InCall is cleared, because AskStore refuses store
        // operations after that.
        try {
            PushMirrorChanges();
        } catch (...) {
            std::string pushed;
            const EThrown pushedKind = calls_detail::ClassifyCurrentException(pushed);
            // The function's own exception is the one reported; one from the push counts only if
            // there was no other.
            if (!threw) {
                threw = true;
                kind = pushedKind;
                message = pushed;
            }
        }
        CAppState::FunctionIsExecuting(false);
        // Held until the final message is out, so that no call-back from another thread can slip
        // in between. Threads that come later find m_InCall false.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_InCall = false;
        // Must precede the result, which ends the engine's handling of call-backs for this call.
        FlushPane();
        if (threw)
            m_Channel.Send(EMessage::eThrew, {static_cast<std::uint64_t>(kind)}, message);
        else
            m_Channel.Send(EMessage::eReturned, {status});
    }

    // Word 1 is read while the lock is held; another thread's Send would replace the answer.
    std::uint64_t Ask(EMessage kind, EDataType type, const std::wstring& text) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        AskStore(kind, {static_cast<std::uint64_t>(type)}, Bytes(text));
        return m_Channel.Word(1);
    }

    // One operation of the engine's store: its answer, or the exception it threw. The caller holds
    // m_Mutex.
    void AskStore(EMessage kind, std::initializer_list<std::uint64_t> words, std::string_view text) {
        // Thrown here without asking the engine, which answers store requests only during a call.
        // Static constructors of the library meet this too.
        if (!m_InCall)
            throw CTestSuiteException("The variable store is reachable only while a test function runs.");
        Exchange(kind, words, text);
        // Word 0 flags an exception and word 2 gives its kind, so the library sees the same type
        // and message as if the store were in its own process.
        if (m_Channel.Word(0) != 0)
            calls_detail::ThrowAs(static_cast<EThrown>(m_Channel.Word(2)), std::string(m_Channel.Text()));
    }

    // The variable the engine's answer describes.
    void Described(CRemoteVariable& found) {
        // This view, like the words below, lasts until the next Send, so the caller must hold
        // m_Mutex; Wide makes the copies that outlive it.
        const std::string_view text = m_Channel.Text();
        // Both lengths are cut to what the text holds, so substr stays in range. With 20 bytes of
        // text and lengths 12 and 16, the configuration name gets the remaining 8 and the display
        // text is empty.
        const std::size_t nameBytes = std::min<std::size_t>(m_Channel.Word(5), text.size());
        const std::size_t configBytes = std::min<std::size_t>(m_Channel.Word(6), text.size() - nameBytes);
        found.name = Wide(text.substr(0, nameBytes));
        found.configName = Wide(text.substr(nameBytes, configBytes));
        found.displayText = Wide(text.substr(nameBytes + configBytes));
        // Goes through 32 signed bits so that a negative type survives the unsigned word:
        // 0xFFFFFFFF becomes -1.
        found.type = static_cast<EDataType>(static_cast<std::int32_t>(m_Channel.Word(3)));
        found.isDefine = m_Channel.Word(4) != 0;
        found.slot = m_Slots + m_Channel.Word(1);
    }

    // One call-back and its answer; what the library queued for the pane goes first, to keep the order.
    // The caller holds m_Mutex.
    void Exchange(EMessage kind, std::initializer_list<std::uint64_t> words, std::string_view text) {
        FlushPane();
        m_Channel.Send(kind, words, text);
        m_Channel.Receive({});
    }

    // What the library queued for the pane, all in one message, in order.
    void FlushPane() {
        if (m_Pane.Pending() == 0)
            return;
        COutputDataTable* table = m_Pane.GetText();
        // The entries are packed without padding, and the format goes as its raw bytes, so both
        // processes must be built with the same CFormatInfo. The first byte tells an entry without
        // text from one whose text is empty.
        std::string bytes;
        for (const COutputEntry& entry : *table) {
            bytes += entry.hasText ? '\1' : '\0';
            bytes.append(reinterpret_cast<const char*>(&entry.format), sizeof(CFormatInfo));
            const std::uint64_t length = entry.text.size() * sizeof(wchar_t);
            bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
            bytes += Bytes(entry.text);
        }
        // Read before the table is deleted on the next line.
        const std::uint64_t count = table->size();
        COutputBuffer::DeleteDataTable(table);
        // Sent directly, since Exchange would call this method again.
        m_Channel.Send(EMessage::ePaneItems, {count}, bytes);
        m_Channel.Receive({});
    }

    CWorkerChannel& m_Channel;
    // Start of the shared value slots as mapped in this process; messages carry offsets from it,
    // not pointers.
    unsigned char* m_Slots;
    HMODULE m_Module = nullptr;
    // The application state keeps a pointer to this after Load, so it must live as long as the
    // library may read settings.
    CWorkerArguments m_Arguments;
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

int RunCallWorker(int argc, char** argv) {
    std::size_t slotsFd = 0, slotsSize = 0, channelFd = 0, channelSize = 0;
    // The argument count is tested first, so the later positions exist. The channel's size must
    // equal the compiled block size, because both sides compute positions in the block from that
    // constant.
    if (argc != 7 || std::strcmp(argv[1], "--slots") != 0 || std::strcmp(argv[4], "--channel") != 0 ||
        !ReadNumber(argv[2], slotsFd) || !ReadNumber(argv[3], slotsSize) || !ReadNumber(argv[5], channelFd) ||
        !ReadNumber(argv[6], channelSize) || channelSize != CWorkerChannel::kBlockSize) {
        std::fputs("ztsuite-worker: runs a test library's calls for ztsuite, which starts it; not for use "
                   "on its own\n",
                   stderr);
        return 2;
    }
    if (!platform::BecomeSupervisedChild())
        return 1;
    // What a test library prints reaches the terminal or the pipe as it prints it, even if it crashes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    try {
        platform::CSharedMemory slots =
            platform::CSharedMemory::Attach(static_cast<int>(slotsFd), slotsSize);
        platform::CSharedMemory block =
            platform::CSharedMemory::Attach(static_cast<int>(channelFd), channelSize);
        // False makes this the worker's side, which leaves the block's contents alone; the
        // engine's side has zeroed it.
        CWorkerChannel channel(block.Data(), false);
        if (!channel.HoldLife()) {
            std::fputs("ztsuite-worker: the channel's life mark cannot be held\n", stderr);
            return 1;
        }
        // Declared after the mappings and the channel it refers to, so it is destroyed before
        // them.
        CWorker worker(channel, static_cast<unsigned char*>(slots.Data()));
        // These hooks must be in place before Serve, since loading the library can already call
        // them.
        std::set_terminate(OnTerminate);
        SetRemoteVariables(&worker);
        SetLibraryCalls(&worker);
        // Pane text the library queues any way (through an RT_DISPLAY_TEXT argument or the updater's
        // queue) collects in one queue, passed on in order.
        CUIUpdate::GetUIUpdate()->SetBuffer(worker.Pane());
        const int status = worker.Serve();
        // Withdrawn while the worker still exists, so that code running later, such as static
        // destructors, does not reach a destroyed object.
        CUIUpdate::GetUIUpdate()->SetBuffer(nullptr);
        SetRemoteVariables(nullptr);
        SetLibraryCalls(nullptr);
        return status;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "ztsuite-worker: %s\n", error.what());
        return 1;
    }
}
