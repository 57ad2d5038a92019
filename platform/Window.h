// A window stand-in: receives messages and invalidations and hands them to a handler the host installs.
#pragma once

#include <cstdint>
#include <functional>

class CWnd {
public:
    using MessageHandler = std::function<void(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam)>;
    using InvalidateHandler = std::function<void(bool erase)>;

    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Delivered at once, on the caller's thread; dropped when no handler is installed.
    void SendMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
    void Invalidate(bool erase = true);

    void SetMessageHandler(MessageHandler handler) { m_OnMessage = std::move(handler); }
    void SetInvalidateHandler(InvalidateHandler handler) { m_OnInvalidate = std::move(handler); }

private:
    MessageHandler m_OnMessage;
    InvalidateHandler m_OnInvalidate;
};

// The application's main window; null until the host sets one.
CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* window);
// The window that has the focus; the stand-in has none.
CWnd* GetActiveWindow();

// The message the engine sends the main window after each function call, with the node's address.
constexpr std::uint32_t WM_ZT_NODE_RESULT = 0x8018;
