// The process-wide application state and its report name part.
#include "services/AppState.h"

#include "services/UIUpdate.h"

// clang before 15 cannot evaluate libstdc++'s constexpr std::string constructor. It builds only the
// fuzz targets, which set nothing up before main; every other build keeps the guarantee.
#if defined(__clang__) && __clang_major__ < 15
#define ZT_CONSTINIT
#else
#define ZT_CONSTINIT constinit
#endif

namespace {
// Constant-initialised: ready before any dynamic initialiser runs, so m_sTheApp is usable even by code
// that runs during start-up in another translation unit.
ZT_CONSTINIT CAppState s_DefaultApp;
} // namespace

CAppState* CAppState::m_sTheApp = &s_DefaultApp;
ZT_CONSTINIT std::string CAppState::s_ReportNamePart;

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
