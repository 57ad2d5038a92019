// Where the variable store's operations go in a process that holds no variables of its own: a worker
// process that runs the test library's calls asks the engine, which holds the store.
#pragma once

#include "ztsuite/VariableList.h"

#include <cstdint>
#include <string>

// What the engine's store holds under a name, with the address of its value slot in this process.
struct CRemoteVariable {
    std::wstring name;
    EDataType type = ePVoid;
    bool isDefine = false;
    std::wstring configName;
    std::wstring displayText;
    void* slot = nullptr;
};

class CRemoteVariables {
public:
    virtual ~CRemoteVariables() = default;
    // The value a typed getter of `type` gives for `text`, zero-extended; throws what the getter throws.
    virtual std::uint64_t Read(EDataType type, const std::wstring& text) = 0;
    // The address, in this process, of the value slot a reference getter of `type` gives for `name`;
    // throws what the getter throws.
    virtual void* Reference(EDataType type, const std::wstring& name) = 0;
    virtual bool Exists(const std::wstring& name) = 0;
    // The variable GetVariable gives for `name`; throws what it throws.
    virtual CRemoteVariable Describe(const std::wstring& name) = 0;
    // The variable GetConfig gives for `configName`; false when it gives none.
    virtual bool FindConfig(const std::wstring& configName, CRemoteVariable& found) = 0;
    // AddVariable in the engine's store; throws what it throws.
    virtual void Add(const std::wstring& name, const CVariable& variable) = 0;
    // Clear (or, when `finish`, VarListFin) of the engine's store.
    virtual void Clear(bool finish) = 0;
    // Gives the engine's variable `name` the type, configuration name and display text of `variable`;
    // throws what GetVariable throws.
    virtual void Update(const std::wstring& name, const CVariable& variable) = 0;
};

// From now on every operation of CVariableList but VarListInit asks `remote` (null: the process's own
// store again). The caller keeps `remote` alive while it is installed.
void SetRemoteVariables(CRemoteVariables* remote);

// What the library changed in the variables GetVariable and GetConfig handed it, passed on to the engine
// (every operation of the store does this first; the worker also when a call ends).
void PushMirrorChanges();
// Those variables as the engine now has them: between calls the engine may change their type (a
// popup's answer, the run's start), and a library may keep what it was handed from one call to the next.
void RefreshMirrors();

// What a variable's public interface cannot set: the define flag and the display text (so that the
// engine adds exactly the variable a worker's library built), and the slot a mirror reads and writes.
struct CVariableMirror {
    static void SetDefine(CVariable& variable, bool isDefine) { variable.m_IsDefine = isDefine; }
    static void SetDisplayText(CVariable& variable, const std::wstring& text) { variable.m_DisplayText = text; }
    // Makes `mirror` show `remote`, over its slot. `fresh`: the mirror still owns a slot of its own, which
    // it gives back.
    static void Refresh(CVariable& mirror, const CRemoteVariable& remote, bool fresh);
    // The name under which the store holds `variable`; null for a variable that is not in the store.
    static const std::wstring* NameOf(const CVariable& variable);
    // Before a mirror is destroyed: the slot it shows is not its own to give back.
    static void Detach(CVariable& mirror) { mirror.m_Value = nullptr; }
};
