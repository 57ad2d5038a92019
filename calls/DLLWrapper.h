// The loader of a suite's test library: owns the loaded module for as long as the run needs it and
// keeps why a load failed, so that the caller (or the loader itself) can tell the operator.
#pragma once

#include "platform/Types.h"
#include "platform/WString.h"

#include <cstdint>
#include <string>

class CDLLWrapper {
public:
    // Loads the library named by `path` (UTF-16, may be null), resolved against the loaded suite's
    // folder (the application state's base path): an absolute name as given; a relative name with a '/'
    // from that folder only; a bare name from that folder when it is there, else from the loader's
    // search path (platform::ResolveLibraryPath). Never throws for a failed load: the loader is
    // then not valid, and GetErrorCode/GetDiagnostic say why. With `report`, a failed load is also shown
    // to the operator in an error dialog. A null or empty path loads nothing and reports nothing.
    CDLLWrapper(const wchar_t* path, bool report);
    virtual ~CDLLWrapper();
    // The loader owns the module: a copy would release it twice.
    CDLLWrapper(const CDLLWrapper&) = delete;
    CDLLWrapper& operator=(const CDLLWrapper&) = delete;

    bool IsValid() const { return m_hModule != nullptr; }
    // Null when nothing is loaded; valid for the loader's lifetime.
    HMODULE GetModule() const { return m_hModule; }
    // The failed load's code (see platform/DynamicLibrary.h), else 0.
    std::uint32_t GetErrorCode() const { return m_ErrorCode; }
    // The system's text for a failed load, ending in a line break; empty when no load was attempted or
    // the load succeeded. Lives as long as the loader.
    const CString& GetDiagnostic() const { return m_Diagnostic; }

    // The file the library was loaded from, as an absolute path; empty when nothing is loaded.
    CString GetLoadedPath() const;

    // The address of the function the library exports under exactly this name (case-sensitive), or
    // null when it exports none or nothing is loaded. Valid while the loader lives.
    void* GetFunction(const CString& name) const;

private:
    void ReportFailure(const wchar_t* path) const;

    HMODULE m_hModule = nullptr;
    CString m_Diagnostic;
    std::uint32_t m_ErrorCode = 0;
};
