// Micro-benchmarks of the paths every executed step goes through: a variable read by name, value text,
// the call dispatcher (against a bare call through the function pointer), the result counts into the
// ancestors, a test log's life, and the output pane taking in a burst of queued lines.
#include "calls/CallWorker.h"
#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "nodes/NodeInfo.h"
#include "platform/RichText.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "tests/support/TempFolder.h"
#include "values/ValueText.h"
#include "ztsuite/Measurements.h"
#include "ztsuite/TestLibrary.h"
#include "ztsuite/VariableList.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using u64 = std::uint64_t;

std::wstring VariableName(std::size_t i) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"var%05zu", i);
    return buffer;
}

// The store filled with `count` LONG variables named var00000, var00001, ...; emptied afterwards so
// that every benchmark starts from a known store.
class StoreScope {
public:
    explicit StoreScope(std::size_t count) {
        CVariableList::Clear();
        for (std::size_t i = 0; i < count; ++i)
            CVariableList::AddVariable(VariableName(i), CVariable(L"LONG", std::to_wstring(i), false));
    }
    ~StoreScope() { CVariableList::Clear(); }
    StoreScope(const StoreScope&) = delete;
    StoreScope& operator=(const StoreScope&) = delete;
};

// ---- variable store -------------------------------------------------------------------------------

