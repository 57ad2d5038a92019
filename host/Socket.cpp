/*
 * Turns the lines of one socket's INI section into ordinary settings of other sections. The
 * section is found and its lines copied, then each key is split at its first dot and the value
 * written back into the same store through AddArg.
 */
#include "host/Socket.h"

#include "services/IniArgs.h"

#include <map>
#include <stdexcept>
#include <string>

void ApplySocketSection(CIniArgs& settings, std::uint32_t socket) {
    if (socket == 0)
        return;
    const std::string wanted = "socket" + std::to_string(socket);
    // Copied first: applying a line may add a section to the map being walked.
    std::map<std::string, std::string> lines;
    std::string sectionName;
    for (const auto& [section, values] : settings.IniValues()) {
        std::string name = CIniArgs::Unblanked(section);
        CIniArgs::toLower(name);
        if (name == wanted) {
            // Kept as the store spells it, because Origin and Where look the line up by this name,
            // not by the lower-cased one.
            sectionName = section;
            lines = values;
            break;
        }
    }
    for (const auto& [key, value] : lines) {
        const std::optional<CArgOrigin> origin = settings.Origin(sectionName, key);
        const std::string name = CIniArgs::Unblanked(key);
        const auto dot = name.find('.');
        const std::string section = dot == std::string::npos ? std::string() : CIniArgs::Unblanked(name.substr(0, dot));
        const std::string setting = dot == std::string::npos ? std::string() : CIniArgs::Unblanked(name.substr(dot + 1));
        // A key without a dot leaves both parts empty, so "Port", ".Port" and "Fixture." all end
        // here. Lines walked before it have already been applied.
        if (section.empty() || setting.empty())
            throw std::invalid_argument(settings.Where(sectionName, key) + "'" + name + "' in [" + sectionName +
                                        "] is no Section.Key: a socket's line sets another section's key, "
                                        "as --arg Section.Key=Value does");
        if (origin)
            settings.AddArg(section, setting, CIniArgs::Unblanked(value), *origin);
        else
            settings.AddArg(section, setting, CIniArgs::Unblanked(value));
    }
}
