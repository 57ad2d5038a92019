// Private to calls/: what a parameter of each of the six variable types passes, read from the store in
// one place for the dispatcher and for the engine answering its worker's library.
#pragma once

#include "calls/FunctionNodeInfo.h"
#include "values/StoreGeneration.h"
#include "values/ValueSlots.h"
#include "values/ValueText.h"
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

// Whether the getter's checks pass for `variable`: readable as `type`, and not a define by reference.
inline bool PassesChecks(EDataType type, bool byReference, const CVariable& variable) {
    return CValueText::CanRead(type, variable.GetType()) && !(byReference && variable.IsDefine());
}

// What the getter gives for a variable that passes its checks.
inline std::uint64_t ReadPassing(EDataType type, const std::wstring& text, bool byReference, CVariable& variable) {
    if (!byReference) {
        const std::uint64_t value = variable.ReadAs(type);
        return type == eBool ? (value != 0 ? 1u : 0u) : value;
    }
    auto* slot = static_cast<unsigned char*>(variable.ValueSlot());
    CValueSlots::NoteHandedOut(slot, text);
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(slot));
}

// ReadArgument, reading what `kept` found for the same type, passing and text in the store's current
// generation without a name lookup. A literal stays what it is. A variable is read directly only while
// its type and define flag still pass the getter's checks, which a library may change on what it was
// handed; a variable that does not, or none, goes through the getter, with its errors and, in a
// validation run, its pane line on every call. Only a reading that passed the checks is kept.
inline std::uint64_t ReadArgumentKept(EDataType type, const std::wstring& text, bool byReference, CKeptArgument& kept) {
    const std::uint64_t generation = StoreGeneration();
    if (generation == 0)
        return ReadArgument(type, text, byReference);
    if (kept.generation == generation && kept.type == type && kept.byReference == byReference && kept.text == text) {
        if (kept.variable == nullptr)
            return kept.literal;
        if (PassesChecks(type, byReference, *kept.variable))
            return ReadPassing(type, text, byReference, *kept.variable);
    }
    kept.generation = 0;
    std::uint64_t literal = 0;
    CVariable* variable = nullptr;
    if (!byReference && CValueText::LiteralValue(type, text, literal)) {
        kept.literal = ReadArgument(type, text, false); // the getter's own reading of the literal
    } else {
        variable = FindStoreVariable(text);
        if (variable == nullptr || !PassesChecks(type, byReference, *variable))
            return ReadArgument(type, text, byReference);
    }
    kept.generation = generation;
    kept.type = type;
    kept.byReference = byReference;
    kept.text = text;
    kept.variable = variable;
    return variable == nullptr ? kept.literal : ReadPassing(type, text, byReference, *variable);
}

} // namespace calls_detail
