// The dialog service: the host's handler when one is installed, else a non-interactive default that
// answers with the default button and writes the dialog to standard error.
#include "platform/Dialogs.h"

#include "platform/Utf.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

// Message-box calls are packed into a CDialogRequest, which ShowDialog passes to the installed
// handler or, when there is none, to DefaultAnswer. The handler and the box title are shared by
// the whole process under one mutex, so the references from Handler and BoxTitle are used only
// while it is held. The mutex is not recursive: code holding it must not call a function here that
// locks it again.
std::mutex& ServiceMutex() {
    static std::mutex mutex;
    return mutex;
}

platform::DialogHandler& Handler() {
    static platform::DialogHandler handler;
    return handler;
}

std::wstring& BoxTitle() {
    static std::wstring title;
    return title;
}

// A yes/no request is answered Yes with nobody asked, so in an unattended run the caller goes
// ahead with whatever it wanted confirmed.
int DefaultAnswer(const CDialogRequest& request) {
    const int answer = request.yesNo ? IDYES : IDOK;
    const std::string title = Utf16ToUtf8(request.title);
    const std::string text = Utf16ToUtf8(request.text);
    // Texts quote suite documents, so they are written as data, never as a format.
    std::fprintf(stderr, "[%s] %s\n%s\n(answered %s)\n", platform::DialogIconName(request.icon),
                 title.c_str(), text.c_str(), request.yesNo ? "Yes" : "OK");
    std::fflush(stderr);
    return answer;
}

} // namespace

namespace platform {

void SetDialogHandler(DialogHandler handler) {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    Handler() = std::move(handler);
}

int ShowDialog(const CDialogRequest& request) {
    DialogHandler handler;
    {
        std::lock_guard<std::mutex> lock(ServiceMutex());
        // The copy keeps the handler's target alive if another thread replaces it during the call;
        // the old handler may therefore still be running after SetDialogHandler returns.
        handler = Handler();
    }
    // Called outside the lock: a handler may itself show a dialog or install another handler.
    if (handler)
        return handler(request);
    return DefaultAnswer(request);
}

const char* DialogIconName(EDialogIcon icon) {
    switch (icon) {
    case EDialogIcon::Information:
        return "information";
    case EDialogIcon::Error:
        return "error";
    case EDialogIcon::Question:
        return "question";
    case EDialogIcon::Warning:
        return "warning";
    case EDialogIcon::None:
        break;
    }
    return "message";
}

EDialogIcon IconFromStyle(unsigned style) {
    // The icon values are codes, not separate flags: 0x30 contains the bits of both 0x10 and 0x20,
    // so the whole nibble is compared. MB_YESNO | MB_ICONWARNING is 0x34, which masks to 0x30 and
    // gives Warning.
    switch (style & 0xF0u) {
    case MB_ICONERROR:
        return EDialogIcon::Error;
    case MB_ICONQUESTION:
        return EDialogIcon::Question;
    case MB_ICONWARNING:
        return EDialogIcon::Warning;
    case MB_ICONINFORMATION:
        return EDialogIcon::Information;
    default:
        return EDialogIcon::None;
    }
}

void SetMessageBoxTitle(const std::wstring& title) {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    BoxTitle() = title;
}

std::wstring GetMessageBoxTitle() {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    return BoxTitle();
}

} // namespace platform

namespace {
CDialogRequest MessageBoxRequest(CWnd* parent, std::wstring text, std::wstring title, unsigned style) {
    CDialogRequest request;
    request.kind = EDialogKind::MessageBox;
    request.title = std::move(title);
    request.text = std::move(text);
    request.icon = platform::IconFromStyle(style);
    // Any other button code in the low nibble yields OK alone.
    request.yesNo = (style & 0x0Fu) == MB_YESNO;
    request.parent = parent;
    return request;
}
} // namespace

int AfxMessageBox(const std::wstring& text, unsigned style) {
    // GetMessageBoxTitle returns a copy and releases the mutex before ShowDialog takes it.
    return platform::ShowDialog(MessageBoxRequest(nullptr, text, platform::GetMessageBoxTitle(), style));
}

int MessageBoxW(CWnd* parent, const wchar_t* text, const wchar_t* title, unsigned style) {
    // Constructing a std::wstring from a null pointer is undefined, so null becomes empty text
    // here.
    return platform::ShowDialog(
        MessageBoxRequest(parent, text != nullptr ? text : L"", title != nullptr ? title : L"", style));
}

int MessageBoxA(CWnd* parent, const char* text, const char* title, unsigned style) {
    return platform::ShowDialog(MessageBoxRequest(parent, Utf8ToUtf16(text), Utf8ToUtf16(title), style));
}
