// The log calls offered to test libraries, over the application state's suite log and the UI updater's
// queue (which is the output pane's once a host registers one).
#include "ztsuite/TestLibrary.h"

#include "services/AppState.h"
#include "services/LibraryCalls.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"

#include <string>

namespace {

// Each call goes either to the installed route alone or, while none is set, to this process's own
// log and queue. A logged message then reaches the current test log first and the queue second,
// while output text goes to the queue only.
CLibraryCalls* g_Route = nullptr;

CFormatInfo FormatFor(TEST_STATUS status) {
    CFormatInfo format;
    if (status & (TS_ABORTED | TS_FAILED)) {
        format.setBold(true, 700);
        format.setColor(0x0000FF);
    } else if (status & TS_WARNING) {
        format.setColor(0x007FBF);
    }
    return format;
}

} // namespace

// Only the pointer is kept, so route must outlive its use here; null brings back the local path.
void SetLibraryCalls(CLibraryCalls* route) { g_Route = route; }

extern "C" void ZTLogMessage(TEST_STATUS status, const char* text) {
    const std::string message = text ? text : "";
    if (g_Route != nullptr) {
        g_Route->LogMessage(status, message);
        return;
    }
    CTestSuiteLog* suite = CAppState::m_sTheApp->m_pSuiteLog;
    CTestLog* log = suite ? suite->CurrentTestLog() : nullptr;
    // With no current test log the message is dropped, from the queue too.
    if (!log)
        return;
    log->Write(status, message.c_str());
    // The log ends its own lines, so only the queued copy is completed: "abc" becomes "abc\r\n",
    // "abc\n" stays.
    std::string line = message;
    if (line.empty() || line.back() != '\n')
        line += "\r\n";
    const CFormatInfo format = FormatFor(status);
    CUIUpdate::GetBuffer()->AddItem(line, format);
}

extern "C" void ZTOutputText(const char* text) {
    if (g_Route != nullptr) {
        g_Route->OutputText(text ? text : "");
        return;
    }
    CUIUpdate::GetBuffer()->AddItem(text ? text : "", static_cast<const CFormatInfo*>(nullptr));
}
