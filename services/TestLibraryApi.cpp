// The log calls offered to test libraries: in a worker process they travel to the engine's process
// (the route the worker installs), where they reach the run's reporter as a call in process does.
#include "ztsuite/TestLibrary.h"

#include "services/LibraryCalls.h"
#include "services/RunReporter.h"

#include <string>

namespace {

// Each call goes either to the installed route alone or, while none is set, to this process's own
// log and queue. A logged message then reaches the current test log first and the queue second,
// while output text goes to the queue only.
CLibraryCalls* g_Route = nullptr;

} // namespace

// Only the pointer is kept, so route must outlive its use here; null brings back the local path.
void SetLibraryCalls(CLibraryCalls* route) { g_Route = route; }

CLibraryCalls* LibraryCallsRoute() { return g_Route; }

extern "C" void ZTLogMessage(TEST_STATUS status, const char* text) {
    const std::string message = text ? text : "";
    if (g_Route != nullptr) {
        g_Route->LogMessage(status, message);
        return;
    }
    CRunReporter::Current().LibraryMessage(status, message);
}

extern "C" void ZTOutputText(const char* text) {
    if (g_Route != nullptr) {
        g_Route->OutputText(text ? text : "");
        return;
    }
    CRunReporter::Current().LibraryText(text ? text : "");
}
