// The line stream between `ztsuite run --units` and each unit's engine process: a line per event, its
// fields separated by tabs, read by the parent (and by any host that starts a unit the same way).
//
//   hello  1                       the stream's version, first
//   name   LOGNAME                 the suite's log name (what run folders are named after)
//   folder PATH                    the unit's run folder, once made
//   total  N                       the tests the run will count, when known before it
//   step   PATH                    the step running when the stream is sent (each tenth of a second);
//                                  one that ends sooner is told by its test line alone
//   test   DONE WORD PATH SECONDS FIRSTLINE   a step ended: DONE its count so far ("" for an action),
//                                  WORD as the compact line says it (PASS, WARN, FAIL, ABORT, NOT CALLED)
//   ask    ID TEXT                 a question; the unit waits for "answer ID yes|no|none" back
//   info   TEXT                    an information popup (no answer)
//   end    WORD TESTS PASSED WARNINGS FAILED ABORTED SECONDS   how the run ended (summary.txt's word)
//
// In a text field a backslash, tab, line feed and carriage return are written \\, \t, \n and \r.
#pragma once

#include "services/RunReporter.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A line of fields, escaped and ended with "\n".
std::string UnitLine(const std::vector<std::string>& fields);
// The fields of a line (without its "\n"), unescaped.
std::vector<std::string> UnitFields(const std::string& line);

// The unit's end of the stream: lines written as they come, sent at most a tenth of a second later (a
// step that hangs is shown as running all the same); a question waits for its answer. Describe is
// called on the stream's own thread.
class CUnitStream final : public IRunObserver {
public:
    using Describe = std::function<std::string(const CNodeInfo& node)>;
    // Takes the descriptor (a socket), closed with the stream.
    CUnitStream(int descriptor, Describe describe);
    ~CUnitStream() override;
    CUnitStream(const CUnitStream&) = delete;
    CUnitStream& operator=(const CUnitStream&) = delete;

    void Send(const std::vector<std::string>& fields);
    // Sends what waits at once.
    void Flush();
    // Asks the parent; nullopt when it answers none or the stream ended.
    std::optional<bool> Ask(const std::string& text);

    void OnFunctionStarted(CNodeInfo& node) override;
    void OnStepResult(CNodeInfo& node, const CStepRecord& record) override;
    bool WantsStepResults() const override { return true; }

private:
    void Sender();
    void WriteAll(const std::string& bytes);

    int m_Fd;
    Describe m_Describe;
    std::uint64_t m_Done = 0;
    std::uint64_t m_Asked = 0;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::string m_Pending;
    // The step running whose line is not sent yet (null: none), described only when sent: the steps of a
    // long run are mostly over before anyone could see them run.
    const CNodeInfo* m_Running = nullptr;
    bool m_Stop = false;
    std::mutex m_WriteLock; // one writer on the socket at a time
    std::thread m_Sender;
};
