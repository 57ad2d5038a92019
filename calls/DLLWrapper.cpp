// The test library loader: resolves the library's name against the suite's folder, loads it, and turns
// a failed load into a code, a text and, on request, a dialog.
#include "calls/DLLWrapper.h"

#include "platform/Dialogs.h"
#include "platform/DynamicLibrary.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/UIUpdate.h"

#include <string>

CDLLWrapper::CDLLWrapper(const wchar_t* path, bool report) {
    if (path == nullptr || *path == L'\0')
        return;
    const std::string narrow = Utf16ToUtf8(path);
    const std::string resolved =
        platform::ResolveLibraryPath(narrow, Utf16ToUtf8(CAppState::m_sTheApp->m_BasePath));
    platform::LoadError error;
    m_hModule = platform::LoadDynamicLibrary(resolved, &error);
    if (m_hModule != nullptr)
        return;
    m_ErrorCode = error.code;
    m_Diagnostic = Utf8ToUtf16(error.text);
    if (report)
        ReportFailure(path);
}

CDLLWrapper::~CDLLWrapper() { platform::FreeDynamicLibrary(m_hModule); }

CString CDLLWrapper::GetLoadedPath() const { return Utf8ToUtf16(platform::LoadedLibraryPath(m_hModule)); }

void* CDLLWrapper::GetFunction(const CString& name) const {
    // A name with an embedded null would be cut short and could find another function.
    if (m_hModule == nullptr || name.find(L'\0') != CString::npos)
        return nullptr;
    return platform::FindSymbol(m_hModule, Utf16ToUtf8(name).c_str());
}

void CDLLWrapper::ReportFailure(const wchar_t* path) const {
    // The path and the system text are quoted as they are: they never pass through a format.
    CDialogRequest request;
    request.kind = EDialogKind::TaskDialog;
    request.title = L"DLL Load Error";
    request.text = std::wstring(L"Couldn't load ") + path + L".\n\nLoad failed with error " +
                   std::to_wstring(static_cast<std::int32_t>(m_ErrorCode)) + L": " + m_Diagnostic;
    request.icon = EDialogIcon::Error;
    request.yesNo = false;
    // Pending output first, so the operator sees what led up to the dialog.
    CUIUpdate::GetUIUpdate()->UpdateUI(true);
    request.parent = AfxGetMainWnd();
    if (request.parent == nullptr)
        request.parent = GetActiveWindow();
    platform::ShowDialog(request);
}
