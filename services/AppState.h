// The process-wide application state of the harness: fields the engine reads and writes directly.
#pragma once

#include "services/RunType.h"

#include <cstdint>
#include <string>

class CTULog;
class CIniArgs;
class CTestSuiteLog;
class CTUUserInput;

class CAppState {
public:
    CAppState() = default;

    // Always points at a live object (a process-wide default until a host installs its own).
    static CAppState* m_sTheApp;

    CTULog* m_pTULog = nullptr;            // run messages go here when present
    std::uint8_t m_Validation = 0;         // non-zero: a validation run
    CIniArgs* m_pIniArgs = nullptr;        // argument store; null reads as "no settings"
    ERunType m_RunType = eNormalRun;       // 1 is a debug run
    std::int32_t m_PromptForParamsMode = 0;
    std::uint8_t m_PromptForParams = 0;    // the suite has a PROMPT_FOR_PARAMS variable
    std::uint8_t m_FunctionExecuting = 0;  // set while a test function runs
    CTUUserInput* m_pUserInput = nullptr;
    std::uint8_t m_WaitSelector = 0;       // chooses the default between-test wait
    std::uint32_t m_MinDisplayUpdateTime = 0; // milliseconds between non-forced UI updates
    std::uint8_t m_LogVerbosity = 5;       // verbose items above this level are dropped
    CTestSuiteLog* m_pSuiteLog = nullptr;  // the suite log of the run in progress
    std::wstring m_BasePath;               // folder of the loaded suite; relative library names resolve here

    // The report name part: started empty at run start, extended with the result text.
    static void ReportNamePart(const std::string& part);
    static void AppendReportNamePart(const std::string& part);
    static const std::string& GetReportNamePart();

    static void FunctionIsExecuting(bool executing);
    static void ClearMessageToFilter();

private:
    static std::string s_ReportNamePart;
};
