// Private to calls/: what a parameter of each of the six variable types passes, read from the store in
// one place for the dispatcher and for the engine answering its worker's library.
#pragma once

#include "ztsuite/VariableList.h"

#include <cstdint>
#include <string>

namespace calls_detail {

// By value, what the typed getter of `type` gives for `text` (a variable's name or a literal),
// zero-extended; by reference, the address of the value slot the reference getter gives for the
// variable `text`, which checks that it exists, has that type and is not a define. Throws what the
// getter throws; 0 for a type outside the six.
inline std::uint64_t ReadArgument(EDataType type, const std::wstring& text, bool byReference) {
    const auto address = [](const void* slot) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot)); };
    switch (type) {
    case ePVoid:
        return byReference ? address(CVariableList::GetPVoidRef(text)) : address(CVariableList::GetPVoid(text));
    case eBool:
        return byReference ? address(CVariableList::GetBoolRef(text)) : (CVariableList::GetBool(text) ? 1u : 0u);
    case eByte:
        return byReference ? address(CVariableList::GetByteRef(text)) : CVariableList::GetByte(text);
    case eShort:
        return byReference ? address(CVariableList::GetShortRef(text)) : CVariableList::GetShort(text);
    case eLong:
        return byReference ? address(CVariableList::GetLongRef(text)) : CVariableList::GetLong(text);
    case eLonglong:
        return byReference ? address(CVariableList::GetLonglongRef(text)) : CVariableList::GetLonglong(text);
    }
    return 0;
}

} // namespace calls_detail
