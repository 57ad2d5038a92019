// The process-wide variable store: lookup, declaration, the type checks and the typed getters.
#include "ztsuite/VariableList.h"

#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "values/RemoteVariables.h"
#include "values/StoreGeneration.h"
#include "values/ValueSlots.h"
#include "values/ValueText.h"
#include "ztsuite/Exceptions.h"

CVariableList* CVariableList::m_sTheList = nullptr;

namespace {

CRemoteVariables* g_Remote = nullptr;
// Starts above 0, which means "keep nothing".
std::uint64_t g_Generation = 1;

// In a worker process: what GetVariable and GetConfig handed out, one entry per name, each over the
// engine's slot so that reads and writes through it reach the engine's variable. Each keeps the fields
// as the engine last had them, so that what the library changes in them (type, configuration name,
// display text) is passed on before the store is next asked and when the call ends. Like the store's
// own entries, an entry never moves until Clear or VarListFin.
struct CMirrorEntry {
    CVariable variable;
    CRemoteVariable engine;
};
std::map<std::wstring, CMirrorEntry>* g_Mirrors = nullptr;

bool Changed(const CMirrorEntry& entry) {
    return entry.variable.GetType() != entry.engine.type ||
           entry.variable.GetConfigName() != entry.engine.configName ||
           entry.variable.GetDisplayText() != entry.engine.displayText;
}

CVariable& Mirror(const CRemoteVariable& remote) {
    if (g_Mirrors == nullptr)
        g_Mirrors = new std::map<std::wstring, CMirrorEntry>();
    const auto [entry, fresh] = g_Mirrors->try_emplace(remote.name);
    CVariableMirror::Refresh(entry->second.variable, remote, fresh);
    entry->second.engine = remote;
    return entry->second.variable;
}

void DropMirrors() {
    if (g_Mirrors == nullptr)
        return;
    for (auto& [name, entry] : *g_Mirrors)
        CVariableMirror::Detach(entry.variable);
    delete g_Mirrors;
    g_Mirrors = nullptr;
}

// The engine's store, once the library's changes to what it was handed have reached it.
CRemoteVariables& Remote() {
    PushMirrorChanges();
    return *g_Remote;
}

template <typename T>
T ReadRemote(EDataType type, const std::wstring& text) {
    return static_cast<T>(Remote().Read(type, text));
}


// A failed check: raised normally; in a validation run reported as one line of the output pane so that
// the run can go on and show every problem of the suite.
void CheckFailed(const std::wstring& message) {
    if (CAppState::m_sTheApp->m_Validation == 0)
        throw CTestSuiteException(Utf16ToUtf8(message));
    CRunReporter::Current().ValidationMismatch(message);
}

} // namespace

std::uint64_t StoreGeneration() { return g_Remote != nullptr ? 0 : g_Generation; }

CVariable* FindStoreVariable(const std::wstring& name) {
    if (g_Remote != nullptr)
        return nullptr;
    auto& variables = CVariableList::GetList().m_Variables;
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : &found->second;
}

void SetRemoteVariables(CRemoteVariables* remote) {
    ++g_Generation;
    DropMirrors();
    g_Remote = remote;
}

const std::wstring* CVariableMirror::NameOf(const CVariable& variable) {
    for (const auto& [name, entry] : CVariableList::GetList().m_Variables)
        if (&entry == &variable)
            return &name;
    return nullptr;
}

void PushMirrorChanges() {
    if (g_Remote == nullptr || g_Mirrors == nullptr)
        return;
    for (auto& [name, entry] : *g_Mirrors)
        if (Changed(entry)) {
            g_Remote->Update(name, entry.variable);
            entry.engine.type = entry.variable.GetType();
            entry.engine.configName = entry.variable.GetConfigName();
            entry.engine.displayText = entry.variable.GetDisplayText();
        }
}

void RefreshMirrors() {
    if (g_Remote == nullptr || g_Mirrors == nullptr)
        return;
    for (auto& [name, entry] : *g_Mirrors) {
        try {
            const CRemoteVariable remote = g_Remote->Describe(name);
            CVariableMirror::Refresh(entry.variable, remote, false);
            entry.engine = remote;
        } catch (const CZTException&) {
            // Gone from the engine's store: what was handed out is as stale as it is in process.
        }
    }
}

