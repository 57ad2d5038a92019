// The process-wide record of the host's windows, and the dialog title.
#include "display/MainWinState.h"

#include "display/DocOutput.h"
#include "platform/Dialogs.h"
#include "platform/RichText.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"

#include <memory>
#include <mutex>

CMainWinState* CMainWinState::m_sMainWin = nullptr;

namespace {

// The instance the first SetMainWnds creates; destroyed at library unload.
std::unique_ptr<CMainWinState>& Instance() {
    static std::unique_ptr<CMainWinState> instance;
    return instance;
}

// Library code used without a host (a tool, a test) still has somewhere to write: a headless pane
// nobody shows.
CDocOutput& DefaultOutput() {
    static CRichEditCtrl control;
    static CDocOutput output(control);
    return output;
}

std::mutex& TitleMutex() {
    static std::mutex mutex;
    return mutex;
}

CString& Title() {
    static CString title;
    return title;
}

} // namespace

CMainWinState::CMainWinState(CWnd* mainWnd, CDocDisplay* display, CDocOutput* output)
    : m_pMainWnd(mainWnd), m_pDisplay(display), m_pOutput(output) {}

CMainWinState::CMainWinState(const CMainWinState& other)
    : m_pMainWnd(other.m_pMainWnd), m_pDisplay(other.m_pDisplay), m_pOutput(other.m_pOutput) {}

CMainWinState::~CMainWinState() {
    // A copy going away must not unregister the process-wide instance.
    if (m_sMainWin == this)
        m_sMainWin = nullptr;
}

void CMainWinState::SetMainWnds(CWnd* const mainWnd, CDocDisplay& display, CDocOutput& output) {
    std::unique_ptr<CMainWinState>& instance = Instance();
    if (!instance) {
        instance.reset(new CMainWinState(mainWnd, &display, &output));
        // One queue for the pane's items and the updater's verbose lines keeps them in one order.
        CUIUpdate::GetUIUpdate()->SetBuffer(output.GetOutputBuffer());
    }
    m_sMainWin = instance.get();
}

void CMainWinState::ResetForTesting() {
    Instance().reset();
    m_sMainWin = nullptr;
    CUIUpdate::GetUIUpdate()->SetBuffer(nullptr);
}

CWnd* CMainWinState::GetMainWnd() {
    return m_sMainWin != nullptr ? m_sMainWin->m_pMainWnd : nullptr;
}

CDocDisplay& CMainWinState::GetDisplay() {
    if (m_sMainWin == nullptr || m_sMainWin->m_pDisplay == nullptr)
        throw CZTRunTimeException("No document display is registered.");
    return *m_sMainWin->m_pDisplay;
}

CDocOutput& CMainWinState::GetOutput() {
    if (m_sMainWin == nullptr || m_sMainWin->m_pOutput == nullptr)
        return DefaultOutput();
    return *m_sMainWin->m_pOutput;
}

CString GetDialogTitle() {
    std::lock_guard<std::mutex> lock(TitleMutex());
    return Title();
}

void SetDialogTitle(const CString& title) {
    {
        std::lock_guard<std::mutex> lock(TitleMutex());
        Title() = title;
    }
    // Message boxes shown through the platform carry the process's dialog title.
    platform::SetMessageBoxTitle(title);
}
