// File search by a name that may hold wildcards, the way the host looks up its INI files.
#pragma once

#include <string>

namespace platform {

enum class EFileKind {
    eAny,         // any directory entry: file, folder, FIFO, device
    eRegularFile, // only regular files (symbolic links count as what they point to)
};

// Finds the first entry, in ascending byte order of the names, that matches `name` and is of `kind`.
// `name` may hold the wildcards *, ? and [...]; a backslash is an ordinary character. A relative name
// is taken from the current directory. On success `fullPath` receives the absolute path of the match
// with "." and ".." and symbolic links resolved, and the result is true. When nothing matches (or the
// name is empty) the result is false and `fullPath` is left unchanged. Never opens what it finds.
bool FindFirstFile(const std::wstring& name, std::wstring& fullPath, EFileKind kind = EFileKind::eAny);

} // namespace platform
