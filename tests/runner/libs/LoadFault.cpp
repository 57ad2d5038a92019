// A test library whose loading goes wrong in the way ZT_LOAD_FAULT names ("crash", "exit", "throw",
// "hang"), or only takes its time ("slow", 300 ms), in a static constructor, before any of its functions
// can be called.
#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {
// A line in the file ZT_RUNNER_RECORD names, with this process's pid: "Loading(4242)".
void Record(const char* what) {
    if (const char* record = std::getenv("ZT_RUNNER_RECORD"); record != nullptr && *record != '\0')
        if (std::FILE* f = std::fopen(record, "a")) {
            std::fputs((std::string(what) + "(" + std::to_string(::getpid()) + ")\n").c_str(), f);
            std::fclose(f);
        }
}

struct LoadFault {
    LoadFault() {
        const char* fault = std::getenv("ZT_LOAD_FAULT");
        if (fault == nullptr)
            return;
        if (std::strcmp(fault, "crash") == 0) {
            // The first page is never mapped: a member of a null struct pointer, as real faults are (a
    // plain null store would be reported by the undefined-behaviour checker before it faults).
    volatile int* volatile nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{8});
            *nowhere = 1;
        } else if (std::strcmp(fault, "exit") == 0) {
            std::exit(4);
        } else if (std::strcmp(fault, "throw") == 0) {
            throw std::runtime_error("the library's set-up failed");
        } else if (std::strcmp(fault, "hang") == 0) {
            // Says that it has begun, so that a test knows when the load is under way; then waits for
            // hardware that never answers.
            Record("Loading");
            for (;;)
                ::pause();
        } else if (std::strcmp(fault, "slow") == 0) {
            ::usleep(300 * 1000);
        }
    }
} g_Fault;
} // namespace

extern "C" TEST_STATUS Pass() { return TS_PASSED; }

// Never returns; records the process it runs in.
extern "C" TEST_STATUS Hang() {
    Record("Hang");
    for (;;)
        ::pause();
}
