// Who and what a run tests: the unit's serial number, the operator and the station, as the argument
// store holds them (Station.Serial, Station.Operator, Station.Name), read the same way by every host.
#pragma once

#include <string>
#include <string_view>

class CIniArgs;

struct CStation {
    std::string serial;       // "" when none was given
    std::string operatorName; // "" when none was given
    std::string name;         // the station; the host name when the settings name none
};

// Why text cannot be a serial number, or "" when it can: 1 to 64 ASCII letters, digits, '.', '_' and
// '-', not starting with '.'. A serial names files and database rows, and a barcode scanner that
// misreads sends control bytes: what it may hold is kept narrow.
std::string SerialProblem(std::string_view serial);

// The serial as a message shows it: control bytes and bytes above ASCII as \xNN.
std::string SerialShown(std::string_view serial);

// Station.Serial, Station.Operator and Station.Name from the store, blanks around each value ignored;
// the station is hostName when the store names none, and is then stored, so that a test library finds
// it where it finds the others. Throws std::invalid_argument naming the serial (and the file and line
// that gave it) when it is not one.
CStation ReadStation(CIniArgs& settings, const std::string& hostName);
