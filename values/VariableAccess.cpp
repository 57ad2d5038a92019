// The C interface to the variable store: each call is the C++ getter behind a wall that no exception
// crosses, with the failure turned into a code, a message and a mark on the running call.
#include "ztsuite/VariableAccess.h"

#include "services/StepFailure.h"
#include "platform/Utf.h"
#include "values/CallError.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <new>
#include <string>

namespace {

thread_local std::string t_LastError;

ZT_RESULT Fail(ZT_RESULT code, std::string message) { return FailCall(code, std::move(message)); }

// Why the store refused `name`: the code follows from the store's state, the message is the store's own.
ZT_RESULT Classify(const std::wstring& name, EDataType type, bool reference) {
    if (!CVariableList::VariableExists(name))
        return ZT_E_NO_VARIABLE;
    const CVariable& variable = CVariableList::GetVariable(name);
    if (reference && variable.IsDefine() && variable.GetType() == type)
        return ZT_E_DEFINE;
    return ZT_E_TYPE;
}

// Runs `access` on the wide name; `reference` tells a reference or a write from a read.
template <class Access>
ZT_RESULT Guarded(const char* name, const void* out, EDataType type, bool reference, Access&& access) {
    try {
        if (!name || !out)
            return Fail(ZT_E_ARGUMENT, name ? "a null pointer was passed for the result"
                                            : "a null pointer was passed for the variable's name");
        const std::wstring wide = Utf8ToUtf16(name);
        try {
            access(wide);
        } catch (const CZTException& e) {
            return Fail(Classify(wide, type, reference), e.what());
        }
        t_LastError.clear();
        return ZT_OK;
    } catch (const std::bad_alloc&) {
        return Fail(ZT_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Fail(ZT_E_INTERNAL, e.what());
    } catch (...) {
        return Fail(ZT_E_INTERNAL, "unexpected error in the variable store");
    }
}

} // namespace

ZT_RESULT FailCall(ZT_RESULT code, std::string message) {
    t_LastError = std::move(message);
    MarkStepFailure(t_LastError);
    return code;
}

void ClearCallError() { t_LastError.clear(); }

extern "C" {

const char* ZTGetLastError(void) { return t_LastError.c_str(); }

#define ZT_VARIABLE_ACCESS(Name, CType, DataType)                                                          \
    ZT_RESULT ZTGet##Name(const char* name, CType* value) {                                              \
        return Guarded(name, value, DataType, false,                                                     \
                       [&](const std::wstring& n) { *value = CVariableList::Get##Name(n); });            \
    }                                                                                                    \
    ZT_RESULT ZTSet##Name(const char* name, CType value) {                                               \
        return Guarded(name, &value, DataType, true,                                                     \
                       [&](const std::wstring& n) { *CVariableList::Get##Name##Ref(n) = value; });       \
    }                                                                                                    \
    ZT_RESULT ZTGet##Name##Ref(const char* name, CType** ref) {                                          \
        return Guarded(name, ref, DataType, true,                                                        \
                       [&](const std::wstring& n) { *ref = CVariableList::Get##Name##Ref(n); });         \
    }

ZT_VARIABLE_ACCESS(PVoid, void*, ePVoid)
ZT_VARIABLE_ACCESS(Bool, bool, eBool)
ZT_VARIABLE_ACCESS(Byte, uint8_t, eByte)
ZT_VARIABLE_ACCESS(Short, uint16_t, eShort)
ZT_VARIABLE_ACCESS(Long, uint32_t, eLong)
ZT_VARIABLE_ACCESS(Longlong, uint64_t, eLonglong)
#undef ZT_VARIABLE_ACCESS

} // extern "C"
