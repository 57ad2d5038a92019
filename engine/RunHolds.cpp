// The run's holds on the test library and the single-instance claim.
#include "engine/RunHolds.h"

#include "calls/DLLWrapper.h"
#include "engine/CallTree.h"
#include "platform/DynamicLibrary.h"
#include "services/LimitSingleExecute.h"

CTestLibraryHold::CTestLibraryHold(CCallTree& engine) : m_Engine(engine) {
    m_Loaded = m_Engine.LoadTestLibrary(m_ErrorCode, m_Diagnostic);
}

CTestLibraryHold::~CTestLibraryHold() {
    Release();
    // Release has to run first, as it is what fills m_hCode. With keepLibraryCode set, the
    // reference taken there is not given back here, so the code stays mapped after the hold is
    // gone.
    if (!m_Engine.GetIsolation().keepLibraryCode)
        platform::FreeDynamicLibrary(m_hCode);
}

void CTestLibraryHold::Release() {
    if (!m_Held)
        return;
    m_Held = false;
    // Taken before ReleaseTestLibrary, which deletes the wrapper that supplies the module. When
    // the calls ran in a worker, or the load failed, the pointer is null and m_hCode stays null.
    if (m_Engine.m_pTestLibrary != nullptr)
        m_hCode = platform::RetainDynamicLibrary(m_Engine.m_pTestLibrary->GetModule());
    m_Engine.ReleaseTestLibrary();
}

CSingleExecuteHold::CSingleExecuteHold() {
    CLimitSingleExecute::GetSingleExecute();
}

bool CSingleExecuteHold::AnotherInstanceRunning() const {
    return CLimitSingleExecute::GetSingleExecute()->IsAnotherInstanceRunning();
}

std::string CSingleExecuteHold::UnusableLock() const {
    const CLimitSingleExecute* guard = CLimitSingleExecute::GetSingleExecute();
    return guard->IsUnusable() ? guard->Error() : std::string();
}

void CSingleExecuteHold::Release() {
    if (!m_Held)
        return;
    m_Held = false;
    CLimitSingleExecute::FreeSingleExecute();
}