// Lookup of a name in the middle of the store; a suite has tens to thousands of variables.
void BM_GetVariable(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    StoreScope store(count);
    const std::wstring name = VariableName(count / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(&CVariableList::GetVariable(name));
}
BENCHMARK(BM_GetVariable)->Arg(16)->Arg(1000)->Arg(100000);

// A by-value LONG parameter: a name that is not a literal, checked and read at its width.
void BM_GetLong_Variable(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    StoreScope store(count);
    const std::wstring name = VariableName(count / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(CVariableList::GetLong(name));
}
BENCHMARK(BM_GetLong_Variable)->Arg(16)->Arg(1000)->Arg(100000);

void BM_GetLong_Literal(benchmark::State& state) {
    StoreScope store(16);
    const std::wstring text = L"0x10";
    for (auto _ : state)
        benchmark::DoNotOptimize(CVariableList::GetLong(text));
}
BENCHMARK(BM_GetLong_Literal);

// A by-reference LONG parameter: the reference check (type and define flag) and the slot address.
void BM_GetLongRef(benchmark::State& state) {
    StoreScope store(16);
    const std::wstring name = VariableName(8);
    for (auto _ : state)
        benchmark::DoNotOptimize(CVariableList::GetLongRef(name));
}
BENCHMARK(BM_GetLongRef);

// ---- typed value text -----------------------------------------------------------------------------

struct ValueTextCase {
    const char* label;
    EDataType type;
    const wchar_t* text;
};
const ValueTextCase kValueTexts[] = {
    {"LONG decimal", eLong, L"123456"},
    {"LONG hex", eLong, L"0x7FFF1234"},
    {"LONG negative", eLong, L"-42"},
    {"BOOL keyword", eBool, L"TRUE"},
    {"LONGLONG decimal", eLonglong, L"18446744073709551615"},
    {"BYTE octal", eByte, L"0177"},
};

void BM_ValueText(benchmark::State& state) {
    const ValueTextCase& c = kValueTexts[state.range(0)];
    state.SetLabel(c.label);
    const std::wstring text = c.text;
    for (auto _ : state)
        benchmark::DoNotOptimize(CValueText::ValueOf(c.type, text));
}
BENCHMARK(BM_ValueText)->DenseRange(0, static_cast<int>(std::size(kValueTexts)) - 1);

// A variable built from its type text and value text, as the parser declares it.
void BM_VariableFromText(benchmark::State& state) {
    const std::wstring type = L"LONG";
    const std::wstring value = L"0x1234";
    for (auto _ : state) {
        CVariable variable(type, value, false);
        benchmark::DoNotOptimize(variable.GetRawValue());
    }
}
BENCHMARK(BM_VariableFromText);

// ---- result counts and test logs ------------------------------------------------------------------

// A node under four ancestors, outermost first: what a function three groups deep counts into.
std::vector<std::unique_ptr<CNodeInfo>> AncestorChain() {
    std::vector<std::unique_ptr<CNodeInfo>> chain;
    for (int i = 0; i < 5; ++i) {
        chain.push_back(std::make_unique<CNodeInfo>(CNodeInfo::AttributeMap{{L"name", L"g"}}, nullptr, L"Group"));
        if (i > 0)
            chain[static_cast<std::size_t>(i)]->ParentNode(chain[static_cast<std::size_t>(i) - 1].get());
    }
    return chain;
}

// A function's result counted into its node and four ancestors, as the engine does after each call.
void BM_IncrementRunCount4Ancestors(benchmark::State& state) {
    CTempFolder folder;
    CTestSuiteLog suite(folder / "logs");
    CTestLog* log = suite.AddTestLog("Step");
    log->RecordStatus(TS_PASSED);
    const std::vector<std::unique_ptr<CNodeInfo>> chain = AncestorChain();
    CNodeInfo* leaf = chain.back().get();
    for (auto _ : state) {
        for (CNodeInfo* node = leaf; node != nullptr; node = node->ParentNode())
            node->IncrementRunCount(*log);
        if (leaf->RunCount() == 0xFFFFFFF0u) { // keep the 32-bit counts far from wrapping
            state.PauseTiming();
            for (auto& node : chain)
                node->ResetRunCount();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize(leaf->PassCount());
}
BENCHMARK(BM_IncrementRunCount4Ancestors);

// One step's test log: opened in the suite log, its header, a result, closed (one record written).
void BM_TestLogOpenClose(benchmark::State& state) {
    CTempFolder folder;
    CTestSuiteLog suite(folder / "logs");
    for (auto _ : state) {
        CTestLog* log = suite.AddTestLog("Loop/Step4");
        log->IsActualTest(true);
        log->GenerateTempHeader();
        log->RecordStatus(TS_PASSED);
        log->Close();
    }
}
BENCHMARK(BM_TestLogOpenClose);

// A step recording four measurements within their limits, in process, against the same step writing
// four ZTLogMessage lines of the same text the measurements write: what a measurement costs over its
// log line (the limits, the verdict, the fact on the record and in the run log).
void StepWritingFour(benchmark::State& state, bool measure) {
    CTempFolder folder;
    CTestSuiteLog suite(folder / "logs");
    CAppState* app = CAppState::m_sTheApp;
    CTestSuiteLog* const savedLog = app->m_pSuiteLog;
    const std::uint8_t savedExecuting = app->m_FunctionExecuting;
    app->m_pSuiteLog = &suite;
    app->m_FunctionExecuting = 1;
    const char* const names[] = {"vout1", "vout2", "vout3", "vout4"};
    std::string lines[4];
    for (int i = 0; i < 4; ++i)
        lines[i] = std::string("Measurement ") + names[i] + "=3.305 V [3.25, 3.35]: within its limits";
    COutputBuffer* buffer = CUIUpdate::GetBuffer();
    std::uint64_t steps = 0;
    bool allPassed = true;
    for (auto _ : state) {
        CTestLog* log = suite.AddTestLog("Loop/Step4");
        log->IsActualTest(true);
        log->GenerateTempHeader();
        for (int i = 0; i < 4; ++i) {
            if (measure)
                allPassed &= ZTMeasureNumber(names[i], 3.305, "V", ZT_CMP_BETWEEN, 3.25, 3.35);
            else
                ZTLogMessage(1, lines[i].c_str());
        }
        log->RecordStatus(TS_PASSED);
        log->Close();
        if ((++steps & 1023) == 0)
            COutputBuffer::DeleteDataTable(buffer->GetText());
    }
    COutputBuffer::DeleteDataTable(buffer->GetText());
    app->m_pSuiteLog = savedLog;
    app->m_FunctionExecuting = savedExecuting;
    if (!allPassed)
        state.SkipWithError("a measurement did not pass");
}
void BM_StepMeasure4(benchmark::State& state) { StepWritingFour(state, true); }
void BM_StepLogMessage4(benchmark::State& state) { StepWritingFour(state, false); }
BENCHMARK(BM_StepMeasure4);
BENCHMARK(BM_StepLogMessage4);

// ---- output pane ----------------------------------------------------------------------------------

// Update of a burst of 10,000 queued lines, half of them in a verbose colour, into a pane that already
// holds the previous bursts (the host keeps up to a megacharacter of written text).
void BM_DocOutputUpdate10000(benchmark::State& state) {
    constexpr int kLines = 10000;
    CRichEditCtrl control(40, 120);
    CDocOutput output(control);
    CFormatInfo purple;
    purple.setColor(0x7F007F);
    const std::wstring banner = L" PassFailTest Function:  Step4 (Loop/Step4)\r\n";
    const std::wstring parameter = L"    LONG a = i: LONG: 17\r\n";
    int bursts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (++bursts % 8 == 0)
            output.Clear();
        for (int i = 0; i < kLines; i += 2) {
            output.Append(banner.c_str(), &purple);
            output.Append(parameter.c_str(), nullptr);
        }
        state.ResumeTiming();
        output.Update();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_DocOutputUpdate10000)->Unit(benchmark::kMillisecond);

// ---- call dispatcher ------------------------------------------------------------------------------

// The benchmark library, loaded once; its functions are trivial, so a call costs only its transfer.
class BenchLibrary {
public:
    static BenchLibrary& Get() {
        static BenchLibrary library;
        return library;
    }
    HMODULE Module() const { return m_Loader.GetModule(); }
    void* Function(const wchar_t* name) const { return m_Loader.GetFunction(name); }
    bool IsValid() const { return m_Loader.IsValid(); }

private:
    BenchLibrary() : m_Loader(WidePath().c_str(), false) {}
    static std::wstring WidePath() {
        const std::string path = std::string(ZTSUITE_BENCH_LIB_DIR) + "/libbench_tests.so";
        return std::wstring(path.begin(), path.end()); // build paths are ASCII
    }
    CDLLWrapper m_Loader;
};

// The headless windows of a host, registered once as the runner registers its own, so that the
// dispatcher's output goes where it goes in a run.
struct HostWindows {
    CWnd mainWnd;
    CTreeWithDataCtrl tree;
    CDocDisplay display{tree};
    CRichEditCtrl richText{40, 120};
    CDocOutput output{richText};
    HostWindows() { CMainWinState::SetMainWnds(&mainWnd, display, output); }
    static HostWindows& Get() {
        static HostWindows windows;
        return windows;
    }
};

std::unique_ptr<CFunctionNodeInfo> StepNode(int parameters) {
    std::vector<CNodeInfo> records;
    for (int i = 0; i < parameters; ++i) {
        // Every fourth parameter by reference, the others by value: the mix of a measuring step.
        const bool byRef = i % 4 == 3;
        records.emplace_back(CNodeInfo::AttributeMap{{L"name", L"p" + std::to_wstring(i)},
                                                     {L"type", L"LONG"},
                                                     {L"passed", byRef ? L"byRef" : L"byVal"},
                                                     {L"value", VariableName(static_cast<std::size_t>(i))}},
                             nullptr, L"Parameter");
    }
    const std::wstring name = L"Step" + std::to_wstring(parameters);
    return std::make_unique<CFunctionNodeInfo>(
        CNodeInfo::AttributeMap{{L"name", name}, {L"type", L"PassFailTest"}, {L"label", L"Loop/" + name}},
        nullptr, records);
}

// Invoke with N parameters. Verbose level 0 drops the function banner and the parameter lines (the
// runner's quiet setting); level 5 (its default) queues them, and they are taken from the queue here as
// the host's display update would take them, so the queue does not grow without end.
void BM_Invoke(benchmark::State& state) {
    const int parameters = static_cast<int>(state.range(0));
    const auto verbosity = static_cast<std::uint8_t>(state.range(1));
    BenchLibrary& library = BenchLibrary::Get();
    if (!library.IsValid()) {
        state.SkipWithError("libbench_tests.so did not load");
        return;
    }
    HostWindows& windows = HostWindows::Get();
    StoreScope store(32);
    CAppState* app = CAppState::m_sTheApp;
    const std::uint8_t savedVerbosity = app->m_LogVerbosity;
    app->m_LogVerbosity = verbosity;
    auto node = StepNode(parameters);
    const std::wstring name = node->GetAttribute(L"name");
    COutputBuffer* buffer = CUIUpdate::GetBuffer();
    std::uint64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(node->Invoke(library.Module(), name));
        if ((++calls & 1023) == 0)
            COutputBuffer::DeleteDataTable(buffer->GetText());
    }
    COutputBuffer::DeleteDataTable(buffer->GetText());
    windows.output.Clear();
    app->m_LogVerbosity = savedVerbosity;
    if (node->GetResultStatus() != TS_PASSED)
        state.SkipWithError("the call did not pass");
}
BENCHMARK(BM_Invoke)->ArgNames({"params", "verbosity"})->ArgsProduct({{0, 4, 8, 20}, {0, 5}});

// Invoke of the same steps in a worker process: the channel's round trip, the by-reference slots
// translated, the run's state carried. Against BM_Invoke it is what isolation costs per call; run it
// with a processor for each side (taskset -c A,B), since the worker inherits the affinity.
void BM_WorkerInvoke(benchmark::State& state) {
    const int parameters = static_cast<int>(state.range(0));
    HostWindows& windows = HostWindows::Get();
    StoreScope store(32);
    CAppState* app = CAppState::m_sTheApp;
    const std::uint8_t savedVerbosity = app->m_LogVerbosity;
    app->m_LogVerbosity = 0;
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    if (!worker.Start(std::string(ZTSUITE_BENCH_LIB_DIR) + "/libbench_tests.so", failure)) {
        app->m_LogVerbosity = savedVerbosity;
        state.SkipWithError(("the worker did not start: " + failure.text).c_str());
        return;
    }
    auto node = StepNode(parameters);
    const std::wstring name = node->GetAttribute(L"name");
    COutputBuffer* buffer = CUIUpdate::GetBuffer();
    std::uint64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(node->Invoke(worker, name));
        if ((++calls & 1023) == 0)
            COutputBuffer::DeleteDataTable(buffer->GetText());
    }
    COutputBuffer::DeleteDataTable(buffer->GetText());
    windows.output.Clear();
    app->m_LogVerbosity = savedVerbosity;
    if (node->GetResultStatus() != TS_PASSED || worker.Losses() != 0)
        state.SkipWithError("the call did not pass");
}
BENCHMARK(BM_WorkerInvoke)->ArgName("params")->Arg(0)->Arg(4);

// The physical limit: the same functions called straight through their pointers, arguments in
// registers and on the stack, no lookup and no marshalling.
void BM_DirectCall(benchmark::State& state) {
    const int parameters = static_cast<int>(state.range(0));
    BenchLibrary& library = BenchLibrary::Get();
    const std::wstring name = L"Step" + std::to_wstring(parameters);
    void* function = library.Function(name.c_str());
    if (function == nullptr) {
        state.SkipWithError("function not found in libbench_tests.so");
        return;
    }
    u64 a[20];
    for (u64 i = 0; i < 20; ++i)
        a[i] = i;
    benchmark::DoNotOptimize(a);
    for (auto _ : state) {
        std::uint32_t status = 0;
        switch (parameters) {
        case 0:
            status = reinterpret_cast<std::uint32_t (*)()>(function)();
            break;
        case 4:
            status =
                reinterpret_cast<std::uint32_t (*)(u64, u64, u64, u64)>(function)(a[0], a[1], a[2], a[3]);
            break;
        case 8:
            status = reinterpret_cast<std::uint32_t (*)(u64, u64, u64, u64, u64, u64, u64, u64)>(function)(
                a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
            break;
        default:
            status = reinterpret_cast<std::uint32_t (*)(u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64,
                                                        u64, u64, u64, u64, u64, u64, u64, u64, u64)>(
                function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                          a[13], a[14], a[15], a[16], a[17], a[18], a[19]);
            break;
        }
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_DirectCall)->ArgName("params")->Arg(0)->Arg(4)->Arg(8)->Arg(20);

// What one step needs at the least, made of the real pieces where they exist: the function found by
// name in a map of resolved symbols, two by-value reads and two by-reference reads from the store, the
// call, the result counted into the node and four ancestors, one coloured line queued for the pane, and
// two log records appended to an in-memory buffer that a writer would flush in large blocks. The anchor
// for what a whole engine step costs.
void BM_StepPrototype(benchmark::State& state) {
    BenchLibrary& library = BenchLibrary::Get();
    void* function = library.Function(L"StepRef");
    if (function == nullptr) {
        state.SkipWithError("StepRef not found in libbench_tests.so");
        return;
    }
    StoreScope store(32);
    const std::map<std::wstring, void*> symbols{
        {L"Step0", nullptr}, {L"Step4", nullptr}, {L"StepRef", function}};
    const std::wstring functionName = L"StepRef";
    const std::wstring names[4] = {VariableName(1), VariableName(2), VariableName(3), VariableName(4)};
    CTempFolder folder;
    CTestSuiteLog suite(folder / "logs");
    CTestLog* log = suite.AddTestLog("Step");
    log->RecordStatus(TS_PASSED);
    const std::vector<std::unique_ptr<CNodeInfo>> chain = AncestorChain();
    CAppState* app = CAppState::m_sTheApp;
    const std::uint8_t savedVerbosity = app->m_LogVerbosity;
    app->m_LogVerbosity = 5;
    COutputBuffer buffer;
    const std::wstring banner = L" PassFailTest Function:  StepRef (Loop/StepRef 0)\n";
    std::string records;
    records.reserve(1 << 20);
    std::uint64_t id = 0;
    for (auto _ : state) {
        auto found = symbols.find(functionName);
        const u64 a = CVariableList::GetLong(names[0]);
        const u64 b = reinterpret_cast<std::uintptr_t>(CVariableList::GetLongRef(names[1]));
        const u64 c = CVariableList::GetLong(names[2]);
        const u64 d = reinterpret_cast<std::uintptr_t>(CVariableList::GetLongRef(names[3]));
        const std::uint32_t status =
            reinterpret_cast<std::uint32_t (*)(u64, u64, u64, u64)>(found->second)(a, b, c, d);
        benchmark::DoNotOptimize(status);
        for (CNodeInfo* node = chain.back().get(); node != nullptr; node = node->ParentNode())
            node->IncrementRunCount(*log);
        buffer.AddVerbose(std::wstring_view(banner), 5, 0x7F007F);
        for (int record = 0; record < 2; ++record) {
            char line[96];
            const int length = std::snprintf(line, sizeof line, "R %llu %u Loop/StepRef 0\n",
                                             static_cast<unsigned long long>(++id), status);
            records.append(line, static_cast<std::size_t>(length));
        }
        if (records.size() > (1u << 20) - 256)
            records.clear();
        if ((id & 2047) == 0)
            COutputBuffer::DeleteDataTable(buffer.GetText());
        if (chain.back()->RunCount() == 0xFFFFFFF0u) {
            for (auto& node : chain)
                node->ResetRunCount();
        }
    }
    COutputBuffer::DeleteDataTable(buffer.GetText());
    app->m_LogVerbosity = savedVerbosity;
}
BENCHMARK(BM_StepPrototype);

} // namespace

BENCHMARK_MAIN();
