// One variable of the store: construction from type and value text, width-aware reads and writes of
// the value slot, and the display text.
#include "ztsuite/VariableList.h"

#include "platform/Utf.h"
#include "values/ValueSlots.h"
#include "values/ValueText.h"
#include "ztsuite/Exceptions.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// Bytes of the slot that a type occupies; 0 for a value outside the enumeration.
std::size_t WidthOf(EDataType type) {
    switch (type) {
    case ePVoid:
    case eLonglong:
        return 8;
    case eLong:
        return 4;
    case eShort:
        return 2;
    case eBool:
    case eByte:
        return 1;
    }
    // With a width of 0 the copies in ReadAs and StoreValue move no bytes: a read gives 0 and a
    // store leaves the slot as it was.
    return 0;
}

// The buffer holds 63 characters and the terminator; a longer result makes swprintf return a
// negative number and gives an empty text. The longest use here, a LONGLONG in both notations,
// takes at most 41. Arguments must match the format exactly, hence the casts at the calls.
std::wstring Format(const wchar_t* format, auto... args) {
    wchar_t buffer[64];
    const int written = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], format, args...);
    return written < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(written));
}

// A pointer as the display shows it: 16 upper-case hexadecimal digits, no prefix.
std::wstring FormatPointer(const void* address) {
    return Format(L"%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
}

} // namespace

const std::wstring& GetTypeName(EDataType type) {
    // Indexed by the enumeration's value, so the order must follow EDataType. CValueText::FindType
    // searches these same names.
    static const std::array<std::wstring, 6> s_Names = {L"PVOID", L"BOOL", L"BYTE",
                                                        L"SHORT", L"LONG", L"LONGLONG"};
    static const std::wstring s_None;
    if (type < ePVoid || type > eLonglong)
        return s_None;
    return s_Names[static_cast<std::size_t>(type)];
}

CVariable::CVariable() : m_Value(CValueSlots::Allocate()) {}

CVariable::CVariable(const std::wstring& typeText, const std::wstring& valueText, bool isDefine)
    : m_IsDefine(isDefine), m_Value(CValueSlots::Allocate()) {
    if (!CValueText::FindType(typeText, m_Type))
        throw CTestSuiteException("Unrecognized Variable Type: " + Utf16ToUtf8(typeText));
    // ValueOf has already cut the value to the type, so writing all eight bytes leaves zeros above
    // its width: BYTE with "300" stores 44.
    SetRawValue(CValueText::ValueOf(m_Type, valueText));
}

// The copy gets a slot of its own; sharing one would make both destructors release it.
CVariable::CVariable(const CVariable& other)
    : m_Type(other.m_Type), m_IsDefine(other.m_IsDefine), m_ConfigName(other.m_ConfigName),
      m_Value(CValueSlots::Allocate()), m_DisplayText(other.m_DisplayText) {
    std::memcpy(m_Value, other.m_Value, CValueSlots::kSlotSize);
}

CVariable& CVariable::operator=(const CVariable& other) {
    if (this != &other) {
        m_Type = other.m_Type;
        m_IsDefine = other.m_IsDefine;
        m_ConfigName = other.m_ConfigName;
        // Only the contents are copied and the slot stays, so an address already handed out for
        // this variable remains valid and shows the new value.
        std::memcpy(m_Value, other.m_Value, CValueSlots::kSlotSize);
        m_DisplayText = other.m_DisplayText;
    }
    return *this;
}

// Release ignores null, which lets CVariableMirror::Detach clear m_Value beforehand to keep a slot
// that is not the variable's own.
CVariable::~CVariable() { CValueSlots::Release(m_Value); }

std::uint64_t CVariable::GetRawValue() const {
    std::uint64_t value = 0;
    std::memcpy(&value, m_Value, sizeof value);
    return value;
}

void CVariable::SetRawValue(std::uint64_t value) {
    std::memcpy(m_Value, &value, sizeof value);
}

std::uint64_t CVariable::ReadAs(EDataType width) const {
    // Little-endian: the low-order bytes of the 64-bit value are the first bytes of the slot.
    std::uint64_t value = 0;
    // Bytes above the width stay zero in the result: a slot holding 0x12345678 read as eShort
    // gives 0x5678.
    std::memcpy(&value, m_Value, WidthOf(width));
    return value;
}

void CVariable::StoreValue(std::uint64_t value) {
    // Reduced to 0 or 1 before the cut to one byte; otherwise 0x100 would be stored as 0 and read
    // as false.
    if (m_Type == eBool)
        value = value != 0 ? 1 : 0;
    // Only the type's own bytes change: storing 0xFF in a BYTE whose slot holds 0x11223344 leaves
    // 0x112233FF.
    std::memcpy(m_Value, &value, WidthOf(m_Type));
}

void CVariable::GetDisplayString(wchar_t** out, bool withAddress) {
    // A null `out` is allowed and just refreshes the stored display text.
    if (out != nullptr)
        *out = nullptr;
    std::wstring valuePart;
    bool known = true;
    switch (m_Type) {
    case ePVoid:
        valuePart = Format(L"%016llX", static_cast<unsigned long long>(ReadAs(ePVoid)));
        break;
    case eBool:
        // Any nonzero byte shows as TRUE, including a 2 written through the slot's address.
        valuePart = ReadAs(eBool) != 0 ? L"TRUE" : L"FALSE";
        break;
    case eByte:
        // The value 44 gives "0x2C (44)".
        valuePart = Format(L"0x%02X (%u)", static_cast<unsigned>(ReadAs(eByte)),
                           static_cast<unsigned>(ReadAs(eByte)));
        break;
    case eShort:
        valuePart = Format(L"0x%04X (%u)", static_cast<unsigned>(ReadAs(eShort)),
                           static_cast<unsigned>(ReadAs(eShort)));
        break;
    case eLong:
        valuePart = Format(L"0x%08X (%u)", static_cast<unsigned>(ReadAs(eLong)),
                           static_cast<unsigned>(ReadAs(eLong)));
        break;
    case eLonglong:
        valuePart = Format(L"0x%016llX (%llu)", static_cast<unsigned long long>(ReadAs(eLonglong)),
                           static_cast<unsigned long long>(ReadAs(eLonglong)));
        break;
    default:
        // GetTypeName is empty for such a type, so the whole text begins with ": <NONE>", and a
        // requested address is shown as zeros.
        valuePart = L"<NONE>";
        known = false;
        break;
    }
    std::wstring text = GetTypeName(m_Type) + L": " + valuePart;
    if (withAddress)
        text += L", addr=" + FormatPointer(known ? ValueSlot() : nullptr);
    m_DisplayText = std::move(text);
    // The pointer is taken from the member after the move, since the local text ends with this
    // call. It is valid until the display text changes or the variable is destroyed.
    if (out != nullptr)
        *out = m_DisplayText.data();
}
