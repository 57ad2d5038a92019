// A test library that reads and writes the engine's variables through the public header, as a suite's
// native code does.
#include "ztsuite/VariableList.h"

#include <cstdint>

namespace {

// Counts the frames of this library that an exception unwound.
int g_Unwound = 0;

struct UnwindWitness {
    bool done = false;
    ~UnwindWitness() {
        if (!done)
            ++g_Unwound;
    }
};

} // namespace

extern "C" {

// Adds `delta` to a LONG variable through its reference and returns the new value.
__attribute__((visibility("default"))) std::uint32_t TL_AddToLong(const wchar_t* name, std::uint32_t delta) {
    UnwindWitness witness;
    std::uint32_t* slot = CVariableList::GetLongRef(name);
    *slot += delta;
    witness.done = true;
    return *slot;
}

// Reads any text as LONGLONG: a literal or a variable.
__attribute__((visibility("default"))) std::uint64_t TL_ReadLonglong(const wchar_t* text) {
    UnwindWitness witness;
    const std::uint64_t value = CVariableList::GetLonglong(text);
    witness.done = true;
    return value;
}

// Writes through each reference getter into the variables p, f, b, s, l and q.
__attribute__((visibility("default"))) void TL_WriteEveryWidth() {
    *CVariableList::GetPVoidRef(L"p") =
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x123456789ABCull));
    *CVariableList::GetBoolRef(L"f") = true;
    *CVariableList::GetByteRef(L"b") = 0xAB;
    *CVariableList::GetShortRef(L"s") = 0xBEEF;
    *CVariableList::GetLongRef(L"l") = 0xDEADBEEF;
    *CVariableList::GetLonglongRef(L"q") = 0x0102030405060708ull;
}

// Declares a variable in the engine's store.
__attribute__((visibility("default"))) void TL_Declare(const wchar_t* name, const wchar_t* type,
                                                       const wchar_t* value) {
    CVariableList::AddVariable(name, CVariable(type, value, false));
}

__attribute__((visibility("default"))) int TL_UnwoundFrames() {
    return g_Unwound;
}
}
