// The argument store as a test library reads it (ztsuite/Settings.h). In the worker the store is the
// one the engine packed into the load message, so both processes answer alike.
#include "ztsuite/Settings.h"

#include "services/AppState.h"
#include "services/IniArgs.h"

#include <string>

namespace {

thread_local std::string t_Setting;

} // namespace

extern "C" const char* ZTGetSetting(const char* section, const char* key) {
    if (!section || !key)
        return nullptr;
    try {
        const CAppState* app = CAppState::m_sTheApp;
        const CIniArgs* args = app ? app->m_pIniArgs : nullptr;
        std::string value;
        if (!args || !args->GetArg(section, key, value))
            return nullptr;
        t_Setting = CIniArgs::Unblanked(value);
        return t_Setting.c_str();
    } catch (...) {
        // Out of memory for a copy: a C caller cannot take an exception.
        return nullptr;
    }
}
