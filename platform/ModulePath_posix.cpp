// The module folder through the dynamic loader's own record of what it mapped.
#include "platform/ModulePath.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <memory>

std::string GetModuleFolder(const void* address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0')
        return {};
    // dli_fname is the name the loader was given: relative for an executable started by a relative
    // path, a link name for a versioned library. realpath gives the folder the file really is in.
    std::unique_ptr<char, decltype(&free)> real(realpath(info.dli_fname, nullptr), &free);
    if (!real)
        return {};
    std::string path(real.get());
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
