// Where the log calls a test library makes (ZTLogMessage, ZTOutputText, ZTMeasureNumber, ...) go in a process that has no
// logs of its own: a worker process that runs the library's calls passes them on to the engine.
#pragma once

#include "services/Measurement.h"
#include "ztsuite/TestStatus.h"

#include <string>

class CLibraryCalls {
public:
    virtual ~CLibraryCalls() = default;
    virtual void LogMessage(TEST_STATUS status, const std::string& text) = 0;
    virtual void OutputText(const std::string& text) = 0;
    // As CRunReporter::LibraryMeasurement: passed or not, or the exception of a refused call.
    virtual bool Measure(CMeasurement& measurement) = 0;
};

// Where this process's measurements go: the installed route, or null for this process's own logs.
CLibraryCalls* LibraryCallsRoute();

// From now on ZTLogMessage and ZTOutputText go to `route` (null: this process's logs and pane again).
// The caller keeps `route` alive while it is installed.
void SetLibraryCalls(CLibraryCalls* route);
