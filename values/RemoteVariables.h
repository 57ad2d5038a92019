// Where the variable store's getters go in a process that holds no variables of its own: a worker
// process that runs the test library's calls asks the engine, which holds the store.
#pragma once

#include "ztsuite/VariableList.h"

#include <cstdint>
#include <string>

class CRemoteVariables {
public:
    virtual ~CRemoteVariables() = default;
    // The value a typed getter of `type` gives for `text`, zero-extended; throws what the getter throws.
    virtual std::uint64_t Read(EDataType type, const std::wstring& text) = 0;
    // The address, in this process, of the value slot a reference getter of `type` gives for `name`;
    // throws what the getter throws.
    virtual void* Reference(EDataType type, const std::wstring& name) = 0;
    virtual bool Exists(const std::wstring& name) = 0;
};

// From now on the getters, reference getters and VariableExists of CVariableList ask `remote` (null:
// the process's own store again). The caller keeps `remote` alive while it is installed.
void SetRemoteVariables(CRemoteVariables* remote);
