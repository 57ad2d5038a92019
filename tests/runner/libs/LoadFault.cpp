// A test library whose loading goes wrong in the way ZT_LOAD_FAULT names ("crash", "exit", "throw"),
// in a static constructor, before any of its functions can be called.
#include "ztsuite/TestStatus.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {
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
        }
    }
} g_Fault;
} // namespace

extern "C" TEST_STATUS Pass() { return TS_PASSED; }
