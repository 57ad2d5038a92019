// Private to calls/: the channel between the engine and its worker process. One block of shared
// memory holds one message at a time; the two sides take turns (a call, the library's call-backs and
// their answers, the result), each waking the other through a futex word after a short spin, so that
// a round trip costs well under a microsecond when each side has a core.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace calls_detail {

// The kinds of message; what each carries is its struct in WorkerMessages.h.
enum class EMessage : std::uint32_t {
    eHello = 1, // either way, first of all: kept as it is in every version (CHello)
    // engine to worker
    eLoad,
    eFind,
    eCall,
    eAnswer,
    eDescribed,
    eQuit,
    // worker to engine
    eLoaded,
    eFound,
    eReturned,
    eRead,
    eReference,
    eExists,
    eLogMessage,
    eOutputText,
    ePaneItems,
    eDescribe,
    eFindConfig,
    eAddVariable,
    eClearStore,
    eUpdate,
    eMeasure,
    // either way
    eThrew,
    ePiece,      // the channel's own: the next piece of a text longer than the block holds
    ePieceTaken, // the channel's own: the piece was copied out, the block is free for the next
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
