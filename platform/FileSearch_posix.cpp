// File search with glob(3): the first match of a wildcard name, as a canonical absolute path.
#include "platform/FileSearch.h"

#include "platform/Utf.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct GlobResult {
    glob_t result{};
    ~GlobResult() { globfree(&result); }
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

} // namespace

bool FindFirstFile(const std::wstring& name, std::wstring& fullPath, EFileKind kind) {
    if (name.empty())
        return false;
    const std::string pattern = Utf16ToUtf8(name);
    // No escapes: INI files name paths, and a backslash in one is meant as a character of the name.
    GlobResult g;
    if (glob(pattern.c_str(), GLOB_NOESCAPE | GLOB_NOSORT, nullptr, &g.result) != 0)
        return false;
    // Sorted here rather than by glob, whose order follows the locale's collation.
    std::vector<const char*> matches(g.result.gl_pathv, g.result.gl_pathv + g.result.gl_pathc);
    std::sort(matches.begin(), matches.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (const char* match : matches) {
        if (kind == EFileKind::eRegularFile) {
            struct stat st {};
            if (stat(match, &st) != 0 || !S_ISREG(st.st_mode))
                continue;
        }
        std::unique_ptr<char, FreeDeleter> resolved(realpath(match, nullptr));
        if (!resolved)
            continue; // removed since the search, or a dangling link
        fullPath = Utf8ToUtf16(resolved.get());
        return true;
    }
    return false;
}

} // namespace platform
