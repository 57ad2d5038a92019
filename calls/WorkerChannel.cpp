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
constexpr auto kPureSpin = std::chrono::microseconds(20);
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

struct CWorkerChannel::Block {
    // Bumped by the side that hands over the turn; the other side waits on it.
    std::atomic<std::uint32_t> toWorker;
    std::atomic<std::uint32_t> toEngine;
    // Set while a side sleeps in the kernel: only then does a wake-up cost a system call.
    std::atomic<std::uint32_t> workerSleeps;
    std::atomic<std::uint32_t> engineSleeps;
    EMessage kind;
    std::uint32_t wordCount;
    std::uint64_t textLength;
    std::uint64_t words[kWords];
    char text[1];
};

namespace {
constexpr std::size_t kTextCapacity = CWorkerChannel::kBlockSize - 256 - CWorkerChannel::kWords * 8;
}

CWorkerChannel::CWorkerChannel(void* block, bool engineSide)
    : m_Block(static_cast<Block*>(block)), m_EngineSide(engineSide) {
    static_assert(offsetof(Block, text) < 256 + kWords * 8, "the header fits before the text");
    if (engineSide)
        std::memset(block, 0, offsetof(Block, text));
}

void CWorkerChannel::Send(EMessage kind, std::initializer_list<std::uint64_t> words, std::string_view text) {
    Send(kind, words.begin(), words.size(), text);
}

void CWorkerChannel::Send(EMessage kind, const std::uint64_t* words, std::size_t count, std::string_view text) {
    Block& block = *m_Block;
    block.kind = kind;
    block.wordCount = static_cast<std::uint32_t>(count < kWords ? count : kWords);
    for (std::size_t i = 0; i < block.wordCount; ++i)
        block.words[i] = words[i];
    const std::size_t length = text.size() < kTextCapacity ? text.size() : kTextCapacity;
    if (length != 0)
        std::memcpy(block.text, text.data(), length);
    block.textLength = length;
    std::atomic<std::uint32_t>& turn = m_EngineSide ? block.toWorker : block.toEngine;
    std::atomic<std::uint32_t>& sleeps = m_EngineSide ? block.workerSleeps : block.engineSleeps;
    turn.fetch_add(1, std::memory_order_seq_cst);
    if (sleeps.load(std::memory_order_seq_cst) != 0)
        platform::WakeWord(turn);
}

bool CWorkerChannel::Receive(const std::function<bool()>& stillWaiting) {
    Block& block = *m_Block;
    std::atomic<std::uint32_t>& turn = m_EngineSide ? block.toEngine : block.toWorker;
    std::atomic<std::uint32_t>& sleeps = m_EngineSide ? block.engineSleeps : block.workerSleeps;
    const std::uint32_t seen = m_Seen;
    if (turn.load(std::memory_order_acquire) == seen) {
        // A short pure spin catches an answer already on its way from another processor; after it
        // each look gives the processor away first, so that when both sides share one the other side
        // runs at once instead of after this side's time slice.
        const auto start = std::chrono::steady_clock::now();
        const auto pureEnd = start + kPureSpin;
        for (unsigned i = 0; turn.load(std::memory_order_acquire) == seen; ++i) {
            Pause();
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > pureEnd)
                break;
        }
        const auto spinEnd = start + kSpin;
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

EMessage CWorkerChannel::Kind() const { return m_Block->kind; }

std::uint64_t CWorkerChannel::Word(std::size_t index) const {
    return index < m_Block->wordCount ? m_Block->words[index] : 0;
}

std::string_view CWorkerChannel::Text() const {
    return std::string_view(m_Block->text, static_cast<std::size_t>(m_Block->textLength));
}

} // namespace calls_detail
