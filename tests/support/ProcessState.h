// The process-wide state that the engine's tests change, saved and put back by one guard, so that no
// test leaves anything behind for the next one.
#pragma once

#include "display/MainWinState.h"
#include "engine/CallTree.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/LimitSingleExecute.h"
#include "services/UIUpdate.h"
#include "ztsuite/VariableList.h"

// Made: saves the application state and starts clean: no registered windows, an empty variable store
// and settings store, no report name, no cancel request, no single-instance claim. Restore (or going
// away) starts clean again, and also drops the main window, the dialog and UI-updater handlers, the
// UI updater's abort flag and the chosen lock file, then puts the saved application
// state back. A fixture calls Restore in TearDown where its own objects must go first.
class CProcessState {
public:
    CProcessState() : m_SavedApp(*CAppState::m_sTheApp) { StartClean(); }
    ~CProcessState() { Restore(); }
    CProcessState(const CProcessState&) = delete;
    CProcessState& operator=(const CProcessState&) = delete;

    void Restore() {
        if (m_Restored)
            return;
        m_Restored = true;
        StartClean();
        AfxSetMainWnd(nullptr);
        platform::SetDialogHandler(nullptr);
        CUIUpdate* ui = CUIUpdate::GetUIUpdate();
        ui->SetHandler(nullptr);
        ui->AbortFunction(false);
        CLimitSingleExecute::SetLockPath("");
        *CAppState::m_sTheApp = m_SavedApp;
    }

private:
    static void StartClean() {
        CMainWinState::ResetForTesting();
        CLimitSingleExecute::FreeSingleExecute();
        CCallTree::m_DoCancel = false;
        CVariableList::Clear();
        platform::ClearRegistry();
        CAppState::ReportNamePart("");
    }

    CAppState m_SavedApp;
    bool m_Restored = false;
};
