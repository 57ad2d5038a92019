/* The run's settings from a test library, in C and in C++: what the INI files, --arg and the options
   that name a setting (--serial is Station.Serial, --operator Station.Operator; Station.Name is the
   station, the host name when no file names one) put into the argument store, in the engine's process
   and in the worker alike. */
#pragma once

#ifdef __cplusplus
#include <optional>
#include <string>

extern "C" {
#endif

/* The value of setting SECTION.KEY as UTF-8 text, without the blanks around it; NULL when the run has
   no such setting (or when section or key is NULL). Section and key are found without regard to ASCII
   letter case and to blanks around them, as the engine finds its own settings: ZTGetSetting("station",
   "serial") finds "[Station] Serial = 1234". The text stays valid until the next call of ZTGetSetting
   on the same thread. */
const char* ZTGetSetting(const char* section, const char* key);

#ifdef __cplusplus
}

namespace ztsuite {

/* The same in C++: the value, or nothing when the run has no such setting. */
inline std::optional<std::string> GetSetting(const std::string& section, const std::string& key) {
    const char* text = ZTGetSetting(section.c_str(), key.c_str());
    if (!text)
        return std::nullopt;
    return std::string(text);
}

} // namespace ztsuite
#endif
