// The folder of one run's logs and reports, under the logs folder the operator chose.
#pragma once

#include <ctime>
#include <string>

// Makes base/NAME-YYYYMMDD-HHMMSS (then -2, -3, ... when a run started in the same second took it),
// with blanks of the suite's log name turned into "_" ("suite" when it has none) and the name made a
// safe file name, and returns it as an absolute path: the test library may change the working folder
// while the run goes on, and the reports are written at its end. Made rather than found free and made
// later, so that two runs never share one. Throws std::filesystem::filesystem_error when it cannot be
// made.
// A tail, when given, follows the time stamp: base/NAME-YYYYMMDD-HHMMSS-TAIL (then -TAIL-2, ...); the
// stamp is of `when` (0: now).
std::string MakeRunFolder(const std::string& base, std::string logName, const std::string& tail = {},
                          std::time_t when = 0);

// The tail of a run folder of a unit in a station's test socket, "socket2-SN1234" ("socket2" without a
// serial); "" for a run without a socket. Never "units", the tail of a combined report's folder.
std::string RunFolderTail(unsigned socket, const std::string& serial);
