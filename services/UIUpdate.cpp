// The user-interface updater: paces the engine's calls into the host's update handler and holds the
// buffer that verbose output goes to.
#include "services/UIUpdate.h"

#include "services/AppState.h"
#include "services/OutputBuffer.h"
#include "services/RunReporter.h"

#include <utility>

namespace {
// Verbose output written before a host registers its pane waits here.
COutputBuffer& OwnBuffer() {
    static COutputBuffer buffer;
    return buffer;
}
} // namespace

CUIUpdate::CUIUpdate() : m_pBuffer(&OwnBuffer()) {}

CUIUpdate* CUIUpdate::GetUIUpdate() {
    static CUIUpdate updater;
    return &updater;
}

COutputBuffer* CUIUpdate::GetBuffer() {
    return GetUIUpdate()->m_pBuffer;
}

std::chrono::steady_clock::time_point CUIUpdate::StepTime() {
    if (!m_StepTimeRead) {
        m_StepTime = std::chrono::steady_clock::now();
        m_StepTimeRead = true;
    }
    return m_StepTime;
}

void CUIUpdate::Waited(std::uint32_t milliseconds) {
    if (m_StepTimeRead)
        m_StepTime += std::chrono::milliseconds(milliseconds);
}

void CUIUpdate::UpdateUI(bool force) {
    const CAppState* app = CAppState::m_sTheApp;
    const std::uint32_t minimumMs = app != nullptr ? app->m_MinDisplayUpdateTime : 0;
    // Without pacing there is nothing to time.
    if (minimumMs != 0) {
        const auto now = StepTime();
        // Pacing keeps a fast run from spending its time repainting; forced updates mark stage ends
        // and always go through.
        if (!force && m_HaveUpdated && now - m_LastUpdate < std::chrono::milliseconds(minimumMs))
            return;
        m_LastUpdate = now;
    }
    m_HaveUpdated = true;
    // The views catch up first, so that what the host's handler does next (a prompt, a cancel
    // message) comes after the output it follows.
    CRunReporter::NotifyUpdate(force);
    if (m_Handler)
        m_Handler(force);
}

void CUIUpdate::SetHandler(Handler handler) {
    m_Handler = std::move(handler);
}

void CUIUpdate::SetBuffer(COutputBuffer* buffer) {
    m_pBuffer = buffer != nullptr ? buffer : &OwnBuffer();
}

void CUIUpdate::SetTestSuiteName(const std::wstring& statusText) {
    m_StatusText = statusText;
    m_StatusTextChanged = 1;
}
