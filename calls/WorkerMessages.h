// Private to calls/: what the engine and its worker process say to each other, one struct per message.
// Each struct's Encode and Decode are the one description of its fields, used by both sides; the
// channel (WorkerChannel.h) only carries words and a text. A message's texts are views: on the sending
// side of the caller's data, on the receiving side of the channel's text, valid until that side's next
// Send.
#pragma once

#include "calls/CallDispatch.h"
#include "calls/WorkerChannel.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/Measurement.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <algorithm>

class COutputBuffer;
struct CFormatInfo;

namespace calls_detail {

// The version of everything below. The engine says it first (CHello) and refuses a worker that answers
// with another: a worker program of another build (ZTSUITE_WORKER names any) would read every later
// message wrong. Raise it whenever a message's fields or their order change.
constexpr std::uint32_t kWorkerProtocol = 4;
// What a worker that answers the hello with anything but a hello speaks: the protocol before the check.
constexpr std::uint32_t kProtocolBeforeHello = 1;

// The words and the text of a message being written. The first text field is only referred to; a
// second one joins it into one text of its own.
class CMessageWriter {
public:
    void Word(std::uint64_t word) {
        assert(m_Count < CWorkerChannel::kWords && "a message fits the mailbox's words");
        m_Words[m_Count++] = word;
    }
    void Text(std::string_view part);
    // A text field that another follows: its length goes in the words, so that the reader finds the next.
    void SizedText(std::string_view part) {
        Word(part.size());
        Text(part);
    }

    const std::uint64_t* Words() const { return m_Words; }
    std::size_t Count() const { return m_Count; }
    std::string_view WrittenText() const { return m_Joined ? std::string_view(m_Owned) : m_Text; }

private:
    std::uint64_t m_Words[CWorkerChannel::kWords];
    std::size_t m_Count = 0;
    std::string_view m_Text;
    std::string m_Owned;
    bool m_Joined = false;
};

// The fields of a message received, read in the order they were written. A word not sent reads as 0,
// a sized text longer than what came is cut to it.
class CMessageReader {
public:
    explicit CMessageReader(const CWorkerChannel& channel) : m_Channel(channel), m_Text(channel.Text()) {}
    std::uint64_t Word() { return m_Channel.Word(m_Next++); }
    std::string_view SizedText() {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(Word(), m_Text.size()));
        const std::string_view part = m_Text.substr(0, size);
        m_Text.remove_prefix(size);
        return part;
    }
    // The rest of the text.
    std::string_view Text() { return std::exchange(m_Text, std::string_view()); }

private:
    const CWorkerChannel& m_Channel;
    std::string_view m_Text;
    std::size_t m_Next = 0;
};

// A wide text as it travels: its wchar_t bytes, made from a text without a copy.
struct CWideText {
    std::string_view bytes;

    CWideText() = default;
    CWideText(std::wstring_view text)
        : bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)) {}
    CWideText(const std::wstring& text) : CWideText(std::wstring_view(text)) {}
    static CWideText FromBytes(std::string_view bytes) {
        CWideText text;
        text.bytes = bytes;
        return text;
    }
    // A copy, made from whole wchar_t units (the bytes need not be aligned).
    std::wstring Wide() const;
};

// The application state the worker's library reads: the engine's, sent with the load and again with a
// call after it changed.
struct CWorkerState {
    std::uint8_t logVerbosity = 0;
    std::uint8_t validation = 0;
    ERunType runType = eNormalRun;
    std::uint8_t promptForParams = 0;
    std::int32_t promptForParamsMode = 0;
    std::uint8_t waitSelector = 0;
    std::uint32_t minDisplayUpdateTime = 0;

    static CWorkerState Of(const CAppState& app);
    void ApplyTo(CAppState& app) const;
    bool operator==(const CWorkerState&) const = default;
    void Encode(CMessageWriter& out) const;
    void Decode(CMessageReader& in);
};

// A variable as one side hands it to the other: to add, to update, or (the engine's answer) to mirror.
// `value` is the raw value to add, or the offset of the variable's value slot in the shared slots.
struct CVariableFields {
    EDataType type = ePVoid;
    bool isDefine = false;
    std::uint64_t value = 0;
    CWideText name;
    CWideText configName;
    CWideText displayText;

    void Encode(CMessageWriter& out) const;
    void Decode(CMessageReader& in);
};

// ---- either way

// The first message of all, from the engine, and the worker's answer: each side's protocol version.
// Its kind and its one word stay as they are in every version.
struct CHello {
    static constexpr EMessage kKind = EMessage::eHello;
    std::uint32_t version = kWorkerProtocol;
    void Encode(CMessageWriter& out) const { out.Word(version); }
    void Decode(CMessageReader& in) { version = static_cast<std::uint32_t>(in.Word()); }
};

