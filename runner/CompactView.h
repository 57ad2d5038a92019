// The terminal's compact view of a run: one line per finished test with a progress figure, the outcome,
// the step's path with the iteration of each looping group, the values it was passed and its duration,
// and one per finished action; a line in the live area for a step while it runs long; at the end a recap of
// what failed or aborted and, when asked, the slowest tests.
#pragma once

#include "services/RunReporter.h"
#include "services/StepRecord.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class CGroupNodeInfo;
class CLiveArea;

class CCompactView final : public IRunObserver {
public:
    enum class ELines {
        Every,    // a line per test (the default)
        Failures, // lines for failures and aborts only (-q)
        None,     // no lines: the whole pane is shown instead (-v); the recap still comes at the end
    };
    struct CSettings {
        ELines lines = ELines::Every;
        bool colour = false;
        std::optional<std::uint64_t> total; // the tests the run will count, when known before it
        unsigned slowest = 0;               // --durations N
        // Where a step that runs long gets its line while it runs (null: nowhere). Outlives the view.
        CLiveArea* live = nullptr;
    };
    // What the host knows of a node: its path ("Sweep/Measure"); asked once per node in a view's
    // life, since the tree's shape does not change during a run. The view adds the iteration of
    // each looping group around it ("Sweep/Measure [i=3]").
    using Describe = std::function<std::string(const CNodeInfo& node)>;
    using Write = std::function<void(const std::string& text)>;

    CCompactView(const CSettings& settings, Describe describe, Write write);

    void OnPaneItem(const COutputEntry& entry) override;
    // The line view starts with the file the library came from (the pane says it with -v).
    void OnLibraryLoaded(const std::string& path) override;
    void OnFunctionStarted(CNodeInfo& node) override;
    void OnStepResult(CNodeInfo& node, const CStepRecord& record) override;
    bool WantsStepResults() const override { return true; }
    void OnStepNotRecorded(CNodeInfo& node, const std::string& line) override;
    void OnUpdate(bool force) override;
    void OnRunFinished(const std::string& finalMessage) override;
    void OnNotice(const std::string& text) override;

    // Writes what is still pending (error lines of the pane): before a popup, a message of the host or
    // the end.
    void Catch();
    // The recap of failed and aborted tests, with the run's errors (an engine entry's name and its
    // error: a stage that failed, a cancel) among them, and the slowest tests; empty when there is
    // nothing to say.
    std::string Recap(const std::vector<std::pair<std::string, std::string>>& runErrors = {}) const;

    // A step's outcome as its line says it: PASS, WARN, FAIL, ABORT or NOT CALLED.
    static const char* StepWord(EStepOutcome outcome);
    // A duration as the lines show it: "850 us", "1.2 ms", "3.40 s".
    static std::string Duration(double seconds);
    // The last line of a run, with its outcome word and counts: "ztsuite: Failed: 9 tests run, 6
    // passed, 1 with warnings, 1 failed, 1 aborted in 4.52 s" (" (validation run)" before " in").
    // besides: what the run has beyond the counts (", 2 skipped"), after them: Besides makes it.
    static std::string EndLine(const char* word, std::uint64_t tests, std::uint64_t passed,
                               std::uint64_t warned, std::uint64_t failed, std::uint64_t aborted,
                               bool validation, double seconds, const std::string& besides = {});
    // ", 2 skipped, 1 not called, 1 failed action, 1 run error", each only when not 0.
    static std::string Besides(std::uint64_t skipped, std::uint64_t notCalled, std::uint64_t failedActions,
                               std::uint64_t runErrors);

private:
    struct CFailure {
        const char* word;
        std::string path;
        std::string firstLine;
    };
    struct CTimed {
        double seconds;
        std::string line;
    };

    // What of a node does not change during a run, worked out the first time it is met.
    enum class EValue { Bool, Byte, Short, Long, Longlong, Pointer };
    struct CParameterShape {
        std::size_t index; // its slot
        EValue type;
        bool byValue;
        std::string label; // "(name=" for the first, ", name=" for the others
    };
    struct CNodeShape {
        std::string path;
        bool actual = true;
        // The looping groups around the node, outermost first, each with its "iterator=".
        std::vector<std::pair<const CGroupNodeInfo*, std::string>> loops;
        // The parameters the dispatcher passes something for.
        std::vector<CParameterShape> parameters;
    };

    CNodeShape& Shape(const CNodeInfo& node);
    void AppendWhere(std::string& out, const CNodeShape& shape) const;
    // "(channel=3, measured=&0)": by-reference ones with "&" and the value they held when passed.
    static void AppendArguments(std::string& out, const CNodeShape& shape, const CStepArguments& arguments);
    void AppendMeasurements(std::string& line, const CStepRecord& record) const;
    void Flush(); // the error lines of the pane collected so far, indented under the last test line
    void Remember(const char* word, const std::string& path, const std::string& firstLine);
    void Time(double seconds, const std::string& line);

    CSettings m_Settings;
    Describe m_Describe;
    Write m_Write;
    std::uint64_t m_Done = 0;
    // The node whose result was told since its step started, already counted in m_Done.
    const CNodeInfo* m_LastResult = nullptr;
    std::unordered_map<const CNodeInfo*, CNodeShape> m_Shapes;
    std::string m_Line;
    std::vector<CFailure> m_Failures;
    std::vector<CFailure> m_PassedOnRetry; // firstLine: which attempt passed
    std::vector<CTimed> m_Slowest; // at most m_Settings.slowest, slowest first
    // The last failure whose first line is still to come from the pane (an engine's explanation).
    std::optional<std::size_t> m_AwaitingLine;
    bool m_ShowPaneErrors = false;
    // The messages shown under the last failure, which the pane then repeats in its error colour.
    std::vector<std::string> m_ShownMessages;

    std::mutex m_PendingLock; // the pane's queue tells from any thread
    std::vector<std::string> m_PendingErrors;
    std::atomic<bool> m_AnyPending{false}; // a flush of nothing, as most are, takes no lock
};
