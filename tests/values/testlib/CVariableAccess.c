/* A test library written in C11 that reaches the variable store through the C interface only, the
   way a library in another language does through its foreign-function interface. */
#include "ztsuite/ztsuite.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Reads `name` as `type` ("PVOID" ... "LONGLONG") into *out, widened to 64 bits. */
EXPORT ZT_RESULT CL_Read(const char* type, const char* name, uint64_t* out) {
    ZT_RESULT r = ZT_E_INTERNAL;
    if (strcmp(type, "PVOID") == 0) {
        void* v = NULL;
        r = ZTGetPVoid(name, &v);
        *out = (uint64_t)(uintptr_t)v;
    } else if (strcmp(type, "BOOL") == 0) {
        bool v = false;
        r = ZTGetBool(name, &v);
        *out = v;
    } else if (strcmp(type, "BYTE") == 0) {
        uint8_t v = 0;
        r = ZTGetByte(name, &v);
        *out = v;
    } else if (strcmp(type, "SHORT") == 0) {
        uint16_t v = 0;
        r = ZTGetShort(name, &v);
        *out = v;
    } else if (strcmp(type, "LONG") == 0) {
        uint32_t v = 0;
        r = ZTGetLong(name, &v);
        *out = v;
    } else if (strcmp(type, "LONGLONG") == 0) {
        uint64_t v = 0;
        r = ZTGetLonglong(name, &v);
        *out = v;
    }
    return r;
}

/* Writes `value`, cut to the type's width, into `name`. */
EXPORT ZT_RESULT CL_Write(const char* type, const char* name, uint64_t value) {
    if (strcmp(type, "PVOID") == 0)
        return ZTSetPVoid(name, (void*)(uintptr_t)value);
    if (strcmp(type, "BOOL") == 0)
        return ZTSetBool(name, value != 0);
    if (strcmp(type, "BYTE") == 0)
        return ZTSetByte(name, (uint8_t)value);
    if (strcmp(type, "SHORT") == 0)
        return ZTSetShort(name, (uint16_t)value);
    if (strcmp(type, "LONG") == 0)
        return ZTSetLong(name, (uint32_t)value);
    if (strcmp(type, "LONGLONG") == 0)
        return ZTSetLonglong(name, value);
    return ZT_E_INTERNAL;
}

/* The reference getter of `type` for `name`. */
EXPORT ZT_RESULT CL_Ref(const char* type, const char* name, void** out) {
    ZT_RESULT r = ZT_E_INTERNAL;
    if (strcmp(type, "PVOID") == 0) {
        void** p = NULL;
        r = ZTGetPVoidRef(name, &p);
        *out = p;
    } else if (strcmp(type, "BOOL") == 0) {
        bool* p = NULL;
        r = ZTGetBoolRef(name, &p);
        *out = p;
    } else if (strcmp(type, "BYTE") == 0) {
        uint8_t* p = NULL;
        r = ZTGetByteRef(name, &p);
        *out = p;
    } else if (strcmp(type, "SHORT") == 0) {
        uint16_t* p = NULL;
        r = ZTGetShortRef(name, &p);
        *out = p;
    } else if (strcmp(type, "LONG") == 0) {
        uint32_t* p = NULL;
        r = ZTGetLongRef(name, &p);
        *out = p;
    } else if (strcmp(type, "LONGLONG") == 0) {
        uint64_t* p = NULL;
        r = ZTGetLonglongRef(name, &p);
        *out = p;
    }
    return r;
}

EXPORT const char* CL_LastError(void) { return ZTGetLastError(); }
