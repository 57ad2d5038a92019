// The argument slots of one native call: one zero-filled 64-bit slot per parameter, with room to spare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// N is the function node's argument slot count, 1 to 50; slots beyond the parameters stay zero and are
// never passed.
template <std::size_t N>
struct StackBuffer {
    static_assert(N >= 1 && N <= 50, "a function node needs 1 to 50 argument slots");
    static constexpr std::size_t size() { return N; }
    std::array<std::uint64_t, N> m_Slots{};
};
