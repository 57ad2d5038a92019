// The process-wide record of the host's main window, document display and output pane, and the
// dialog title.
#pragma once

#include "platform/WString.h"

class CWnd;
class CDocDisplay;
class CDocOutput;

class CMainWinState {
public:
    CMainWinState(const CMainWinState& other);
    virtual ~CMainWinState();

    // The first call creates the instance (and routes the UI updater's verbose output into this pane's
    // queue, so that both keep one order); later calls keep the first call's windows.
    static void SetMainWnds(CWnd* const mainWnd, CDocDisplay& display, CDocOutput& output);
    // Require SetMainWnds to have been called.
    static CWnd* GetMainWnd();
    static CDocDisplay& GetDisplay();
    static CDocDisplay& GetDocDisplay() { return GetDisplay(); }
    static CDocOutput& GetOutput();
    static CDocOutput& GetDocOutput() { return GetOutput(); }
    static bool IsRegistered() { return m_sMainWin != nullptr; }
    // Tests only: destroys the registered instance and routes verbose output back to the UI updater's
    // own buffer, so that the next SetMainWnds registers anew.
    static void ResetForTesting();

    static CMainWinState* m_sMainWin;

private:
    CMainWinState(CWnd* mainWnd, CDocDisplay* display, CDocOutput* output);
    CWnd* m_pMainWnd;
    CDocDisplay* m_pDisplay;
    CDocOutput* m_pOutput;
};

CString GetDialogTitle();
void SetDialogTitle(const CString& title);
