// Out-of-line destructors give each exception class one home, so its type is the same in every module.
#include "ztsuite/Exceptions.h"

CZTException::CZTException(const char* message) : std::runtime_error(message ? message : "") {}
CZTException::CZTException(const std::string& message) : std::runtime_error(message) {}
CZTException::~CZTException() = default;
CZTDOMDocException::~CZTDOMDocException() = default;
CTestSuiteException::~CTestSuiteException() = default;
CZTRunTimeException::~CZTRunTimeException() = default;
CZTParseTreeException::~CZTParseTreeException() = default;
CZTAppException::~CZTAppException() = default;
