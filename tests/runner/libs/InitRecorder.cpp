// A test library whose static initialiser leaves a trace, so that a test can tell that loading it ran
// its initialisers; its one function records its calls as well.
#include "ztsuite/ztsuite.h"

#include <cstdio>
#include <cstdlib>

namespace {

void Append(const char* variable, const char* line) {
    const char* path = std::getenv(variable);
    if (!path || !*path)
        return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

const bool g_Initialised = [] {
    Append("ZT_INIT_RECORD", "initialised\n");
    return true;
}();

} // namespace

extern "C" TEST_STATUS InitPass() {
    Append("ZT_INIT_RECORD", "called\n");
    return g_Initialised ? TS_PASSED : TS_FAILED;
}
