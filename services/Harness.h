// Smaller harness services: registry access, the end-of-suite hook, the user-input object.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <string>

class CTULog;

// Operator input collected by a harness; the engine only passes it along.
class CTUUserInput {
public:
    virtual ~CTUUserInput();
};

// Called once at the very end of a run: clears the status line, the TU log's in-test marker and the
// function-executing flag. The pointers stay the host's; nothing is deleted.
void Common_EndTestSuite(CTULog*& tuLog, CTUUserInput*& userInput);

// True and *value set when the value exists in the settings store.
bool TS_GetRegistryDword(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, std::uint32_t* value);
// The product's key path, under which the engine's settings live: "Software\\ztsuite".
void GetZTKey(std::string& key);
