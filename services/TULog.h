// The TU log: an optional log a test library may install in the application state, through which the
// engine writes run messages instead of writing them to the test logs itself.
#pragma once

#include "ztsuite/TestStatus.h"

#include <cstdint>

class CFormatInfo;

enum eZTLogVerbosity : std::int32_t {
    eZTLogAlways = 0,
    eZTLogNormal = 3,
    eZTLogDetail = 5,
};

class CTULog {
public:
    CTULog() = default;
    virtual ~CTULog();

    // Records a message with its status in the current test log of the application state's suite log
    // (its counts follow the status) and queues it for the output pane. Text is plain, never a format.
    virtual void DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                         const char* text);
    virtual void DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                         const wchar_t* text);
    virtual void InitTest();
    virtual void DumpSummaryCounts();
    // Bits to OR into a call's status; none by default.
    virtual TEST_STATUS StatusAdjustment(TEST_STATUS status);

    // Abort or failure: eZTLogAlways; warning: eZTLogNormal; anything else: eZTLogDetail. DoWrite queues
    // a message for the pane when its verbosity is at most the application state's log verbosity, an
    // error always; the test log keeps every message.
    static eZTLogVerbosity GetDefaultLogVerbosity(TEST_STATUS status);

    std::uint8_t m_Enabled = 1;
    std::int32_t m_InTest = 0;
};
