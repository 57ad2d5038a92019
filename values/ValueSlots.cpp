// The value slots: a bump allocator of cells (guard word, slot, guard word) over one shared block, with
// a free list for cells given back.
#include "values/ValueSlots.h"

#include "platform/SharedMemory.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Not a value a test is likely to write: neither small, nor all ones, nor a pointer of this process.
constexpr std::uint64_t kGuard = 0xA5C35A3C96E11E69ull;

struct Block {
    platform::CSharedMemory shared;
    unsigned char* base = nullptr;
    std::size_t next = 0; // offset of the next unused cell
    std::vector<std::size_t> free;
    // The first handedCount entries are the list; those beyond keep their storage for the next ones.
    std::vector<CValueSlots::CHandedOut> handedOut;
    std::size_t handedCount = 0;
    // Whether the list holds any: each call takes the list, and most calls are handed nothing.
    std::atomic<bool> anyHandedOut{false};
    std::mutex mutex;

    Block() {
        try {
            shared = platform::CSharedMemory::Create(CValueSlots::kBlockSize, "ztsuite-values");
            base = static_cast<unsigned char*>(shared.Data());
        } catch (const std::system_error&) {
            // Without shared memory the slots still work in this process; only a worker cannot see them.
            base = static_cast<unsigned char*>(::operator new(CValueSlots::kBlockSize, std::align_val_t{8}));
        }
    }
};

// Created on first use and never destroyed: variables of static objects may outlive any order of
// destruction.
Block& TheBlock() {
    static Block* block = new Block();
    return *block;
}

void PutGuard(unsigned char* at) { std::memcpy(at, &kGuard, sizeof kGuard); }

bool HasGuard(const unsigned char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word == kGuard;
}

} // namespace

unsigned char* CValueSlots::Allocate() {
    Block& block = TheBlock();
    std::lock_guard<std::mutex> lock(block.mutex);
    std::size_t offset;
    if (!block.free.empty()) {
        offset = block.free.back();
        block.free.pop_back();
    } else {
        if (block.next + kCellSize > kBlockSize)
            throw std::bad_alloc();
        offset = block.next;
        block.next += kCellSize;
    }
    unsigned char* cell = block.base + offset;
    PutGuard(cell);
    std::memset(cell + kSlotSize, 0, kSlotSize);
    PutGuard(cell + 2 * kSlotSize);
    return cell + kSlotSize;
}

void CValueSlots::Release(unsigned char* slot) {
    if (slot == nullptr)
        return;
    Block& block = TheBlock();
    std::lock_guard<std::mutex> lock(block.mutex);
    block.free.push_back(static_cast<std::size_t>(slot - kSlotSize - block.base));
}

int CValueSlots::Descriptor() { return TheBlock().shared.Descriptor(); }

std::size_t CValueSlots::Size() { return kBlockSize; }

bool CValueSlots::Contains(const void* address) {
    const auto* byte = static_cast<const unsigned char*>(address);
    const unsigned char* base = TheBlock().base;
    return byte >= base && byte < base + kBlockSize;
}

std::uint64_t CValueSlots::OffsetOf(const void* address) {
    return static_cast<std::uint64_t>(static_cast<const unsigned char*>(address) - TheBlock().base);
}

bool CValueSlots::GuardsIntact(const unsigned char* slot) {
    return HasGuard(slot - kSlotSize) && HasGuard(slot + kSlotSize);
}

void CValueSlots::RestoreGuards(unsigned char* slot) {
    PutGuard(slot - kSlotSize);
    PutGuard(slot + kSlotSize);
}

void CValueSlots::NoteHandedOut(unsigned char* slot, const std::wstring& variable) {
    Block& block = TheBlock();
    std::lock_guard<std::mutex> lock(block.mutex);
    if (block.handedCount < block.handedOut.size()) {
        CHandedOut& entry = block.handedOut[block.handedCount];
        entry.slot = slot;
        entry.variable.assign(variable);
    } else {
        block.handedOut.push_back({slot, variable});
    }
    ++block.handedCount;
    block.anyHandedOut.store(true, std::memory_order_release);
}

std::size_t CValueSlots::TakeHandedOut(std::vector<CHandedOut>& into) {
    Block& block = TheBlock();
    if (!block.anyHandedOut.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> lock(block.mutex);
    into.swap(block.handedOut);
    block.anyHandedOut.store(false, std::memory_order_relaxed);
    return std::exchange(block.handedCount, 0);
}

void CValueSlots::ForgetHandedOut() {
    Block& block = TheBlock();
    if (!block.anyHandedOut.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(block.mutex);
    block.handedCount = 0;
    block.anyHandedOut.store(false, std::memory_order_relaxed);
}