void CVariableMirror::Refresh(CVariable& mirror, const CRemoteVariable& remote, bool fresh) {
    if (fresh)
        CValueSlots::Release(mirror.m_Value);
    mirror.m_Value = static_cast<unsigned char*>(remote.slot);
    mirror.m_Type = remote.type;
    mirror.m_IsDefine = remote.isDefine;
    mirror.m_ConfigName = remote.configName;
    mirror.m_DisplayText = remote.displayText;
}

CVariableList& CVariableList::GetList() {
    if (m_sTheList == nullptr)
        m_sTheList = new CVariableList();
    return *m_sTheList;
}

void CVariableList::VarListInit() {
    GetList();
}

void CVariableList::VarListFin() {
    ++g_Generation;
    if (g_Remote != nullptr) {
        Remote().Clear(true);
        DropMirrors();
        return;
    }
    delete m_sTheList;
    m_sTheList = nullptr;
}

void CVariableList::Clear() {
    ++g_Generation;
    if (g_Remote != nullptr) {
        Remote().Clear(false);
        DropMirrors();
        return;
    }
    GetList().m_Variables.clear();
}

bool CVariableList::VariableExists(const std::wstring& name) {
    if (g_Remote != nullptr)
        return Remote().Exists(name);
    return GetList().m_Variables.contains(name);
}

void CVariableList::AddVariable(const std::wstring& name, const CVariable& var) {
    if (g_Remote != nullptr)
        return Remote().Add(name, var);
    ++g_Generation;
    if (!GetList().m_Variables.try_emplace(name, var).second)
        throw CTestSuiteException("Variable already exists:  " + Utf16ToUtf8(name));
}

CVariable& CVariableList::GetVariable(const std::wstring& name) {
    if (g_Remote != nullptr)
        return Mirror(Remote().Describe(name));
    auto& variables = GetList().m_Variables;
    const auto found = variables.find(name);
    if (found == variables.end())
        throw CTestSuiteException("Variable does not exist:  " + Utf16ToUtf8(name));
    return found->second;
}

CVariable* CVariableList::GetConfig(const std::wstring& configName) {
    if (g_Remote != nullptr) {
        CRemoteVariable found;
        return Remote().FindConfig(configName, found) ? &Mirror(found) : nullptr;
    }
    for (auto& [name, variable] : GetList().m_Variables)
        if (variable.GetConfigName() == configName)
            return &variable;
    return nullptr;
}

namespace {

// Builds the declared variable before the name is read, so that a bad type leaves the store as it was.
CVariable MakeDeclared(std::map<std::wstring, std::wstring>& attributes, bool isDefine) {
    const std::wstring& type = attributes[L"type"];
    const auto value = attributes.find(L"value");
    return CVariable(type, value == attributes.end() ? std::wstring() : value->second, isDefine);
}

} // namespace

void CVariableList::AddLocal(std::map<std::wstring, std::wstring>& attributes) {
    const CVariable variable = MakeDeclared(attributes, false);
    AddVariable(attributes[L"name"], variable);
}

void CVariableList::AddDefine(std::map<std::wstring, std::wstring>& attributes) {
    const CVariable variable = MakeDeclared(attributes, true);
    AddVariable(attributes[L"name"], variable);
}

namespace {

// The checks both share: the name exists and its type reads as `requested`. Returns the variable when
// both hold; `typeEnd` ends the mismatch message (the two checks word it differently).
const CVariable* CheckReadable(const std::map<std::wstring, CVariable>& variables, const std::wstring& name,
                               EDataType requested, const wchar_t* typeEnd) {
    const auto found = variables.find(name);
    if (found == variables.end()) {
        CheckFailed(L"No such variable: " + name);
        return nullptr;
    }
    if (!CValueText::CanRead(requested, found->second.GetType())) {
        CheckFailed(L"Variable '" + name + L"' not of type '" + GetTypeName(requested) + typeEnd);
        return nullptr;
    }
    return &found->second;
}

} // namespace

void CVariableList::CheckValue(const std::wstring& name, EDataType requested) {
    CheckReadable(GetList().m_Variables, name, requested, L"'.");
}

void CVariableList::CheckReference(const std::wstring& name, EDataType requested) {
    const CVariable* variable = CheckReadable(GetList().m_Variables, name, requested, L"'");
    if (variable != nullptr && variable->IsDefine())
        CheckFailed(L"Can't take a reference to a DEFINE variable: " + name);
}

