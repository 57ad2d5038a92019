// Shared objects through dlopen/dlsym/dlclose. dlopen gives only a text when it fails and does not set
// errno reliably, so a failure is classified afterwards by looking at the file itself.
#include "platform/DynamicLibrary.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::atomic<std::uint64_t> g_Generation{0};

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string CurrentFolder() {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

#if defined(__x86_64__)
constexpr unsigned kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kNativeMachine = EM_AARCH64;
#else
constexpr unsigned kNativeMachine = 0; // unknown: the machine is not checked
#endif

// 0 when the file is, by its header, a dynamic object of this process's kind; else why not.
std::uint32_t ExamineFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return static_cast<std::uint32_t>(errno);
    Elf64_Ehdr header{};
    std::size_t got = 0;
    std::uint32_t code = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&header) + got, sizeof header - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            code = static_cast<std::uint32_t>(errno);
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (code != 0)
        return code;
    // The 64-bit header is read whatever the class: a 32-bit object is refused on its class byte alone.
    if (got < EI_NIDENT || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return ENOEXEC;
    if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) || got < sizeof header)
        return ENOEXEC;
    if (header.e_type != ET_DYN)
        return ENOEXEC;
    if (kNativeMachine != 0 && header.e_machine != kNativeMachine)
        return ENOEXEC;
    return 0;
}

// The loader's texts read "<object>: <reason>[: <system text>]"; the object is the file the loader was
// working on, which for a missing dependency is that dependency's name.
constexpr const char* kCannotOpen = ": cannot open shared object file";

std::uint32_t ClassifyFailure(const std::string& path, const std::string& text) {
    std::string object = path;
    if (path.find('/') == std::string::npos) {
        // A bare name: the loader searched for it. Not found anywhere reads "<name>: cannot open ...";
        // found but refused names the file it found.
        if (text.rfind(path + kCannotOpen, 0) == 0)
            return ENOENT;
        const std::size_t colon = text.find(": ");
        const std::string named = colon == std::string::npos ? std::string() : text.substr(0, colon);
        const std::string tail = "/" + path;
        if (named.size() > tail.size() && named.compare(named.size() - tail.size(), tail.size(), tail) == 0)
            object = named;
        else
            object.clear();
    }
    if (!object.empty()) {
        if (const std::uint32_t code = ExamineFile(object); code != 0)
            return code;
    }
    // The file itself is fine: what failed is the preparation of it.
    return text.find(kCannotOpen) != std::string::npos ? ELIBACC : ELIBBAD;
}

std::string MakeAbsolute(const std::string& path) {
    if (IsAbsolute(path))
        return path;
    const std::string cwd = CurrentFolder();
    return cwd.empty() ? path : JoinPath(cwd, path);
}

} // namespace

std::string ResolveLibraryPath(const std::string& name, const std::string& baseFolder) {
    if (name.empty() || IsAbsolute(name) || baseFolder.empty())
        return name;
    const std::string beside = JoinPath(baseFolder, name);
    if (name.find('/') == std::string::npos) {
        struct stat info {};
        if (::stat(beside.c_str(), &info) != 0)
            return name;
    }
    return MakeAbsolute(beside);
}

HMODULE LoadDynamicLibrary(const std::string& path, LoadError* error) {
    // Clear any earlier text, so the one read on failure belongs to this call.
    ::dlerror();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr)
        g_Generation.fetch_add(1, std::memory_order_acq_rel);
    if (module != nullptr || error == nullptr)
        return module;
    const char* text = ::dlerror();
    error->text = text != nullptr ? text : "The library could not be loaded.";
    error->text += '\n';
    error->code = ClassifyFailure(path, text != nullptr ? std::string(text) : std::string());
    return nullptr;
}

void* FindSymbol(HMODULE module, const char* name) {
    // dlsym with a null handle would be RTLD_DEFAULT: a search of the whole process.
    if (module == nullptr || name == nullptr)
        return nullptr;
    void* address = ::dlsym(module, name);
    if (address == nullptr)
        return nullptr;
    // dlsym also searches the libraries the module depends on: a name the module does not export
    // itself ("exit", "abort") would otherwise be found in the C library and called.
    link_map* own = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr)
        return nullptr;
    Dl_info info{};
    void* extra = nullptr;
    if (::dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0 || static_cast<link_map*>(extra) != own)
        return nullptr;
    // Only code may be called: an exported variable of that name is not a function. (A function chosen
    // by an indirect resolver may have no symbol of its own at its address; it is code all the same.)
    void* entry = nullptr;
    if (::dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 && entry != nullptr && info.dli_saddr == address) {
        const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym)*>(entry)->st_info);
        if (type == STT_OBJECT || type == STT_TLS || type == STT_COMMON)
            return nullptr;
    }
    return address;
}

std::string LoadedLibraryPath(HMODULE module) {
    link_map* map = nullptr;
    if (module == nullptr || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || *map->l_name == '\0')
        return std::string();
    // The loader keeps the name it opened: a search-path entry such as "." leaves it relative.
    return MakeAbsolute(map->l_name);
}

HMODULE RetainDynamicLibrary(HMODULE module) {
    link_map* map = nullptr;
    if (module == nullptr || ::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        map->l_name == nullptr || *map->l_name == '\0')
        return nullptr;
    // The loader matches the name it keeps before it looks at any file, so a relative name still finds
    // the module after the working folder changed; RTLD_NOLOAD never maps anything new.
    return ::dlopen(map->l_name, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
}

void FreeDynamicLibrary(HMODULE module) {
    if (module == nullptr)
        return;
    g_Generation.fetch_add(1, std::memory_order_acq_rel);
    ::dlclose(module);
}

std::uint64_t LibraryGeneration() {
    return g_Generation.load(std::memory_order_acquire);
}

std::vector<std::string> ExportedFunctions(const std::string& path) {
    std::vector<std::string> names;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return names;
    std::string bytes;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, n);
    std::fclose(file);
    Elf64_Ehdr header{};
    if (bytes.size() < sizeof header)
        return names;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return names;
    // Every offset and size comes from the file, so each is checked against it before it is used.
    auto section = [&](std::size_t index, Elf64_Shdr& out) {
        const std::uint64_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
        if (index >= header.e_shnum || at < header.e_shoff || at + sizeof out > bytes.size())
            return false;
        std::memcpy(&out, bytes.data() + at, sizeof out);
        return out.sh_offset <= bytes.size() && out.sh_size <= bytes.size() - out.sh_offset;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols{}, strings{};
        if (!section(i, symbols) || symbols.sh_type != SHT_DYNSYM || !section(symbols.sh_link, strings))
            continue;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_shndx == SHN_UNDEF ||
                (bind != STB_GLOBAL && bind != STB_WEAK) || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
    }
    return names;
}

} // namespace platform
