// Where the variables keep their 8-byte values: one block of memory that a worker process maps too,
// so that a test function running there writes straight into the variable, as it does in process.
// Every value slot of the process comes from here and nowhere else, each between two guard words, so
// that a test function that writes past the value it was handed is found after its call and its
// damage stops at the guards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CValueSlots {
public:
    static constexpr std::size_t kSlotSize = 8;
    // A slot and its two guard words.
    static constexpr std::size_t kCellSize = 3 * kSlotSize;
    // The block is reserved once at this size; only the pages that slots use take memory.
    static constexpr std::size_t kBlockSize = std::size_t{64} << 20;

    // A zero-filled slot, aligned to 8 bytes, with intact guards, valid until Release. Throws
    // std::bad_alloc when the block is full. Safe from any thread.
    static unsigned char* Allocate();
    // Gives a slot of Allocate back; null is ignored.
    static void Release(unsigned char* slot);

    // The block as a worker maps it: its descriptor (-1 when the system offers no shared memory, and
    // slots are then private to this process) and its size.
    static int Descriptor();
    static std::size_t Size();
    // Where a slot lies in the block, for a process that maps the block elsewhere. Contains is false
    // for any address that is not inside the block.
    static bool Contains(const void* address);
    static std::uint64_t OffsetOf(const void* address);

    // Whether the words before and after the slot still hold what Allocate put there; Restore puts it
    // back. For slots of Allocate only.
    static bool GuardsIntact(const unsigned char* slot);
    static void RestoreGuards(unsigned char* slot);

    // The slots handed to test code by address (the reference getters, which by-reference parameters
    // use too), with the variable's name, since the last TakeHandedOut or ForgetHandedOut. Safe from any
    // thread.
    struct CHandedOut {
        unsigned char* slot;
        std::wstring variable;
    };
    static void NoteHandedOut(unsigned char* slot, const std::wstring& variable);
    // Moves the list into `into` and returns how many of its first entries it holds; what `into` held
    // becomes the list's storage, so that a caller that keeps `into` allocates nothing from one call to
    // the next (every step with a by-reference parameter notes and takes).
    static std::size_t TakeHandedOut(std::vector<CHandedOut>& into);
    static void ForgetHandedOut();
};
