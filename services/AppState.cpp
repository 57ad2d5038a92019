// The process-wide application state and its report name part.
#include "services/AppState.h"

#include "services/UIUpdate.h"

namespace {
// Constant-initialised: ready before any dynamic initialiser runs, so m_sTheApp is usable even by code
// that runs during start-up in another translation unit.
constinit CAppState s_DefaultApp;
} // namespace

CAppState* CAppState::m_sTheApp = &s_DefaultApp;
constinit std::string CAppState::s_ReportNamePart;

void CAppState::ReportNamePart(const std::string& part) {
    s_ReportNamePart = part;
}

void CAppState::AppendReportNamePart(const std::string& part) {
    s_ReportNamePart += part;
}

const std::string& CAppState::GetReportNamePart() {
    return s_ReportNamePart;
}

void CAppState::FunctionIsExecuting(bool executing) {
    m_sTheApp->m_FunctionExecuting = executing ? 1 : 0;
}

// The status line names the function while it runs; once it has returned that text is stale.
void CAppState::ClearMessageToFilter() {
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    ui->SetTestSuiteName(std::wstring());
    ui->m_StatusTextChanged = 1;
}