namespace {

// Step one of every typed getter: a literal is its own value, even when a variable has that name.
template <typename TRead>
std::uint64_t ReadTyped(const std::wstring& text, EDataType type, TRead readVariable) {
    std::uint64_t value = 0;
    if (CValueText::LiteralValue(type, text, value))
        return value;
    return readVariable();
}

} // namespace

void* CVariableList::GetPVoid(const std::wstring& text) {
    if (g_Remote != nullptr)
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(Remote().Read(ePVoid, text)));
    const std::uint64_t value = ReadTyped(text, ePVoid, [&] {
        CheckValue(text, ePVoid);
        return GetVariable(text).ReadAs(ePVoid);
    });
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

bool CVariableList::GetBool(const std::wstring& text) {
    if (g_Remote != nullptr)
        return Remote().Read(eBool, text) != 0;
    return ReadTyped(text, eBool, [&] {
               CheckValue(text, eBool);
               return GetVariable(text).ReadAs(eBool);
           }) != 0;
}

unsigned char CVariableList::GetByte(const std::wstring& text) {
    if (g_Remote != nullptr)
        return ReadRemote<unsigned char>(eByte, text);
    return static_cast<unsigned char>(ReadTyped(text, eByte, [&] {
        CheckValue(text, eByte);
        return GetVariable(text).ReadAs(eByte);
    }));
}

unsigned short CVariableList::GetShort(const std::wstring& text) {
    if (g_Remote != nullptr)
        return ReadRemote<unsigned short>(eShort, text);
    return static_cast<unsigned short>(ReadTyped(text, eShort, [&] {
        CheckValue(text, eShort);
        return GetVariable(text).ReadAs(eShort);
    }));
}

std::uint32_t CVariableList::GetLong(const std::wstring& text) {
    if (g_Remote != nullptr)
        return ReadRemote<std::uint32_t>(eLong, text);
    return static_cast<std::uint32_t>(ReadTyped(text, eLong, [&] {
        CheckValue(text, eLong);
        return GetVariable(text).ReadAs(eLong);
    }));
}

std::uint64_t CVariableList::GetLonglong(const std::wstring& text) {
    if (g_Remote != nullptr)
        return ReadRemote<std::uint64_t>(eLonglong, text);
    return ReadTyped(text, eLonglong, [&] {
        CheckValue(text, eLonglong);
        return GetVariable(text).ReadAs(eLonglong);
    });
}

namespace {
// The address of a variable's slot for test code, noted so that the call's end can check its guards.
void* HandOut(const std::wstring& name) {
    auto* slot = static_cast<unsigned char*>(CVariableList::GetVariable(name).ValueSlot());
    CValueSlots::NoteHandedOut(slot, name);
    return slot;
}
} // namespace

void** CVariableList::GetPVoidRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<void**>(Remote().Reference(ePVoid, name));
    CheckReference(name, ePVoid);
    return static_cast<void**>(HandOut(name));
}

bool* CVariableList::GetBoolRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<bool*>(Remote().Reference(eBool, name));
    CheckReference(name, eBool);
    return static_cast<bool*>(HandOut(name));
}

unsigned char* CVariableList::GetByteRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<unsigned char*>(Remote().Reference(eByte, name));
    CheckReference(name, eByte);
    return static_cast<unsigned char*>(HandOut(name));
}

unsigned short* CVariableList::GetShortRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<unsigned short*>(Remote().Reference(eShort, name));
    CheckReference(name, eShort);
    return static_cast<unsigned short*>(HandOut(name));
}

std::uint32_t* CVariableList::GetLongRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<std::uint32_t*>(Remote().Reference(eLong, name));
    CheckReference(name, eLong);
    return static_cast<std::uint32_t*>(HandOut(name));
}

std::uint64_t* CVariableList::GetLonglongRef(const std::wstring& name) {
    if (g_Remote != nullptr)
        return static_cast<std::uint64_t*>(Remote().Reference(eLonglong, name));
    CheckReference(name, eLonglong);
    return static_cast<std::uint64_t*>(HandOut(name));
}

std::uint32_t CVariableList::ExtractValue(const std::wstring& text) {
    if (VariableExists(text))
        return GetLong(text);
    return static_cast<std::uint32_t>(CValueText::ValueOf(eLong, text));
}
