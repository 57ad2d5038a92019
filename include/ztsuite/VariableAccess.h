/* The variable store from C, and from any language through its C foreign-function interface: read and
   write the variables of the running suite by their UTF-8 names.

   Every function returns ZT_OK (0) or one of the error codes below and never lets an exception out.
   When one fails, ZTGetLastError() says why, and the test function that is running ends as it ends
   when a C++ getter throws: aborted, with that message in its log, whatever it returns. (In a
   validation run a type mismatch or a define only writes a line to the output pane, and the call goes
   on, as the C++ getters do.) On failure nothing is written through the out-pointer. */
#pragma once

#include <stdint.h> /* in C++ too: these names are used unqualified */
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZT_RESULT;

#define ZT_OK 0
#define ZT_E_NO_VARIABLE 1 /* no variable of that name (and the text is no literal) */
#define ZT_E_TYPE 2        /* the variable cannot be read as the type asked for */
#define ZT_E_DEFINE 3      /* a Define: it has no reference and cannot be written */
#define ZT_E_ARGUMENT 4    /* a null name or out-pointer */
#define ZT_E_NO_MEMORY 5
#define ZT_E_INTERNAL 6    /* anything else; the message says what */

/* Why the last call of these functions on this thread failed (UTF-8); the empty text after a success.
   Valid until the next call of one of them on the same thread. */
const char* ZTGetLastError(void);

/* Reads: as the C++ typed getters, a literal name ("true", "NULL", "42") gives its own value; any
   other text names a variable, which must be readable as the type. */
ZT_RESULT ZTGetPVoid(const char* name, void** value);
ZT_RESULT ZTGetBool(const char* name, bool* value);
ZT_RESULT ZTGetByte(const char* name, uint8_t* value);
ZT_RESULT ZTGetShort(const char* name, uint16_t* value);
ZT_RESULT ZTGetLong(const char* name, uint32_t* value);
ZT_RESULT ZTGetLonglong(const char* name, uint64_t* value);

/* Writes: the variable must exist, be of the type and not be a Define. */
ZT_RESULT ZTSetPVoid(const char* name, void* value);
ZT_RESULT ZTSetBool(const char* name, bool value);
ZT_RESULT ZTSetByte(const char* name, uint8_t value);
ZT_RESULT ZTSetShort(const char* name, uint16_t value);
ZT_RESULT ZTSetLong(const char* name, uint32_t value);
ZT_RESULT ZTSetLonglong(const char* name, uint64_t value);

/* The address of the variable's value slot, as a by-reference parameter receives it: the same rules
   as the writes. It stays valid while the suite is loaded; writes through it change the variable. */
ZT_RESULT ZTGetPVoidRef(const char* name, void*** ref);
ZT_RESULT ZTGetBoolRef(const char* name, bool** ref);
ZT_RESULT ZTGetByteRef(const char* name, uint8_t** ref);
ZT_RESULT ZTGetShortRef(const char* name, uint16_t** ref);
ZT_RESULT ZTGetLongRef(const char* name, uint32_t** ref);
ZT_RESULT ZTGetLonglongRef(const char* name, uint64_t** ref);

#ifdef __cplusplus
}
#endif
