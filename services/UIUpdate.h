// The user-interface updater: the engine calls UpdateUI between items; the host's handler moves queued
// output into the pane and may request a cancel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class COutputBuffer;

class CUIUpdate {
public:
    // force: true at stage ends, false around each item.
    using Handler = std::function<void(bool force)>;

    static CUIUpdate* GetUIUpdate();
    // The buffer verbose output goes to: the pane's own once a host registers it (SetBuffer),
    // so that items and verbose lines keep one order.
    static COutputBuffer* GetBuffer();
    static void DoUpdate(bool force) { GetUIUpdate()->UpdateUI(force); }

    // Tells the attached run views (CRunReporter), then calls the handler; a non-forced update is skipped when the last call was less than the
    // application state's minimum display update time ago.
    void UpdateUI(bool force);
    void SetHandler(Handler handler);
    void SetBuffer(COutputBuffer* buffer); // null restores the updater's own buffer

    void AbortFunction(bool abort) { m_AbortFunction = abort ? 1 : 0; }
    bool AbortFunction() const { return m_AbortFunction != 0; }

    void SetTestSuiteName(const std::wstring& statusText);
    const std::wstring& GetStatusText() const { return m_StatusText; }

    std::uint8_t m_AbortFunction = 0;
    std::uint8_t m_StatusTextChanged = 0;

private:
    CUIUpdate();

    Handler m_Handler;
    COutputBuffer* m_pBuffer;
    std::wstring m_StatusText;
    std::chrono::steady_clock::time_point m_LastUpdate{};
    bool m_HaveUpdated = false;
};
