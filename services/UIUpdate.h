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

    // Tells the attached run views (CRunReporter), then calls the handler; a non-forced update is
    // skipped when the last call was less than the application state's minimum display update time
    // ago. The time is the step's (see NextStep): the clock is read at most once per step, and not at
    // all without a minimum time.
    void UpdateUI(bool force);
    // A step of the run has ended (a test function returned, a node executed): the next paced update
    // reads the clock, and the updates until the next step are paced by that time. Waited adds a
    // between-test wait to it, which the run knows without a clock.
    void NextStep() { m_StepTimeRead = false; }
    void Waited(std::uint32_t milliseconds);

    // The host says that nothing else of the run (a window's thread, a worker's parent process) ever
    // waits for the processor while the run goes: a between-test wait of 0 then returns at once
    // instead of yielding. Off until a host says so.
    void SetRunAlone(bool alone) { m_RunAlone = alone; }
    bool RunAlone() const { return m_RunAlone; }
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
    std::chrono::steady_clock::time_point StepTime();

    std::chrono::steady_clock::time_point m_LastUpdate{};
    std::chrono::steady_clock::time_point m_StepTime{};
    bool m_StepTimeRead = false;
    bool m_HaveUpdated = false;
    bool m_RunAlone = false;
};
