/* Test functions written in C: a failed variable access has no exception to end the call with, so
   the engine must end it from the mark the access leaves. */
#include "ztsuite/ztsuite.h"

#define EXPORT __attribute__((visibility("default")))

/* Ignores its failed read and claims to pass. */
EXPORT TEST_STATUS CReadMissing(uint64_t unused) {
    (void)unused;
    uint32_t value = 0;
    ZTGetLong("NoSuchVariable", &value);
    return TS_PASSED;
}

EXPORT TEST_STATUS CReadMissingNoArguments(void) { return CReadMissing(0); }

/* Adds one to the LONG "counter" by name. */
EXPORT TEST_STATUS CBumpCounter(uint64_t unused) {
    (void)unused;
    uint32_t value = 0;
    if (ZTGetLong("counter", &value) != ZT_OK)
        return TS_FAILED;
    return ZTSetLong("counter", value + 1) == ZT_OK ? TS_PASSED : TS_FAILED;
}

/* Writes a Define, then the code that refused it into the LONG "code": the code follows from the
   store's state, which a worker must ask the engine for. */
EXPORT TEST_STATUS CWriteDefine(void) {
    const ZT_RESULT refused = ZTSetLong("aDefine", 1);
    const ZT_RESULT mismatched = ZTSetLong("wide", 1);
    ZTSetLong("code", (uint32_t)(refused | mismatched << 8));
    return TS_PASSED;
}
