// The channel's turns and the exception kinds it carries.
#include "calls/WorkerChannel.h"

#include "platform/WakeWord.h"
#include "ztsuite/Exceptions.h"

#include <chrono>
#include <cstring>
#include <ios>
#include <new>

namespace calls_detail {

namespace {

// An exception of the standard library's kinds carries its what() through unchanged, which their own
// constructors would add to.
class CRemoteIosFailure : public std::ios_base::failure {
public:
    explicit CRemoteIosFailure(std::string message) : std::ios_base::failure(""), m_Message(std::move(message)) {}
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

class CRemoteException : public std::exception {
public:
    explicit CRemoteException(std::string message) : m_Message(std::move(message)) {}
    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// Whatever is not a std::exception arrives as this.
struct CRemoteForeign {};

// How long a side spins before it sleeps: long enough to catch an answer that is on its way, short
// enough not to burn a core while a test function takes its time.
constexpr auto kSpin = std::chrono::microseconds(100);
constexpr int kSliceMs = 20;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

EThrown ClassifyCurrentException(std::string& message) {
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        message = e.what();
        return EThrown::eBadAlloc;
    } catch (const std::ios_base::failure& e) {
        message = e.what();
        return EThrown::eIos;
    } catch (const CTestSuiteException& e) {
        message = e.what();
        return EThrown::eTestSuite;
    } catch (const CZTDOMDocException& e) {
        message = e.what();
        return EThrown::eDOMDoc;
    } catch (const CZTRunTimeException& e) {
        message = e.what();
        return EThrown::eRunTime;
    } catch (const CZTParseTreeException& e) {
        message = e.what();
        return EThrown::eParseTree;
    } catch (const CZTAppException& e) {
        message = e.what();
        return EThrown::eApp;
    } catch (const CZTException& e) {
        message = e.what();
        return EThrown::eZT;
    } catch (const std::exception& e) {
        message = e.what();
        return EThrown::eStd;
    } catch (...) {
        message.clear();
        return EThrown::eOther;
    }
}

void ThrowAs(EThrown kind, const std::string& message) {
    switch (kind) {
    case EThrown::eZT:
        throw CZTException(message);
    case EThrown::eDOMDoc:
        throw CZTDOMDocException(message);
    case EThrown::eTestSuite:
        throw CTestSuiteException(message);
    case EThrown::eRunTime:
        throw CZTRunTimeException(message);
    case EThrown::eParseTree:
        throw CZTParseTreeException(message);
    case EThrown::eApp:
        throw CZTAppException(message);
    case EThrown::eIos:
        throw CRemoteIosFailure(message);
    case EThrown::eStd:
        throw CRemoteException(message);
    case EThrown::eBadAlloc:
        throw std::bad_alloc();
    case EThrown::eOther:
        break;
    }
    throw CRemoteForeign{};
}

// A message travels in the mailbox of its direction: the turn word, the header and the words start on
// one cache line, so that handing over the turn moves the message with it, and neither side ever writes
// a line the other side has just written. Only the text, which one side writes at a time, is shared.
struct CWorkerChannel::Mailbox {
    // Bumped by the side that sends; the side that receives waits on it.
    alignas(64) std::atomic<std::uint32_t> turn;
    // Set while the receiving side sleeps in the kernel: only then does a wake-up cost a system call.
    std::atomic<std::uint16_t> sleeps;
    // The processor the sending side ran on when it sent: a receiver on the same one does not spin.
    std::uint16_t senderProcessor;
    std::uint16_t kind;
    std::uint16_t wordCount;
    std::uint32_t textLength;
    // The first six share the turn's line: a call with four arguments and every answer fit there.
    std::uint64_t words[kWords];
};
static_assert(sizeof(EMessage) == 4 && CWorkerChannel::kWords <= 0xFFFF && CWorkerChannel::kBlockSize <= 0xFFFFFFFFu,
              "the header's fields hold what they carry");

struct CWorkerChannel::Block {
    Mailbox toWorker;
    Mailbox toEngine;
    // Held by the worker for as long as it lives.
    alignas(64) unsigned char workerLife[platform::kLifeMarkSize];
    alignas(64) char text[1];
};

CWorkerChannel::CWorkerChannel(void* block, bool engineSide)
    : m_Block(static_cast<Block*>(block)), m_EngineSide(engineSide),
      m_Out(engineSide ? &m_Block->toWorker : &m_Block->toEngine),
      m_In(engineSide ? &m_Block->toEngine : &m_Block->toWorker) {
    static_assert(offsetof(Block, text) <= kHeaderSize, "the header fits before the text");
    static_assert(offsetof(Mailbox, words) + 6 * sizeof(std::uint64_t) <= 64,
                  "the turn's line holds the header and six words");
    if (engineSide) {
        std::memset(block, 0, offsetof(Block, text));
        platform::InitLifeMark(m_Block->workerLife);
    }
}

bool CWorkerChannel::HoldLife() { return !m_EngineSide && platform::HoldLifeMark(m_Block->workerLife); }

bool CWorkerChannel::WorkerAlive() const { return platform::LifeMarkHeld(m_Block->workerLife); }

bool CWorkerChannel::Send(EMessage kind, std::initializer_list<std::uint64_t> words, std::string_view text,
                          const std::function<bool()>& stillWaiting) {
    return Send(kind, words.begin(), words.size(), text, stillWaiting);
}

bool CWorkerChannel::Send(EMessage kind, const std::uint64_t* words, std::size_t count, std::string_view text,
                          const std::function<bool()>& stillWaiting) {
    m_Assembled.clear();
    m_InPieces = false;
    while (text.size() > kTextCapacity) {
        Post(EMessage::ePiece, nullptr, 0, text.substr(0, kTextCapacity));
        if (!WaitTurn(stillWaiting))
            return false;
        text.remove_prefix(kTextCapacity);
    }
    Post(kind, words, count, text);
    return true;
}

bool CWorkerChannel::Receive(const std::function<bool()>& stillWaiting) {
    m_Assembled.clear();
    m_InPieces = false;
    for (;;) {
        if (!WaitTurn(stillWaiting))
            return false;
        if (Kind() != EMessage::ePiece)
            break;
        m_Assembled += std::string_view(m_Block->text, static_cast<std::size_t>(m_In->textLength));
        m_InPieces = true;
        Post(EMessage::ePieceTaken, nullptr, 0, {});
    }
    if (m_InPieces)
        m_Assembled += std::string_view(m_Block->text, static_cast<std::size_t>(m_In->textLength));
    return true;
}

void CWorkerChannel::Post(EMessage kind, const std::uint64_t* words, std::size_t count, std::string_view text) {
    Mailbox& out = *m_Out;
    if (!text.empty())
        std::memcpy(m_Block->text, text.data(), text.size());
    out.kind = static_cast<std::uint16_t>(kind);
    out.wordCount = static_cast<std::uint16_t>(count < kWords ? count : kWords);
    for (std::size_t i = 0; i < out.wordCount; ++i)
        out.words[i] = words[i];
    out.textLength = static_cast<std::uint32_t>(text.size());
    out.senderProcessor = static_cast<std::uint16_t>(platform::CurrentProcessor());
    out.turn.fetch_add(1, std::memory_order_seq_cst);
    if (out.sleeps.load(std::memory_order_seq_cst) != 0)
        platform::WakeWord(out.turn);
}

bool CWorkerChannel::WaitTurn(const std::function<bool()>& stillWaiting) {
    std::atomic<std::uint32_t>& turn = m_In->turn;
    std::atomic<std::uint16_t>& sleeps = m_In->sleeps;
    const std::uint32_t seen = m_Seen;
    if (turn.load(std::memory_order_acquire) == seen) {
        // Where the other side last ran on another processor, a pure spin catches its message with no
        // system call: what this side waits for is the other's work between two hand-overs (a call,
        // a step's bookkeeping), which a yield would not bring any sooner. Where the other side last
        // ran on this processor, spinning would only keep it from running: each look gives the
        // processor away first, so that it runs at once instead of after this side's time slice.
        const auto start = std::chrono::steady_clock::now();
        const auto spinEnd = start + kSpin;
        const bool sharing = m_In->senderProcessor == static_cast<std::uint16_t>(platform::CurrentProcessor());
        for (unsigned i = 0; !sharing && turn.load(std::memory_order_acquire) == seen; ++i) {
            Pause();
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > spinEnd)
                break;
        }
        while (turn.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spinEnd)
            platform::YieldProcessor();
    }
    if (turn.load(std::memory_order_acquire) == seen) {
        sleeps.store(1, std::memory_order_seq_cst);
        while (turn.load(std::memory_order_seq_cst) == seen) {
            if (!platform::WaitWord(turn, seen, kSliceMs) && stillWaiting && !stillWaiting()) {
                sleeps.store(0, std::memory_order_seq_cst);
                return false;
            }
            // A signal also ends the wait early: the caller's question covers what it asked for.
            if (turn.load(std::memory_order_seq_cst) == seen && stillWaiting && !stillWaiting()) {
                sleeps.store(0, std::memory_order_seq_cst);
                return false;
            }
        }
        sleeps.store(0, std::memory_order_seq_cst);
    }
    m_Seen = turn.load(std::memory_order_acquire);
    return true;
}

EMessage CWorkerChannel::Kind() const { return static_cast<EMessage>(m_In->kind); }

std::uint64_t CWorkerChannel::Word(std::size_t index) const {
    return index < m_In->wordCount ? m_In->words[index] : 0;
}

std::string_view CWorkerChannel::Text() const {
    if (m_InPieces)
        return m_Assembled;
    return std::string_view(m_Block->text, static_cast<std::size_t>(m_In->textLength));
}

} // namespace calls_detail
