// The dialog service: the host's handler when one is installed, else a non-interactive default that
// answers with the default button and writes the dialog to standard error.
#include "platform/Dialogs.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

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

// The platform layer stands below the text services, so it carries its own small UTF-8 codec.
std::string ToUtf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring FromUtf8(const char* text) {
    std::wstring out;
    if (text == nullptr)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        const unsigned char lead = *p;
        std::uint32_t c = 0;
        int more = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            c = lead & 0x1F;
            more = 1;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            c = lead & 0x0F;
            more = 2;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            c = lead & 0x07;
            more = 3;
            least = 0x10000;
        } else {
            out += L'\xFFFD';
            ++p;
            continue;
        }
        ++p;
        bool broken = false;
        for (int i = 0; i < more; ++i) {
            if ((*p & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
            ++p;
        }
        if (broken || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        out += static_cast<wchar_t>(c);
    }
    return out;
}

const char* IconName(EDialogIcon icon) {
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

int DefaultAnswer(const CDialogRequest& request) {
    const int answer = request.yesNo ? IDYES : IDOK;
    const std::string title = ToUtf8(request.title);
    const std::string text = ToUtf8(request.text);
    // Texts quote suite documents, so they are written as data, never as a format.
    std::fprintf(stderr, "[%s] %s\n%s\n(answered %s)\n", IconName(request.icon), title.c_str(), text.c_str(),
                 request.yesNo ? "Yes" : "OK");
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
        handler = Handler();
    }
    // Called outside the lock: a handler may itself show a dialog or install another handler.
    if (handler)
        return handler(request);
    return DefaultAnswer(request);
}

EDialogIcon IconFromStyle(unsigned style) {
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
    request.yesNo = (style & 0x0Fu) == MB_YESNO;
    request.parent = parent;
    return request;
}
} // namespace

int AfxMessageBox(const std::wstring& text, unsigned style) {
    return platform::ShowDialog(MessageBoxRequest(nullptr, text, platform::GetMessageBoxTitle(), style));
}

int MessageBoxW(CWnd* parent, const wchar_t* text, const wchar_t* title, unsigned style) {
    return platform::ShowDialog(
        MessageBoxRequest(parent, text != nullptr ? text : L"", title != nullptr ? title : L"", style));
}

int MessageBoxA(CWnd* parent, const char* text, const char* title, unsigned style) {
    return platform::ShowDialog(MessageBoxRequest(parent, FromUtf8(text), FromUtf8(title), style));
}
