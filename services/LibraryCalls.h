// Where the log calls a test library makes (ZTLogMessage, ZTOutputText) go in a process that has no
// logs of its own: a worker process that runs the library's calls passes them on to the engine.
#pragma once

#include "ztsuite/TestStatus.h"

#include <string>

class CLibraryCalls {
public:
    virtual ~CLibraryCalls() = default;
    virtual void LogMessage(TEST_STATUS status, const std::string& text) = 0;
    virtual void OutputText(const std::string& text) = 0;
};

// From now on ZTLogMessage and ZTOutputText go to `route` (null: this process's logs and pane again).
// The caller keeps `route` alive while it is installed.
void SetLibraryCalls(CLibraryCalls* route);
