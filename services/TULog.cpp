// The TU log: a test library's or the engine's messages go to the current test log (where they count)
// and to the output pane (where the verbosity setting may hide the routine ones).
//
// Verbosity: abort and failure messages are eZTLogAlways (0), warnings eZTLogNormal (3), everything else
// eZTLogDetail (5). A message reaches the output pane when its verbosity is at most the application
// state's log verbosity; errors always do. The test log keeps every message whatever its verbosity.
#include "services/TULog.h"

#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"

#include <string>

namespace {

bool IsError(TEST_STATUS status) {
    return (status & (TS_ABORTED | TS_FAILED)) != 0;
}

CTestLog* CurrentTestLog() {
    CTestSuiteLog* suite = CAppState::m_sTheApp->m_pSuiteLog;
    return suite ? suite->CurrentTestLog() : nullptr;
}

// To the pane: the caller's format, else bold red for errors, else none; as a line of its own.
void Queue(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format, std::string text) {
    if (!IsError(status) &&
        static_cast<int>(verbosity) > static_cast<int>(CAppState::m_sTheApp->m_LogVerbosity))
        return;
    if (text.empty() || text.back() != '\n')
        text += '\n';
    CFormatInfo error;
    if (!format && IsError(status)) {
        error.setBold(true, 700);
        error.setColor(0x0000FF);
        format = &error;
    }
    CUIUpdate::GetBuffer()->AddItem(text.c_str(), format);
}

} // namespace

CTULog::~CTULog() = default;

void CTULog::DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                     const char* text) {
    if (CTestLog* log = CurrentTestLog())
        log->Write(status, text);
    Queue(status, verbosity, format, text ? std::string(text) : std::string());
}

void CTULog::DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                     const wchar_t* text) {
    const std::string narrow = Utf16ToUtf8(text);
    DoWrite(status, verbosity, format, text ? narrow.c_str() : nullptr);
}

// A new call: the dispatcher marks the log in-test once it has marshalled the call's parameters.
void CTULog::InitTest() {
    m_InTest = 0;
}

void CTULog::DumpSummaryCounts() {
    CTestSuiteLog* suite = CAppState::m_sTheApp->m_pSuiteLog;
    if (!suite)
        return;
    const std::string text =
        "Summary: " + std::to_string(suite->TestCount()) + " tests run, " + std::to_string(suite->m_Passed) +
        " passed, " + std::to_string(suite->m_Warnings) + " with warnings, " +
        std::to_string(suite->m_Failed) + " failed, " + std::to_string(suite->m_Aborted) + " aborted" +
        (suite->m_NoResult ? ", " + std::to_string(suite->m_NoResult) + " without result" : "");
    DoWrite(0, eZTLogAlways, nullptr, text.c_str());
}

TEST_STATUS CTULog::StatusAdjustment(TEST_STATUS /*status*/) {
    return 0;
}

eZTLogVerbosity CTULog::GetDefaultLogVerbosity(TEST_STATUS status) {
    if (IsError(status))
        return eZTLogAlways;
    if (status & TS_WARNING)
        return eZTLogNormal;
    return eZTLogDetail;
}
