// The run's holds on the test library and the single-instance claim.
#include "engine/RunHolds.h"

#include "calls/DLLWrapper.h"
#include "services/LimitSingleExecute.h"

CTestLibraryHold::CTestLibraryHold(CDLLWrapper*& slot, const CString& name) : m_Slot(slot) {
    delete m_Slot;
    m_Slot = nullptr;
    m_Slot = new CDLLWrapper(name.c_str(), false);
}

void CTestLibraryHold::Release() {
    if (!m_Held)
        return;
    m_Held = false;
    delete m_Slot;
    m_Slot = nullptr;
}

CSingleExecuteHold::CSingleExecuteHold() {
    CLimitSingleExecute::GetSingleExecute();
}

bool CSingleExecuteHold::AnotherInstanceRunning() const {
    return CLimitSingleExecute::GetSingleExecute()->IsAnotherInstanceRunning();
}

void CSingleExecuteHold::Release() {
    if (!m_Held)
        return;
    m_Held = false;
    CLimitSingleExecute::FreeSingleExecute();
}
