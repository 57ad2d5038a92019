// Loading a suite as the host does: CanLoadDoc (read and validate) and ParseDoc (build the nodes), timed
// apart, with the process's peak memory while loading and the heap the nodes keep once the document
// itself is released. Prints one JSON object on standard output.
//
//   zt_loadbench SUITE.xml
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "document/DOMDocTestSuite.h"
#include "engine/CallTree.h"
#include "hosting/HostedSuite.h"
#include "platform/RichText.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "ztsuite/Exceptions.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

// ---- heap accounting ------------------------------------------------------------------------------
// Every C++ allocation of the process carries its size in a header, so that the bytes the nodes keep
// are known exactly, without the allocator's slack and without what it keeps after a free (which the
// resident size would count). The XML layer allocates with malloc and is measured by the peak instead.
namespace {
std::atomic<std::int64_t> g_LiveBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    g_LiveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) noexcept {
    if (pointer == nullptr)
        return;
    void* block = static_cast<char*>(pointer) - kHeader;
    g_LiveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                          std::memory_order_relaxed);
    std::free(block);
}
} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}

namespace {

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key.size() > 1 && key.compare(0, key.size() - 1, field) == 0 && key.back() == ':') {
            long value = -1;
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// Elements of the loaded document, the root included.
std::size_t CountElements(const CDOMDoc& document, XmlElement element) {
    if (element == nullptr)
        return 0;
    std::size_t count = 1;
    XmlNodeList list;
    long length = 0;
    document.GetChildList(element, list, length);
    for (long i = 0; i < length; ++i)
        count += CountElements(document, document.AsElement(document.GetChildNode(i, list)));
    return count;
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SUITE.xml\n", argv[0]);
        return 2;
    }
    const std::string path = std::filesystem::absolute(argv[1]).string();
    const auto fileBytes = static_cast<double>(std::filesystem::file_size(path));

    // The suite as the hosts load it, over the headless windows they register.
    CSuiteWindows windows;
    int status = 0;
    {
        CHostedSuite hosted(windows);
        hosted.RegisterWindows();
        CSuiteSettings settings;
        settings.suite = path;
        CSuiteLoadFailure failure;
        if (!hosted.Prepare(settings, failure)) {
            std::fprintf(stderr, "%s: cannot prepare the load of %s\n", argv[0], path.c_str());
            return 2;
        }

        const long rssBefore = StatusKilobytes("VmRSS");
        const std::int64_t heapBefore = g_LiveBytes.load();
        const auto t0 = std::chrono::steady_clock::now();
        const bool loaded = hosted.Read(failure);
        const auto t1 = std::chrono::steady_clock::now();
        CDOMDocTestSuite& document = *hosted.Document();
        // Before ParseDoc, which releases the elements it has read.
        const std::size_t elements = CountElements(document, document.GetRootElement());
        const auto t1b = std::chrono::steady_clock::now();
        bool parsed = false;
        std::string error;
        if (loaded) {
            parsed = hosted.Parse(failure);
            error = failure.text;
        } else {
            error = Utf16ToUtf8(document.LastError());
        }
        const auto t2 = std::chrono::steady_clock::now();
        const long peak = StatusKilobytes("VmHWM");
        // What a host keeps for the run once it lets the document go: the nodes in the tree and the
        // engine's lists, the variables.
        document.FailedLoadCleanup();
        const std::int64_t heapKept = g_LiveBytes.load() - heapBefore;
        const long rssAfter = StatusKilobytes("VmRSS");
        std::printf("{\"file_bytes\": %.0f, \"elements\": %zu, \"loaded\": %s, \"parsed\": %s, "
                    "\"load_s\": %.6f, \"parse_s\": %.6f, \"rss_before_kb\": %ld, \"peak_kb\": %ld, "
                    "\"rss_after_free_kb\": %ld, \"heap_kept_bytes\": %lld",
                    fileBytes, elements, loaded ? "true" : "false", parsed ? "true" : "false",
                    Seconds(t0, t1), Seconds(t1b, t2), rssBefore, peak, rssAfter,
                    static_cast<long long>(heapKept));
        std::string escaped;
        for (char c : error)
            escaped += (c == '"' || c == '\\') ? std::string("\\") + c
                                               : (c == '\n' ? std::string(" ") : std::string(1, c));
        std::printf(", \"error\": \"%s\"}\n", escaped.c_str());
        status = parsed ? 0 : 1;
        hosted.Unload();
    }
    windows.tree.ClearAllItemData();
    return status;
}
