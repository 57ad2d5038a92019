// Message boxes and task dialogs go to a dialog service the host installs. Without one, a
// non-interactive default answers with the default button and writes the text to standard error,
// so nothing ever blocks a run without a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CWnd;

// Styles (combinable): buttons in the low nibble, icon in the next.
enum : unsigned {
    MB_OK = 0x00,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
// Answers.
enum : int {
    IDOK = 1,
    IDYES = 6,
    IDNO = 7,
};

enum class EDialogIcon { None, Information, Error, Question, Warning };
enum class EDialogKind { MessageBox, TaskDialog };

struct CDialogRequest {
    EDialogKind kind = EDialogKind::MessageBox;
    std::wstring title;
    std::wstring text;
    EDialogIcon icon = EDialogIcon::None;
    bool yesNo = false;        // Yes and No buttons, else OK alone
    CWnd* parent = nullptr;
};

namespace platform {
using DialogHandler = std::function<int(const CDialogRequest&)>;
// Installs the host's handler; an empty handler restores the non-interactive default.
void SetDialogHandler(DialogHandler handler);
int ShowDialog(const CDialogRequest& request);
EDialogIcon IconFromStyle(unsigned style);
// "information", "error", "question", "warning", or "message" for none.
const char* DialogIconName(EDialogIcon icon);
// The title AfxMessageBox shows; empty until set (the dialog title of the process is kept here too).
void SetMessageBoxTitle(const std::wstring& title);
std::wstring GetMessageBoxTitle();
} // namespace platform

// Message box with the dialog title of the process; style as above. Returns the answer.
int AfxMessageBox(const std::wstring& text, unsigned style = MB_OK);
int MessageBoxW(CWnd* parent, const wchar_t* text, const wchar_t* title, unsigned style);
int MessageBoxA(CWnd* parent, const char* text, const char* title, unsigned style);
