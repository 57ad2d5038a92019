// Private to calls/: the native call itself. The test library's functions take only 64-bit integer
// arguments and return a 32-bit status, so a call with P arguments is a call through a pointer to
// exactly that function type, and the compiler lays the arguments out by the platform's convention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace calls_detail {

// More arguments than this are refused before any call is made.
constexpr std::size_t kMaxCallArguments = 20;

template <std::size_t>
using ArgumentSlot = std::uint64_t;

// Calls `function` as std::uint32_t (*)(std::uint64_t, ... sizeof...(I) times) with slots[0..].
template <std::size_t... I>
std::uint32_t CallWithArguments(void* function, [[maybe_unused]] const std::uint64_t* slots,
                                std::index_sequence<I...>) {
    using Function = std::uint32_t (*)(ArgumentSlot<I>...);
    return reinterpret_cast<Function>(function)(slots[I]...);
}

// Calls `function` with the first `count` slots (count <= kMaxCallArguments) as its arguments, in
// order, and returns its 32-bit result. Exceptions the function throws pass through.
std::uint32_t CallWithSlots(void* function, const std::uint64_t* slots, std::size_t count);
// The same, and a failed variable access that a C test function marked instead of throwing (see
// services/StepFailure.h) is thrown as the CTestSuiteException the C++ getter would have thrown.
std::uint32_t CallCollectingStepFailure(void* function, const std::uint64_t* slots, std::size_t count);

} // namespace calls_detail
