// The window stand-in: messages and invalidations are handed to whatever the host installed.
#include "platform/Window.h"

#include <atomic>

CWnd::~CWnd() = default;

void CWnd::SendMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
    if (m_OnMessage)
        m_OnMessage(message, wParam, lParam);
}

void CWnd::Invalidate(bool erase) {
    if (m_OnInvalidate)
        m_OnInvalidate(erase);
}

namespace {
// Read from the run thread while the host may set it on its own thread.
std::atomic<CWnd*> g_MainWnd{nullptr};
} // namespace

CWnd* AfxGetMainWnd() {
    return g_MainWnd.load();
}

void AfxSetMainWnd(CWnd* window) {
    g_MainWnd.store(window);
}

CWnd* GetActiveWindow() {
    return nullptr;
}