// An exception: the worker's call threw it, or the engine's store threw it at a call-back. The other
// side throws the same kind with the same message (ThrowAs).
struct CThrew {
    static constexpr EMessage kKind = EMessage::eThrew;
    EThrown kind = EThrown::eOther;
    std::string_view message;
    void Encode(CMessageWriter& out) const {
        out.Word(static_cast<std::uint64_t>(kind));
        out.Text(message);
    }
    void Decode(CMessageReader& in) {
        kind = static_cast<EThrown>(in.Word());
        message = in.Text();
    }
};

// ---- engine to worker

// Load the test library at `path`, with the run's argument store (packed by PackArguments).
struct CLoad {
    static constexpr EMessage kKind = EMessage::eLoad;
    CWorkerState state;
    std::string_view path;
    std::string_view arguments;
    void Encode(CMessageWriter& out) const;
    void Decode(CMessageReader& in);
};
// The argument store in one text (every INI entry and command-line argument), and the store the
// worker makes of it again, so that a library reading its settings finds them.
std::string PackArguments(const CIniArgs* args);
class CReceivedArguments : public CIniArgs {
public:
    void Unpack(std::string_view packed);
};

struct CFind {
    static constexpr EMessage kKind = EMessage::eFind;
    std::string_view name;
    void Encode(CMessageWriter& out) const { out.Text(name); }
    void Decode(CMessageReader& in) { name = in.Text(); }
};

// A call of a found function. Its words are laid out so that a call of up to four arguments fits the
// first cache line of its mailbox: the function, the shape in one word, the slots, then the state.
struct CCall {
    static constexpr EMessage kKind = EMessage::eCall;
    std::uint64_t function = 0;
    std::uint32_t count = 0;
    std::uint32_t byReference = 0; // a bit per slot: an offset into the value slots
    std::uint32_t display = 0;     // a bit per slot: the pane's queue
    bool refreshMirrors = false;   // the engine changed a variable the worker's library was handed
    bool stateFollows = false;     // `state` changed since the last call
    std::uint64_t slots[kMaxCallArguments] = {};
    CWorkerState state;
    void Encode(CMessageWriter& out) const;
    void Decode(CMessageReader& in);
};

// The engine's answer to a call-back: the value or address offset asked for, or 0/1 for a question.
struct CAnswer {
    static constexpr EMessage kKind = EMessage::eAnswer;
    std::uint64_t value = 0;
    void Encode(CMessageWriter& out) const { out.Word(value); }
    void Decode(CMessageReader& in) { value = in.Word(); }
};

// The engine's answer to CDescribe and CFindConfig: the variable, whose slot the worker's mirror uses.
struct CDescribed {
    static constexpr EMessage kKind = EMessage::eDescribed;
    bool found = false;
    CVariableFields variable;
    void Encode(CMessageWriter& out) const {
        out.Word(found ? 1 : 0);
        if (found)
            variable.Encode(out);
    }
    void Decode(CMessageReader& in) {
        found = in.Word() != 0;
        if (found)
            variable.Decode(in);
    }
};

struct CQuit {
    static constexpr EMessage kKind = EMessage::eQuit;
    void Encode(CMessageWriter&) const {}
    void Decode(CMessageReader&) {}
};

// ---- worker to engine

// The load's end: code 0, the file the loader found and the address of the worker's pane queue (what
// an RT_DISPLAY_TEXT variable holds while this worker serves), or the load error's code and its
// diagnostic.
struct CLoaded {
    static constexpr EMessage kKind = EMessage::eLoaded;
    std::uint32_t code = 0;
    std::string_view text;
    std::uint64_t pane = 0;
    void Encode(CMessageWriter& out) const {
        out.Word(code);
        out.Word(pane);
        out.Text(text);
    }
    void Decode(CMessageReader& in) {
        code = static_cast<std::uint32_t>(in.Word());
        pane = in.Word();
        text = in.Text();
    }
};

struct CFound {
    static constexpr EMessage kKind = EMessage::eFound;
    std::uint64_t handle = 0; // 0: not exported
    void Encode(CMessageWriter& out) const { out.Word(handle); }
    void Decode(CMessageReader& in) { handle = in.Word(); }
};

struct CReturned {
    static constexpr EMessage kKind = EMessage::eReturned;
    std::uint32_t status = 0;
    void Encode(CMessageWriter& out) const { out.Word(status); }
    void Decode(CMessageReader& in) { status = static_cast<std::uint32_t>(in.Word()); }
};

