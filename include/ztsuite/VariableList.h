// The variable store of a running suite: named, typed 64-bit values that the engine and test libraries
// read and write. A test library includes this header and links libztsuite.so to call the getters.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// The data type of a variable. Values outside 0 to 5 can be stored but have no type text.
enum EDataType : std::int32_t {
    ePVoid = 0,    // "PVOID": pointer, 64 bits
    eBool = 1,     // "BOOL": bool, first byte
    eByte = 2,     // "BYTE": unsigned 8 bits
    eShort = 3,    // "SHORT": unsigned 16 bits
    eLong = 4,     // "LONG": unsigned 32 bits
    eLonglong = 5, // "LONGLONG": unsigned 64 bits
};

// The type text of a type ("PVOID" ... "LONGLONG"); the empty text for a value outside 0 to 5.
// The text lives as long as the process.
const std::wstring& GetTypeName(EDataType type);

// One variable: type, define flag, configuration name, an 8-byte value slot and the text last shown.
// A value narrower than 64 bits occupies the low-order (first) bytes of the slot.
class CVariable {
public:
    // Type PVOID, not a define, empty texts, value 0.
    CVariable();
    // From a type text (exact, case-sensitive) and a value text; all eight bytes of the slot are written,
    // zero-extended. Throws CTestSuiteException "Unrecognized Variable Type: <type>" for an unknown type.
    // A value text that is not a number reads as 0; it never fails.
    CVariable(const std::wstring& typeText, const std::wstring& valueText, bool isDefine);
    // A copy has a value slot of its own, holding the same bytes.
    CVariable(const CVariable& other);
    CVariable& operator=(const CVariable& other);
    ~CVariable();

    EDataType GetType() const { return m_Type; }
    // Changes the type only; the value slot keeps its bytes.
    void SetType(EDataType type) { m_Type = type; }
    bool IsDefine() const { return m_IsDefine; }
    const std::wstring& GetConfigName() const { return m_ConfigName; }
    void SetConfigName(const std::wstring& name) { m_ConfigName = name; }

    // The address of the value slot: what by-reference parameters and the reference getters hand out.
    // Valid as long as the variable lives (in the store: until Clear or VarListFin).
    void* ValueSlot() { return m_Value; }
    const void* ValueSlot() const { return m_Value; }

    // All eight bytes of the slot.
    std::uint64_t GetRawValue() const;
    void SetRawValue(std::uint64_t value);
    // The slot read at the width of `width` (PVOID and LONGLONG 8 bytes, LONG 4, SHORT 2, BOOL and BYTE
    // 1), zero-extended; 0 for a type outside 0 to 5.
    std::uint64_t ReadAs(EDataType width) const;
    // Stores `value` by this variable's own type, which does not change: BOOL gets 1 in the first byte
    // when value is not 0, else 0; BYTE, SHORT and LONG get the low 8, 16, 32 bits in their first bytes;
    // PVOID and LONGLONG all 64 bits. Bytes beyond the type's width keep their contents; a variable of a
    // type outside 0 to 5 is left alone. Callers extend the value (sign or zero) before they store it.
    void StoreValue(std::uint64_t value);

    // Formats the variable as "<type text>: <value>" (with ", addr=<slot address>" when withAddress),
    // keeps the result as its display text and sets *out to that text's characters. *out stays valid
    // until the next GetDisplayString on this variable or its destruction. out may be null.
    void GetDisplayString(wchar_t** out, bool withAddress);
    const std::wstring& GetDisplayText() const { return m_DisplayText; }

private:
    // The store's copy, in a worker process, of a variable the engine holds: over the engine's slot.
    friend struct CVariableMirror;

    EDataType m_Type = ePVoid;
    bool m_IsDefine = false;
    std::wstring m_ConfigName;
    // Raw bytes rather than an integer: test libraries write through pointers of every width. The
    // 8 bytes live in the engine's block of value slots, between guard words, which a worker process
    // maps as well.
    unsigned char* m_Value;
    std::wstring m_DisplayText;
};

// The one store of variables of the process, by case-sensitive (ordinal) name. All operations are
// static and create the store on first use. Entries never move: a reference to a variable or a pointer
// to its value slot stays valid until Clear or VarListFin. No operation takes a lock.
//
// Failures are CTestSuiteException (include/ztsuite/Exceptions.h). A test library that calls a getter
// must let them pass: the engine catches them around the call.
class CVariableList {
public:
    CVariableList() = default;
    CVariableList(const CVariableList&) = default;
    CVariableList& operator=(const CVariableList&) = default;
    ~CVariableList() = default;

    static void VarListInit();
    // Destroys every variable and the store; a later operation starts a fresh, empty one.
    static void VarListFin();
    // Removes every variable; every reference and slot pointer handed out becomes invalid.
    static void Clear();

    static bool VariableExists(const std::wstring& name);
    // Inserts a copy of var. Throws "Variable already exists:  <name>" when the name is taken.
    static void AddVariable(const std::wstring& name, const CVariable& var);
    // Throws "Variable does not exist:  <name>" when there is none.
    static CVariable& GetVariable(const std::wstring& name);
    // The first variable in name order whose configuration name is exactly `configName`; null if none.
    static CVariable* GetConfig(const std::wstring& configName);
    // Declare a variable from the attributes of a Local or Define element ("name", "type", "value").
    // A missing "name" or "type" is added to the map as an empty entry. Throws on an unknown type or a
    // taken name; the store is then unchanged.
    static void AddLocal(std::map<std::wstring, std::wstring>& attributes);
    static void AddDefine(std::map<std::wstring, std::wstring>& attributes);

    // Typed getters: a literal ("true", "false", "NULL" in any case, or text that begins with a number)
    // gives its own value; any other text names a variable, which must be readable as the getter's type.
    static void* GetPVoid(const std::wstring& text);
    static bool GetBool(const std::wstring& text);
    static unsigned char GetByte(const std::wstring& text);
    static unsigned short GetShort(const std::wstring& text);
    static std::uint32_t GetLong(const std::wstring& text);
    static std::uint64_t GetLonglong(const std::wstring& text);

    // Reference getters: the address of the named variable's value slot (never a literal). The variable
    // must be readable as the type and must not be a define. Writes change the variable at once.
    static void** GetPVoidRef(const std::wstring& name);
    static bool* GetBoolRef(const std::wstring& name);
    static unsigned char* GetByteRef(const std::wstring& name);
    static unsigned short* GetShortRef(const std::wstring& name);
    static std::uint32_t* GetLongRef(const std::wstring& name);
    static std::uint64_t* GetLonglongRef(const std::wstring& name);

    // The number a text stands for: GetLong of a variable of that exact name, else the text read as a
    // LONG literal (0, without error, when it is not a number).
    static std::uint32_t ExtractValue(const std::wstring& text);

private:
    // Names a variable of the store for a worker process's mirror of it.
    friend struct CVariableMirror;
    // Finds a variable for a reader that keeps what a name found (values/StoreGeneration.h).
    friend CVariable* FindStoreVariable(const std::wstring& name);

    // Both report to the output pane instead of throwing while a validation run is in progress.
    static void CheckValue(const std::wstring& name, EDataType requested);
    static void CheckReference(const std::wstring& name, EDataType requested);
    static CVariableList& GetList();

    static CVariableList* m_sTheList;
    std::map<std::wstring, CVariable> m_Variables;
};
