// A stand-in for the system settings store the engine reads at run start.
// Values come from the environment (ZTSUITE_REG_<VALUENAME>=number, for any key) or are set directly.
#pragma once

#include <cstdint>
#include <string>

enum HKEY : std::uintptr_t {
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_CURRENT_USER = 0x80000001u,
};

namespace platform {
// Stores a number under hive, key and value name.
void SetRegistryDword(HKEY hive, const std::wstring& subKey, const std::wstring& valueName, std::uint32_t value);
void ClearRegistry();
// Looks a value up: first what was set, then the environment variable ZTSUITE_REG_<VALUENAME>.
bool GetRegistryDword(HKEY hive, const std::wstring& subKey, const std::wstring& valueName, std::uint32_t& value);
} // namespace platform
