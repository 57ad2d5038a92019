/*
 * Works out what a run is recorded under: serial number, operator and station name, read from the
 * Station section of the settings. ReadStation puts the serial through SerialProblem before it
 * reads the rest, and throws when it is refused; DescribeStation copies a finished result into the
 * log's properties. SerialShown makes refused text printable for the messages.
 */
#include "host/Station.h"

#include "services/IniArgs.h"
#include "services/TestSuiteLog.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The refusal text in SerialProblem spells this number out, so the two change together.
constexpr std::size_t kSerialMax = 64;

bool SerialByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string Setting(const CIniArgs& settings, const char* key) {
    std::string value;
    settings.GetArg("Station", key, value);
    return CIniArgs::Unblanked(value);
}

} // namespace

std::string SerialShown(std::string_view serial) {
    std::string shown;
    for (const char c : serial) {
        // Unsigned, since a byte from 0x80 up is negative where char is signed. 0xE9 is shown as
        // \xE9: four characters, which with the NUL fill hex exactly.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string SerialProblem(std::string_view serial) {
    if (serial.empty())
        return "a serial number cannot be empty";
    if (serial.size() > kSerialMax)
        return "a serial number has at most 64 characters, not " + std::to_string(serial.size());
    if (serial[0] == '.')
        return "a serial number cannot start with '.'";
    for (const char c : serial)
        if (!SerialByte(c))
            return "a serial number holds only ASCII letters, digits, '.', '_' and '-', not '" +
                   SerialShown(std::string_view(&c, 1)) + "'";
    return {};
}

CStation ReadStation(CIniArgs& settings, const std::string& hostName) {
    CStation station;
    std::string serial;
    // An absent serial is accepted and stays empty; one that is present but blank is refused as
    // empty.
    if (settings.GetArg("Station", "Serial", serial)) {
        station.serial = CIniArgs::Unblanked(serial);
        if (const std::string problem = SerialProblem(station.serial); !problem.empty()) {
            const std::string reason = "serial '" + SerialShown(station.serial) + "' refused: " + problem;
            const CArgOrigin origin = settings.Origin("Station", "Serial").value_or(CArgOrigin{});
            throw CSerialRefused(settings.Where("Station", "Serial") + reason, origin.file, origin.line, reason);
        }
    }
    station.operatorName = Setting(settings, "Operator");
    station.name = Setting(settings, "Name");
    if (station.name.empty()) {
        station.name = hostName;
        // Stored back so that later lookups of the station's name in the settings find the host
        // name too.
        settings.AddArg("Station", "Name", hostName);
    }
    return station;
}

void DescribeStation(CTestSuiteLog& log, const CStation& station) {
    if (!station.serial.empty())
        log.SetProperty("serial", station.serial);
    if (!station.operatorName.empty())
        log.SetProperty("operator", station.operatorName);
    log.SetProperty("station", station.name);
}
