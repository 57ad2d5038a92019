// What a run holds and gives back exactly once: the loaded test library and the single-instance
// claim. Each is released at the step of the run that names it, or, on any other way out, when the
// run is left.
#pragma once

#include "platform/Types.h"
#include "platform/WString.h"

#include <cstdint>
#include <string>

class CCallTree;

class CTestLibraryHold {
public:
    // Loads the engine's test library for the run, where the engine's isolation says (a worker
    // process, or this one; without a dialog of its own), replacing what the engine held before. The
    // load may fail: the hold then says why.
    explicit CTestLibraryHold(CCallTree& engine);
    // Releases the library, and then its code in this process (see CCallIsolation::keepLibraryCode).
    ~CTestLibraryHold();
    CTestLibraryHold(const CTestLibraryHold&) = delete;
    CTestLibraryHold& operator=(const CTestLibraryHold&) = delete;

    bool IsLoaded() const { return m_Loaded; }
    // The failed load's code and the loader's text (see CDLLWrapper), else 0 and empty.
    std::uint32_t ErrorCode() const { return m_ErrorCode; }
    const CString& Diagnostic() const { return m_Diagnostic; }
    // Unloads the library (ends the worker, or deletes the loader); later calls do nothing. A library
    // loaded in this process keeps its code mapped until the hold ends: a thread it started may still
    // run there while the reports are written.
    void Release();

private:
    CCallTree& m_Engine;
    HMODULE m_hCode = nullptr;
    bool m_Loaded = false;
    std::uint32_t m_ErrorCode = 0;
    CString m_Diagnostic;
    bool m_Held = true;
};

class CSingleExecuteHold {
public:
    // Tries to take the claim.
    CSingleExecuteHold();
    ~CSingleExecuteHold() { Release(); }
    CSingleExecuteHold(const CSingleExecuteHold&) = delete;
    CSingleExecuteHold& operator=(const CSingleExecuteHold&) = delete;

    // True when another instance holds the claim.
    bool AnotherInstanceRunning() const;
    // Why the lock file cannot be used at all (naming it), when it cannot; empty otherwise. Nobody holds
    // the claim then, yet the run does not go on unguarded.
    std::string UnusableLock() const;
    // Gives the claim back, or forgets the attempt that did not get it, so that the next run tries
    // again; later calls do nothing.
    void Release();

private:
    bool m_Held = true;
};
