// The value slots: a bump allocator over one shared block, with a free list for slots given back.
#include "values/ValueSlots.h"

#include "platform/SharedMemory.h"

#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace {

struct Block {
    platform::CSharedMemory shared;
    unsigned char* base = nullptr;
    std::size_t next = 0;
    std::vector<std::size_t> free;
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

} // namespace

unsigned char* CValueSlots::Allocate() {
    Block& block = TheBlock();
    std::lock_guard<std::mutex> lock(block.mutex);
    std::size_t offset;
    if (!block.free.empty()) {
        offset = block.free.back();
        block.free.pop_back();
    } else {
        if (block.next + kSlotSize > kBlockSize)
            throw std::bad_alloc();
        offset = block.next;
        block.next += kSlotSize;
    }
    unsigned char* slot = block.base + offset;
    std::memset(slot, 0, kSlotSize);
    return slot;
}

void CValueSlots::Release(unsigned char* slot) {
    if (slot == nullptr)
        return;
    Block& block = TheBlock();
    std::lock_guard<std::mutex> lock(block.mutex);
    block.free.push_back(static_cast<std::size_t>(slot - block.base));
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
