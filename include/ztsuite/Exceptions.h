// The exception family of the engine. Every message is UTF-8 text carried unchanged as what().
// A test library that calls the engine lets these pass: the engine catches them around the call.
#pragma once

#include <stdexcept>
#include <string>

class CZTException : public std::runtime_error {
public:
    explicit CZTException(const char* message);
    explicit CZTException(const std::string& message);
    ~CZTException() override;
};

// Errors of an XML document.
class CZTDOMDocException : public CZTException {
public:
    using CZTException::CZTException;
    ~CZTDOMDocException() override;
};

// Every document and engine error.
class CTestSuiteException : public CZTDOMDocException {
public:
    using CZTDOMDocException::CZTDOMDocException;
    ~CTestSuiteException() override;
};

// Faults found while a suite runs.
class CZTRunTimeException : public CZTException {
public:
    using CZTException::CZTException;
    ~CZTRunTimeException() override;
};

// Errors of arithmetic expressions and conditions.
class CZTParseTreeException : public CZTException {
public:
    using CZTException::CZTException;
    ~CZTParseTreeException() override;
};

// Errors of the host's command line.
class CZTAppException : public CZTException {
public:
    using CZTException::CZTException;
    ~CZTAppException() override;
};
