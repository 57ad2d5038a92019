// The process-wide record of the host's windows, and the dialog title.
#include "display/MainWinState.h"

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "platform/Dialogs.h"
#include "platform/RichText.h"
#include "services/OutputBuffer.h"
#include "services/RunReporter.h"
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

// What runs report for the pane goes to the registered pane, or the headless one before a host
// registers; looked up at every report, since registration may come at any time.
class CPaneOfTheProcess final : public IOutputPane {
public:
    void Append(const wchar_t* text, CFormatInfo* format) override { CMainWinState::GetOutput().Append(text, format); }
    void AppendLine(const wchar_t* text, CFormatInfo* format) override {
        CMainWinState::GetOutput().AppendLine(text, format);
    }
    void Append(const char* text, CFormatInfo* format) override { CMainWinState::GetOutput().Append(text, format); }
    void AppendLine(const char* text, CFormatInfo* format) override {
        CMainWinState::GetOutput().AppendLine(text, format);
    }
    bool GetTextEnd(_charrange& end) override { return CMainWinState::GetOutput().GetTextEnd(end); }
    bool GotoNext(const std::vector<_charrange>& locations) override {
        return CMainWinState::GetOutput().GotoNext(locations);
    }
    std::int32_t HeldTextStart() override { return CMainWinState::GetOutput().HeldTextStart(); }
};

// The tree and its colours follow the run: a change of executing marks or counts redraws the
// registered display, which asks for the node colours again.
class CTreeView final : public IRunObserver {
public:
    void OnTreeChanged() override {
        if (CMainWinState::IsRegistered())
            CMainWinState::GetDisplay().UpdateDisplay();
    }
};

// For as long as the library is loaded: runs may report before any host registers its windows.
[[maybe_unused]] const bool s_DisplayRegistered = [] {
    static CPaneOfTheProcess pane;
    static CTreeView view;
    CRunReporter::SetPane(&pane);
    CRunReporter::Attach(&view);
    return true;
}();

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
        // One queue for the pane's items and the updater's verbose lines keeps them in one order, and
        // the run's views are told of each item in that order.
        CUIUpdate::GetUIUpdate()->SetBuffer(output.GetOutputBuffer());
        output.GetOutputBuffer()->SetObserved(true);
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
