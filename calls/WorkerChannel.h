// Private to calls/: the channel between the engine and its worker process. One block of shared
// memory holds one message at a time; the two sides take turns (a call, the library's call-backs and
// their answers, the result), each waking the other through a futex word after a short spin, so that
// a round trip costs well under a microsecond when each side has a core.
#pragma once

#include "calls/CallDispatch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace calls_detail {

enum class EMessage : std::uint32_t {
    // engine to worker
    eSetup = 1, // words: verbosity, validation, run type
    eArgument,  // text: section '\0' key '\0' value, one entry of the argument store
    eLoad,      // text: the library's path
    eFind,      // text: the function's name
    eCall,      // words: handle, the call's shape (CCallShape), the slots, then the application state
                // (kCallState words) when the shape says it changed since the last call
    eAnswer,    // words: 0 or 1 (an exception follows), value, exception kind; text: its message.
                // Describing a variable, words 3 to 6 are type, define, name bytes, config bytes and the
                // text is name, config and display text (wchar_t), the value its slot's offset.
    eQuit,
    // worker to engine
    eLoaded,     // words: 0, or the load error's code; text: its diagnostic
    eFound,      // words: handle (0: not exported)
    eReturned,   // words: status
    eThrew,      // words: exception kind; text: message
    eRead,       // words: data type; text: the value text (UTF-16 code units as bytes)
    eReference,  // words: data type; text: the name
    eExists,     // text: the name
    eLogMessage, // words: status; text: UTF-8
    eOutputText, // text: UTF-8
    ePaneItems,  // words: the count; text: for each, a has-text byte, the format's bytes, the text's
                 // length in bytes (8 bytes) and the text (wchar_t)
    eDescribe,   // text: the name (GetVariable)
    eFindConfig, // text: the configuration name (GetConfig)
    eAddVariable, // words: type, define, raw value, name bytes, config bytes; text: name, config, display
    eClearStore,  // words: 1 for VarListFin, 0 for Clear
    eUpdate,      // words: type, name bytes, config bytes; text: name, config, display text
    // either way
    ePiece,      // text: the next piece of a text longer than the block holds; its message follows
    ePieceTaken, // the piece was copied out: the block is free for the next
};

// The application state fields an eCall carries when they changed, so that the worker's are the
// engine's during the call: verbosity, validation, run type, prompt-for-parameters flag and mode, wait
// selector, minimum display update time.
constexpr std::size_t kCallState = 7;
// The words of an eCall before its slots.
constexpr std::size_t kCallSlots = 2;

// What an eCall's second word says of the call, packed into one word so that a call of up to four
// arguments fits in the first cache line of its message.
struct CCallShape {
    std::uint32_t count = 0;
    std::uint32_t byReference = 0; // a bit per slot: an offset into the value slots
    std::uint32_t display = 0;     // a bit per slot: the pane's queue
    bool stateFollows = false;     // kCallState words follow the slots
    bool refreshMirrors = false;   // the engine changed a variable the worker's library was handed

    static_assert(calls_detail::kMaxCallArguments <= 20, "a mask of 20 bits per kind of slot");
    std::uint64_t Pack() const {
        return (std::uint64_t{byReference} & 0xFFFFF) | (std::uint64_t{display} & 0xFFFFF) << 20 |
               std::uint64_t{count & 0xFF} << 40 | std::uint64_t{stateFollows} << 48 |
               std::uint64_t{refreshMirrors} << 49;
    }
    static CCallShape Unpack(std::uint64_t word) {
        CCallShape shape;
        shape.byReference = static_cast<std::uint32_t>(word & 0xFFFFF);
        shape.display = static_cast<std::uint32_t>(word >> 20 & 0xFFFFF);
        shape.count = static_cast<std::uint32_t>(word >> 40 & 0xFF);
        shape.stateFollows = (word >> 48 & 1) != 0;
        shape.refreshMirrors = (word >> 49 & 1) != 0;
        return shape;
    }
};

// What an exception was, so that the other side throws the same type with the same message.
enum class EThrown : std::uint64_t {
    eZT = 0,
    eDOMDoc,
    eTestSuite,
    eRunTime,
    eParseTree,
    eApp,
    eIos,
    eStd,
    eBadAlloc,
    eOther, // not a std::exception
};

// Call inside a catch block: the kind of the exception in flight, and its message.
EThrown ClassifyCurrentException(std::string& message);
// Throws an exception of `kind` whose what() is `message`.
[[noreturn]] void ThrowAs(EThrown kind, const std::string& message);

class CWorkerChannel {
public:
    static constexpr std::size_t kWords = 32;
    // The block's size, and how much of a message's text it holds: a longer text travels in pieces of
    // that size, each copied out by the receiver before the next, and arrives whole.
    static constexpr std::size_t kBlockSize = std::size_t{4} << 20;
    static constexpr std::size_t kHeaderSize = 1024;
    static constexpr std::size_t kTextCapacity = kBlockSize - kHeaderSize;

    // Over a block of kBlockSize bytes that both sides map; `engineSide` says which side this is.
    // The engine side zeroes the block.
    CWorkerChannel(void* block, bool engineSide);

    // Writes a message and hands the turn to the other side. A text longer than kTextCapacity goes
    // ahead in pieces, each waited for as Receive waits; false when `stillWaiting` gave up meanwhile.
    bool Send(EMessage kind, std::initializer_list<std::uint64_t> words = {}, std::string_view text = {},
              const std::function<bool()>& stillWaiting = {});
    // The same with the words from an array.
    bool Send(EMessage kind, const std::uint64_t* words, std::size_t count, std::string_view text,
              const std::function<bool()>& stillWaiting = {});
    // Waits for the other side's next message, its text put together when it came in pieces. While
    // waiting, `stillWaiting` (may be empty) is asked about every 20 ms; when it answers false, Receive
    // gives up and returns false.
    bool Receive(const std::function<bool()>& stillWaiting);

    // The worker side, once at its start: it holds the block's life mark until it ends.
    bool HoldLife();
    // The engine side: true while the worker that holds the life mark still lives. A look at memory, no
    // system call, so it can be asked before every call.
    bool WorkerAlive() const;

    // The message received last, valid until the next Send.
    EMessage Kind() const;
    std::uint64_t Word(std::size_t index) const;
    std::string_view Text() const;

private:
    // One message of at most kTextCapacity bytes of text, and the wait for the other side's turn.
    void Post(EMessage kind, const std::uint64_t* words, std::size_t count, std::string_view text);
    bool WaitTurn(const std::function<bool()>& stillWaiting);

    struct Mailbox;
    struct Block;
    Block* m_Block;
    bool m_EngineSide;
    Mailbox* m_Out;
    Mailbox* m_In;
    std::uint32_t m_Seen = 0;
    // The text of a message that came in pieces.
    std::string m_Assembled;
    bool m_InPieces = false;
};

} // namespace calls_detail
