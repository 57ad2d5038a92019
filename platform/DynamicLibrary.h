// Shared objects loaded at run time: load by path, look up an exported name, release.
// Paths and names are UTF-8; the operating-system code lives in DynamicLibrary_posix.cpp.
#pragma once

#include "platform/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Why a load failed: an errno-style code and the loader's own text, ending in a line break.
//   ENOENT (2) and the other open() codes (EACCES, ENOTDIR, ...): the file could not be opened, or a
//     bare name was found nowhere on the loader's search path.
//   EISDIR (21) and other read() codes: the file could not be read.
//   ENOEXEC (8): the file is not a shared object this process can load (not ELF, another class or
//     machine, or not a dynamic object).
//   ELIBACC (79): the file is loadable but a library it needs (DT_NEEDED) could not be loaded.
//   ELIBBAD (80): the file is loadable but the loader refused it while preparing it: an unresolved
//     symbol, a missing symbol version, a failed relocation or initialisation.
struct LoadError {
    std::uint32_t code = 0;
    std::string text;
};

// The path a library name is loaded from, given the folder of the suite that names it. An absolute name
// is used as given. A relative name with a '/' is taken from baseFolder alone (made absolute), whether
// or not it exists there: never from the working folder. A bare name that exists beside baseFolder is
// returned as that path made absolute, so that a copy on LD_LIBRARY_PATH can never take its place;
// any other bare name is returned unchanged and left to the loader's search path. An empty baseFolder
// resolves nothing.
std::string ResolveLibraryPath(const std::string& name, const std::string& baseFolder);

// Loads `path` exactly as given, binding every symbol now and keeping them local to the library, so that
// a library with an unresolved symbol is refused here instead of failing in the middle of a call.
// Returns the module, to be released with FreeDynamicLibrary, or null; on failure `error` (when not
// null) receives the code and text above. Loading a library already loaded adds a reference.
HMODULE LoadDynamicLibrary(const std::string& path, LoadError* error);

// The address of the function `module` itself exports as `name` (exact, case-sensitive), or null when
// it exports no function of that name. Functions of the libraries it depends on and exported variables
// are never returned. A null module finds nothing (it never searches the whole process).
void* FindSymbol(HMODULE module, const char* name);

// The names of the functions the library file at `path` itself exports (defined, global or weak), as
// its dynamic symbol table lists them, in table order; empty when the file cannot be read or is not a
// 64-bit ELF shared object. Reads the file only: nothing of it runs.
std::vector<std::string> ExportedFunctions(const std::string& path);

// The file the loader took `module` from, as an absolute path (a bare name found on the search path
// included); empty for null or when the loader does not say.
std::string LoadedLibraryPath(HMODULE module);

// One more reference to a loaded module, for a caller that must keep its code mapped after the
// module's owner has released it (a thread the library started may still run in it). Returns the
// module, to be released with FreeDynamicLibrary, or null for null or when the loader no longer has it.
HMODULE RetainDynamicLibrary(HMODULE module);

// Drops one reference taken by LoadDynamicLibrary or RetainDynamicLibrary; the library is unmapped when the last one goes.
// Null is ignored.
void FreeDynamicLibrary(HMODULE module);

// A number that changes with every successful LoadDynamicLibrary and every FreeDynamicLibrary of a
// module, in any thread. An address FindSymbol returned stays valid while the module is loaded, so a
// caller may keep it together with the module and this number and use it again as long as both are the
// same: a freed module (whose handle the loader may give to the next library) changes the number.
std::uint64_t LibraryGeneration();

} // namespace platform
