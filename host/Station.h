// Who and what a run tests: the unit's serial number, the operator and the station, as the argument
// store holds them (Station.Serial, Station.Operator, Station.Name), read the same way by every host.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

class CIniArgs;
class CTestSuiteLog;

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

// A serial the settings gave that cannot be one. what() is the whole message, starting with the file and
// line that gave it; a host that shows the place apart takes file, line and reason.
struct CSerialRefused : std::invalid_argument {
    std::string file; // "" when it came from the command line
    int line = 0;     // 0: not known
    std::string reason;
    CSerialRefused(const std::string& whole, std::string f, int l, std::string r)
        : std::invalid_argument(whole), file(std::move(f)), line(l), reason(std::move(r)) {}
};

// Station.Serial, Station.Operator and Station.Name from the store, blanks around each value ignored;
// the station is hostName when the store names none, and is then stored, so that a test library finds
// it where it finds the others. Throws CSerialRefused when the serial is not one.
CStation ReadStation(CIniArgs& settings, const std::string& hostName);

// The station's facts as properties of the run (serial, operator, station): every host describes a
// run alike, so that its reports and the results database read the same whoever ran it.
void DescribeStation(CTestSuiteLog& log, const CStation& station);
