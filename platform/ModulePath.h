// Where a loaded module lives: lets the engine find the files it ships beside its own shared library.
#pragma once

#include <string>

// The absolute folder (symbolic links resolved, no trailing '/' but for "/" itself) of the loaded shared
// object or executable whose mapping contains `address`, as the file system's UTF-8 bytes. Returns an empty
// string when the address belongs to no loaded module or its file can no longer be found.
std::string GetModuleFolder(const void* address);
