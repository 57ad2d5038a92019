/* The result of a test function: a 32-bit set of flags shared by the logs, test libraries and the
   engine. Usable from C and C++. */
#pragma once

#include <stdint.h> /* in C++ too: uint32_t is used unqualified */
#ifdef __cplusplus
#include <cstdint>
#endif

typedef uint32_t TEST_STATUS;

#define TS_PASSED 0x00000001u         /* passed */
#define TS_PASSED_ALT 0x04000000u     /* passed (second form) */
#define TS_WARNING 0x08000000u        /* passed with a warning */
#define TS_NOT_RETURNED 0x20000000u   /* the dispatcher's status before a call has returned */
#define TS_ABORTED 0x40000000u        /* aborted */
#define TS_FAILED 0x80000000u         /* failed */

#ifdef __cplusplus
// A status passes when a pass bit is set and no warning, abort or failure bit is.
constexpr bool TestStatusPasses(TEST_STATUS s) {
    return (s & 0x04000001u) != 0 && (s & 0xC8000000u) == 0;
}
#endif