// A typed getter (eRead: the value) or reference getter (eReference: the slot's offset) of the store.
template <EMessage K>
struct CTypedName {
    static constexpr EMessage kKind = K;
    EDataType type = ePVoid;
    CWideText name;
    void Encode(CMessageWriter& out) const {
        out.Word(static_cast<std::uint32_t>(type));
        out.Text(name.bytes);
    }
    void Decode(CMessageReader& in) {
        type = static_cast<EDataType>(static_cast<std::int32_t>(in.Word()));
        name = CWideText::FromBytes(in.Text());
    }
};
using CRead = CTypedName<EMessage::eRead>;
using CReference = CTypedName<EMessage::eReference>;

// A question of the store by one name: VariableExists, GetVariable, GetConfig.
template <EMessage K>
struct CNamed {
    static constexpr EMessage kKind = K;
    CWideText name;
    void Encode(CMessageWriter& out) const { out.Text(name.bytes); }
    void Decode(CMessageReader& in) { name = CWideText::FromBytes(in.Text()); }
};
using CExists = CNamed<EMessage::eExists>;
using CDescribe = CNamed<EMessage::eDescribe>;
using CFindConfig = CNamed<EMessage::eFindConfig>;

struct CAddVariable {
    static constexpr EMessage kKind = EMessage::eAddVariable;
    CVariableFields variable; // value: the raw value
    void Encode(CMessageWriter& out) const { variable.Encode(out); }
    void Decode(CMessageReader& in) { variable.Decode(in); }
};

// The type, configuration name and display text the library gave a variable it was handed.
struct CUpdate {
    static constexpr EMessage kKind = EMessage::eUpdate;
    CVariableFields variable;
    void Encode(CMessageWriter& out) const { variable.Encode(out); }
    void Decode(CMessageReader& in) { variable.Decode(in); }
};

struct CClearStore {
    static constexpr EMessage kKind = EMessage::eClearStore;
    bool finish = false; // VarListFin rather than Clear
    void Encode(CMessageWriter& out) const { out.Word(finish ? 1 : 0); }
    void Decode(CMessageReader& in) { finish = in.Word() != 0; }
};

struct CLogMessage {
    static constexpr EMessage kKind = EMessage::eLogMessage;
    TEST_STATUS status = 0;
    std::string_view text; // UTF-8
    void Encode(CMessageWriter& out) const {
        out.Word(status);
        out.Text(text);
    }
    void Decode(CMessageReader& in) {
        status = static_cast<TEST_STATUS>(in.Word());
        text = in.Text();
    }
};

// A measurement the library recorded, as it gave it (no verdict yet); the engine answers 1 when it
// passed or has no limits, 0 otherwise, or with the exception a refused call throws.
struct CMeasure {
    static constexpr EMessage kKind = EMessage::eMeasure;
    CMeasurement measurement;
    void Encode(CMessageWriter& out) const;
    void Decode(CMessageReader& in);
};

struct COutputText {
    static constexpr EMessage kKind = EMessage::eOutputText;
    std::string_view text; // UTF-8
    void Encode(CMessageWriter& out) const { out.Text(text); }
    void Decode(CMessageReader& in) { text = in.Text(); }
};

// What the library queued for the pane, in order: texts with their formats, and formats alone.
struct CPaneItems {
    static constexpr EMessage kKind = EMessage::ePaneItems;
    std::uint64_t count = 0;
    std::string_view items; // for each: a has-text byte, the format, the text's byte length, the text
    void Encode(CMessageWriter& out) const {
        out.Word(count);
        out.Text(items);
    }
    void Decode(CMessageReader& in) {
        count = in.Word();
        items = in.Text();
    }
    // Takes what `pane` holds, in the form `items` carries; `count` is set, `items` refers to `packed`.
    void Take(COutputBuffer& pane, std::string& packed);
    // Adds the items to `pane`, in order; throws CTestSuiteException for items cut short.
    void AddTo(COutputBuffer& pane) const;
};

// ---- sending and receiving

// Sends `message`; false when `stillWaiting` gave up while a long text went in pieces.
template <class M>
bool Send(CWorkerChannel& channel, const M& message, const std::function<bool()>& stillWaiting = {}) {
    CMessageWriter out;
    message.Encode(out);
    return channel.Send(M::kKind, out.Words(), out.Count(), out.WrittenText(), stillWaiting);
}

// The message received last, as an `M` (the caller has looked at its kind).
template <class M>
M Received(const CWorkerChannel& channel) {
    assert(channel.Kind() == M::kKind && "the message read is the one received");
    CMessageReader in(channel);
    M message;
    message.Decode(in);
    return message;
}

} // namespace calls_detail
