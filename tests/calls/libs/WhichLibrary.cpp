// Built twice with different ZT_WHICH values: copies of the two under one file name tell the tests
// which of them the loader picked.
#include "ztsuite/TestStatus.h"

#if ZT_WHICH == 2
// Puts Which at another address than in the first build, so that an address kept from the first
// library, if it were called after the second took its place, would not land on Which by chance.
extern "C" TEST_STATUS WhichPadding(TEST_STATUS seed) {
    volatile TEST_STATUS sum = seed;
    for (int i = 0; i < 64; ++i)
        sum = sum * 33 + static_cast<TEST_STATUS>(i);
    return sum;
}
#endif

extern "C" TEST_STATUS Which() { return ZT_WHICH; }
