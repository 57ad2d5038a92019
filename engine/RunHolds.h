// What a run holds and gives back exactly once: the loaded test library and the single-instance
// claim. Each is released at the step of the run that names it, or, on any other way out, when the
// run is left.
#pragma once

#include "platform/WString.h"

class CDLLWrapper;

class CTestLibraryHold {
public:
    // Loads the library `name` (without a dialog of its own) into `slot`, the engine's library pointer,
    // deleting what the slot held before. The load may fail: the library is then not valid.
    CTestLibraryHold(CDLLWrapper*& slot, const CString& name);
    ~CTestLibraryHold() { Release(); }
    CTestLibraryHold(const CTestLibraryHold&) = delete;
    CTestLibraryHold& operator=(const CTestLibraryHold&) = delete;

    CDLLWrapper& Library() const { return *m_Slot; }
    // Deletes the library and empties the slot; later calls do nothing.
    void Release();

private:
    CDLLWrapper*& m_Slot;
    bool m_Held = true;
};

class CSingleExecuteHold {
public:
    // Tries to take the claim.
    CSingleExecuteHold();
    ~CSingleExecuteHold() { Release(); }
    CSingleExecuteHold(const CSingleExecuteHold&) = delete;
    CSingleExecuteHold& operator=(const CSingleExecuteHold&) = delete;

    // True when another instance holds the claim (or the lock could not be taken).
    bool AnotherInstanceRunning() const;
    // Gives the claim back, or forgets the attempt that did not get it, so that the next run tries
    // again; later calls do nothing.
    void Release();

private:
    bool m_Held = true;
};
