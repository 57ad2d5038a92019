// The call dispatcher of the function node: one node becomes one native call of the test library, and
// whatever the call does (returns, throws, is skipped) becomes a TEST_STATUS that is never lost.
#include "calls/FunctionNodeInfo.h"

#include "calls/CallDispatch.h"
#include "calls/CallSite.h"
#include "calls/TypedArgument.h"
#include "platform/Dialogs.h"
#include "platform/DynamicLibrary.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "services/StepFailure.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/TULog.h"
#include "services/UIUpdate.h"
#include "values/ValueSlots.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <cxxabi.h>
#include <ios>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calls_detail {

// A test function written in C reports a failed variable access through a mark, having no exception
// to throw: the call then ends as the C++ getter's exception ends it, whatever the function returned.
TEST_STATUS CallCollectingStepFailure(void* function, const std::uint64_t* slots, std::size_t count) {
    std::string message;
    TakeStepFailure(message); // a mark made outside any call (a static initialiser) is not this call's
    const TEST_STATUS result = calls_detail::CallWithSlots(function, slots, count);
    if (TakeStepFailure(message))
        throw CTestSuiteException(message);
    return result;
}

namespace {
using Caller = std::uint32_t (*)(void*, const std::uint64_t*);

template <std::size_t... P>
constexpr std::array<Caller, sizeof...(P)> MakeCallers(std::index_sequence<P...>) {
    return {[](void* function, const std::uint64_t* slots) {
        return CallWithArguments(function, slots, std::make_index_sequence<P>{});
    }...};
}
// One caller per arity 0 to 20, each through its own exact function type.
constexpr auto kCallers = MakeCallers(std::make_index_sequence<kMaxCallArguments + 1>{});
} // namespace

std::uint32_t CallWithSlots(void* function, const std::uint64_t* slots, std::size_t count) {
    assert(count <= kMaxCallArguments && "more arguments are refused before the call");
    return kCallers[count](function, slots);
}

} // namespace calls_detail

void* CInProcessCallSite::Find(const std::string& name) { return platform::FindSymbol(m_Module, name.c_str()); }

std::uint32_t CInProcessCallSite::Call(void* function, const std::uint64_t* slots, std::uint32_t,
                                       std::size_t count) {
    return calls_detail::CallCollectingStepFailure(function, slots, count);
}

using namespace std::string_view_literals;

namespace {

// The site of the Invoke in progress: DoCall keeps the signature it has, and a call never nests.
thread_local CCallSite* t_Site = nullptr;
// The verbose lines of the call being made, collected here rather than in each node: a suite whose
// nodes run once each would keep the room for them in every node.
thread_local std::wstring t_VerboseLines;

class SiteScope {
public:
    explicit SiteScope(CCallSite& site) : m_Previous(std::exchange(t_Site, &site)) {}
    ~SiteScope() { t_Site = m_Previous; }
    SiteScope(const SiteScope&) = delete;
    SiteScope& operator=(const SiteScope&) = delete;

private:
    CCallSite* m_Previous;
};

std::uint32_t CallThroughSite(void* function, const std::uint64_t* slots, std::uint32_t byReference,
                              std::size_t count) {
    if (t_Site != nullptr)
        return t_Site->Call(function, slots, byReference, count);
    return calls_detail::CallCollectingStepFailure(function, slots, count);
}

constexpr TEST_STATUS kNotReturned = TS_NOT_RETURNED;
constexpr TEST_STATUS kAborted = TS_ABORTED;
constexpr TEST_STATUS kNotCalled = TS_PASSED;
constexpr const wchar_t* kTooMany = L"DoCall - program needs to be able to handle more parameters!";
constexpr COLORREF kPurple = 0x7F007F;

CAppState& App() { return *CAppState::m_sTheApp; }

bool IsValidationRun() { return App().m_Validation != 0; }

// The type of a parameter's argument, found with one comparison: every step asks for each parameter.
// False for a type outside the six, whose parameter passes nothing.
bool ArgumentType(const CString& type, EDataType& found) {
    const auto is = [&](std::wstring_view name, EDataType named) {
        found = named;
        return type == name;
    };
    switch (type.size()) {
    case 4:
        if (type[1] == L'O')
            return type[0] == L'B' ? is(L"BOOL"sv, eBool) : is(L"LONG"sv, eLong);
        return is(L"BYTE"sv, eByte);
    case 5:
        if (type[0] == L'P')
            return is(L"PVOID"sv, ePVoid);
        return is(L"SHORT"sv, eShort);
    case 8:
        return is(L"LONGLONG"sv, eLonglong);
    default:
        return false;
    }
}

// What the variable a by-reference slot points to holds now: as many bytes as its type has.
template <typename T> std::uint64_t Held(std::uint64_t slot) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(slot)), sizeof value);
    return static_cast<std::uint64_t>(value);
}
std::uint64_t HeldValue(std::uint64_t slot, std::uint8_t type) {
    switch (type) {
    case eBool:
    case eByte:
        return Held<std::uint8_t>(slot);
    case eShort:
        return Held<std::uint16_t>(slot);
    case eLong:
        return Held<std::uint32_t>(slot);
    default:
        return Held<std::uint64_t>(slot);
    }
}

// The test log of the step being called; none outside a run (a call a test makes directly).
CTestLog* StepLog() {
    CTestSuiteLog* suite = App().m_pSuiteLog;
    return suite != nullptr ? suite->CurrentTestLog() : nullptr;
}

std::atomic<std::uint32_t> g_NextShapes{0};

std::wstring CaughtText(const wchar_t* prefix, const std::exception& caught) {
    return prefix + Utf8ToUtf16(caught.what()) + L".";
}

// Puts the run's visible state back when Invoke ends by passing an exception on: the node is no longer
// executing and the status line no longer names it.
class ExecutingScope {
public:
    explicit ExecutingScope(CFunctionNodeInfo& node) : m_Node(node) {}
    ~ExecutingScope() {
        if (m_Armed) {
            CAppState::ClearMessageToFilter();
            m_Node.SetExecuting(false);
        }
    }
    ExecutingScope(const ExecutingScope&) = delete;
    ExecutingScope& operator=(const ExecutingScope&) = delete;
    void Release() { m_Armed = false; }

private:
    CFunctionNodeInfo& m_Node;
    bool m_Armed = true;
};

} // namespace

CFunctionNodeInfo::CMarshalled CFunctionNodeInfo::MarshalParameters(std::uint64_t* slots, std::size_t capacity,
                                                                    bool lineByLine, std::wstring& lines) {
    CMarshalled marshalled;
    try {
        for (std::size_t i = 0; i < m_Parameters.size(); ++i) {
            CNodeInfo& parameter = m_Parameters[i];
            wchar_t* text = nullptr;
            parameter.GetDiagnosticString(&text, false);
            AddVerboseLine(lines, text, lineByLine);

            const CString& value = parameter.Known(EKnown::Value);
            const bool byValue = parameter.Known(EKnown::Passed) == L"byVal"sv;
            marshalled.hasReference = marshalled.hasReference || !byValue;
            // By reference the reference getters check the variable (existence, type, not a define) and
            // hand out the address of its value slot, which the function then writes directly.
            EDataType type = ePVoid;
            if (!ArgumentType(parameter.Known(EKnown::Type), type))
                continue;
            if (m_Kept.size() != m_Parameters.size())
                m_Kept.resize(m_Parameters.size());
            const std::uint64_t slot = calls_detail::ReadArgumentKept(type, value, !byValue, m_Kept[i]);
            if (i >= capacity)
                throw CTestSuiteException("ERROR:  bad index into StackBuffer.");
            slots[i] = slot;
            if (!byValue && i < 32)
                marshalled.byReference |= std::uint32_t{1} << i;
        }
    } catch (...) {
        // The lines up to the parameter that failed come before the explanation, as they always did.
        QueueVerboseLines(lines);
        throw;
    }
    QueueVerboseLines(lines);
    return marshalled;
}

void CFunctionNodeInfo::RecordArguments(CStepArguments& arguments, const std::uint64_t* slots, std::size_t count) {
    if (m_ArgumentShapes == nullptr) {
        auto shapes = std::make_shared<CArgumentShapes>();
        shapes->id = g_NextShapes.fetch_add(1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < m_Parameters.size() && shapes->list.size() < kMaxRecordedArguments; ++i) {
            const CNodeInfo& parameter = m_Parameters[i];
            EDataType type = ePVoid;
            if (!ArgumentType(parameter.Known(EKnown::Type), type))
                continue; // nothing is passed for it
            CArgumentShape shape;
            shape.name = Utf16ToUtf8(parameter.Known(EKnown::Name));
            shape.type = static_cast<std::uint8_t>(type);
            shape.byReference = parameter.Known(EKnown::Passed) != L"byVal"sv;
            shapes->list.push_back(std::move(shape));
            m_ArgumentSlots.push_back(static_cast<std::uint8_t>(i));
        }
        m_ArgumentShapes = std::move(shapes);
    }
    const std::vector<CArgumentShape>& list = m_ArgumentShapes->list;
    std::size_t n = 0;
    while (n < list.size() && m_ArgumentSlots[n] < count)
        ++n;
    if (arguments.shapes != m_ArgumentShapes)
        arguments.shapes = m_ArgumentShapes;
    arguments.values.resize(2 * n);
    arguments.nullMask = arguments.afterMask = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t slot = slots[m_ArgumentSlots[k]];
        const bool null = list[k].byReference && slot == 0;
        arguments.nullMask |= static_cast<std::uint32_t>(null) << k;
        arguments.values[2 * k] = !list[k].byReference ? slot : null ? 0 : HeldValue(slot, list[k].type);
        arguments.values[2 * k + 1] = 0;
    }
}

void CFunctionNodeInfo::RecordArgumentsAfter(CStepArguments& arguments, const std::uint64_t* slots,
                                             std::size_t count) const {
    const std::vector<CArgumentShape>& list = m_ArgumentShapes->list;
    for (std::size_t k = 0; k < arguments.Count(); ++k) {
        const std::size_t i = m_ArgumentSlots[k];
        if (!list[k].byReference || arguments.IsNull(k) || i >= count)
            continue;
        arguments.values[2 * k + 1] = HeldValue(slots[i], list[k].type);
        arguments.afterMask |= std::uint32_t{1} << k;
    }
}

namespace {

// The call itself, unless a validation run skips it; a failure of the CZTException family is an abort
// of the step, reported as the call's exception.
// `called`: whether the function ran (to its end or to an exception).
TEST_STATUS CallMarshalled(void* function, const std::uint64_t* slots, std::size_t count, bool validation,
                           bool hasReference, std::uint32_t byReference, bool& called) {
    TEST_STATUS result = kNotCalled;
    called = false;
    const bool call = function != nullptr && (!validation || (hasReference && App().m_RunType != eDebugRun));
    if (!call) {
        // Its status 1 counts as it always has; the views must still not show it as a pass.
        if (function != nullptr)
            CRunReporter::Current().NotCalledInValidation();
        return result;
    }
    try {
        CWnd* parent = AfxGetMainWnd();
        if (count > calls_detail::kMaxCallArguments) {
            CUIUpdate::GetUIUpdate()->UpdateUI(true);
            MessageBoxW(parent, kTooMany, L"Error", MB_OK);
            // The call was due and never happened: left at "not called" it would read as a pass in
            // every count and report. It is an abort, with the dialog's text as its reason.
            result = kAborted;
            CRunReporter::Current().CallAbort(kTooMany);
        } else {
            called = true;
            result = CallThroughSite(function, slots, byReference, count);
        }
    } catch (const CZTException& caught) {
        result = kAborted;
        CRunReporter::Current().CallException(std::string("Function exited unexpectedly:  ") + caught.what() + "\n");
    }
    return result;
}

} // namespace

template <std::size_t N>
TEST_STATUS CFunctionNodeInfo::DoCall(void* function, StackBuffer<N> buffer) {
    const bool validation = IsValidationRun();
    // A validation run reports a variable that does not match as a pane line while it marshals: each
    // verbose line goes at once, so that the report follows the line of its parameter.
    const bool lineByLine = validation;
    std::wstring& lines = t_VerboseLines;
    wchar_t* text = nullptr;
    GetDiagnosticString(&text, false);
    AddVerboseLine(lines, text, lineByLine);
    if (App().m_pTULog != nullptr)
        App().m_pTULog->m_InTest = 1;

    const CMarshalled marshalled = MarshalParameters(buffer.m_Slots.data(), N, lineByLine, lines);
    const std::size_t count = m_Parameters.size();
    const std::size_t passed = std::min<std::size_t>(count, N);
    CTestLog* const stepLog = StepLog();
    if (stepLog != nullptr)
        RecordArguments(stepLog->Arguments(), buffer.m_Slots.data(), passed);
    CUIUpdate::GetUIUpdate()->UpdateUI(true);
    bool called = false;
    const TEST_STATUS result = CallMarshalled(function, buffer.m_Slots.data(), count, validation,
                                              marshalled.hasReference, marshalled.byReference, called);
    // What the by-reference variables hold once the call ended (a crash or a lost worker never gets
    // here), while the test log is still the step's.
    if (called && stepLog != nullptr && marshalled.hasReference && StepLog() == stepLog)
        RecordArgumentsAfter(stepLog->Arguments(), buffer.m_Slots.data(), passed);

    m_ResultStatus = result;
    if (CTULog* log = CRunReporter::EnabledTULog())
        m_ResultStatus |= log->StatusAdjustment(result);
    SetDisplayResult(true);
    return m_ResultStatus;
}

void CFunctionNodeInfo::AddVerboseLine(std::wstring& lines, const wchar_t* line, bool queueNow) {
    if (line == nullptr)
        return;
    lines += line;
    if (queueNow)
        QueueVerboseLines(lines);
}

void CFunctionNodeInfo::QueueVerboseLines(std::wstring& lines) {
    if (lines.empty())
        return;
    if (lines != m_VerboseQueued) {
        m_VerboseUtf8 = Utf16ToUtf8(lines);
        m_VerboseQueued = lines;
    }
    CRunReporter::Current().Verbose(lines, m_VerboseUtf8, kPurple);
    lines.clear();
}

#define ZT_DOCALL(N) template TEST_STATUS CFunctionNodeInfo::DoCall<N>(void*, StackBuffer<N>);
#define ZT_DOCALL10(T)                                                                                   \
    ZT_DOCALL(T##1) ZT_DOCALL(T##2) ZT_DOCALL(T##3) ZT_DOCALL(T##4) ZT_DOCALL(T##5) ZT_DOCALL(T##6)         \
    ZT_DOCALL(T##7) ZT_DOCALL(T##8) ZT_DOCALL(T##9)
ZT_DOCALL10()
ZT_DOCALL(10) ZT_DOCALL10(1)
ZT_DOCALL(20) ZT_DOCALL10(2)
ZT_DOCALL(30) ZT_DOCALL10(3)
ZT_DOCALL(40) ZT_DOCALL10(4)
ZT_DOCALL(50)
#undef ZT_DOCALL10
#undef ZT_DOCALL

namespace {
using DoCallEntry = TEST_STATUS (*)(CFunctionNodeInfo&, void*);

template <std::size_t N>
TEST_STATUS DoCallWithFreshBuffer(CFunctionNodeInfo& node, void* function) {
    return node.DoCall<N>(function, StackBuffer<N>{});
}

template <std::size_t... I>
constexpr std::array<DoCallEntry, sizeof...(I)> MakeDoCalls(std::index_sequence<I...>) {
    return {&DoCallWithFreshBuffer<I + 1>...};
}
// kDoCalls[c - 1] runs DoCall<c>.
constexpr auto kDoCalls = MakeDoCalls(std::make_index_sequence<CFunctionNodeInfo::MAX_ARGUMENT_SLOTS>{});
} // namespace

void* CFunctionNodeInfo::ResolveFunction(HMODULE module, const CString& name) {
    const std::uint64_t generation = platform::LibraryGeneration();
    SResolved& cached = m_Resolved;
    if (cached.valid && cached.module == module && cached.generation == generation && cached.name == name)
        return cached.function;
    void* function = nullptr;
    // A name with an embedded null would be cut short and could find another function.
    if (name.find(L'\0') == CString::npos)
        function = platform::FindSymbol(module, Utf16ToUtf8(name).c_str());
    cached = SResolved{module, generation, name, function, true};
    return function;
}

TEST_STATUS CFunctionNodeInfo::Invoke(HMODULE module, const CString& name) {
    CInProcessCallSite site(module);
    return InvokeFound(site, ResolveFunction(module, name), name);
}

TEST_STATUS CFunctionNodeInfo::Invoke(CCallSite& site, const CString& name) {
    void* function = nullptr;
    // A name with an embedded null would be cut short and could find another function.
    if (name.find(L'\0') == CString::npos)
        function = site.Find(Utf16ToUtf8(name));
    return InvokeFound(site, function, name);
}

namespace {

// The status line names the step while it runs; the text is made again only when the label changed
// since the node's last call.
void ShowRunning(std::wstring& runningText, const CString& label) {
    if (label.empty())
        return;
    constexpr std::wstring_view kRunning = L"Running:  ";
    if (runningText.size() != kRunning.size() + label.size() ||
        std::wstring_view(runningText).substr(kRunning.size()) != label) {
        runningText.assign(kRunning);
        runningText += label;
    }
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    ui->SetTestSuiteName(runningText);
    ui->m_StatusTextChanged = 1;
}

void ShowNothingRunning() {
    CAppState::ClearMessageToFilter();
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    ui->SetTestSuiteName(std::wstring());
    ui->m_StatusTextChanged = 1;
}

// Called inside a catch block: the exception in flight, explained in the logs as the abort of the
// function `name`.
void ReportCallFailure(const CString& name) {
    std::wstring explanation;
    bool lostProcess = false;
    try {
        throw;
    } catch (const std::ios_base::failure& caught) {
        explanation = CaughtText(L"iostream exception caught: ", caught);
    } catch (const CZTRunTimeException& caught) {
        explanation = CaughtText(L"ZT Run-Time Exception caught: ", caught);
    } catch (const CZTException& caught) {
        explanation = CaughtText(L"ZT Test Suite Exception caught: ", caught);
    } catch (const std::exception& caught) {
        explanation = CaughtText(L"std::exception caught: ", caught);
    } catch (const CCallSiteLost& lost) {
        // The function's process is gone: what is known of why takes the place of the generic text.
        lostProcess = true;
        explanation = L"Test function " + name + L" " + Utf8ToUtf16(lost.Cause());
    } catch (...) {
        explanation = L"FUNCTION '" + name + L"' ENCOUNTERED AN UNEXPECTED ERROR.  ABORTING.\n";
    }
    CRunReporter& reporter = CRunReporter::Current();
    if (lostProcess)
        reporter.CallLost(explanation);
    else
        reporter.CallAbort(explanation);
    reporter.CallAbort(L"Test suite function '" + name + L"' has aborted unexpectedly.");
}

// A write past a value the function was handed stops at the slot's guards: it is undone, so that no
// later step meets it, and the step is aborted naming the variable.
TEST_STATUS UndoWritesBesideValues(TEST_STATUS status, const CString& name) {
    // Kept from one call to the next, with the list's storage, by the thread that calls.
    thread_local std::vector<CValueSlots::CHandedOut> t_Handed;
    const std::size_t count = CValueSlots::TakeHandedOut(t_Handed);
    for (std::size_t i = 0; i < count; ++i) {
        const CValueSlots::CHandedOut& handed = t_Handed[i];
        if (CValueSlots::GuardsIntact(handed.slot))
            continue;
        CValueSlots::RestoreGuards(handed.slot);
        status = kAborted;
        CRunReporter::Current().CallAbort(L"Test function '" + name + L"' wrote outside the 8 bytes of variable '" +
                                          handed.variable + L"' that it was handed by address; the step is aborted "
                                          L"and what it wrote beside the value is undone.\n");
    }
    return status;
}

} // namespace

// The call with as many argument slots as the node needs; everything that escapes it but an
// allocation failure or a thread's cancellation is an abort of the step.
TEST_STATUS CFunctionNodeInfo::CallCatching(void* const function, const CString& name) {
    TEST_STATUS status = kNotReturned;
    try {
        const std::size_t slots = GetArgumentSlotCount();
        if (slots == 0) {
            if (function != nullptr)
                status = CallThroughSite(function, nullptr, 0, 0);
        } else if (slots <= MAX_ARGUMENT_SLOTS) {
            status = kDoCalls[slots - 1](*this, function);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const abi::__forced_unwind&) {
        // A thread being cancelled must keep unwinding.
        throw;
    } catch (...) {
        status |= kAborted;
        // The step is counted aborted; drawn without its result it would look as if it had not run.
        SetDisplayResult(true);
        ReportCallFailure(name);
    }
    return status;
}

TEST_STATUS CFunctionNodeInfo::InvokeFound(CCallSite& site, void* const function, const CString& name) {
    SiteScope siteScope(site);
    // Only what this call is handed is checked after it.
    CValueSlots::ForgetHandedOut();
    SetExecuting(true);
    ExecutingScope scope(*this);

    if (function == nullptr) {
        CRunReporter::Current().MissingFunction(L"Cannot find function:  " + name + L"\n");
        if (!IsValidationRun()) {
            scope.Release();
            SetExecuting(false);
            return kAborted;
        }
    }
    ShowRunning(m_RunningText, Known(EKnown::Label).empty() ? name : Known(EKnown::Label));

    TEST_STATUS status = UndoWritesBesideValues(CallCatching(function, name), name);
    if (CTULog* log = CRunReporter::EnabledTULog())
        status |= log->StatusAdjustment(status);

    scope.Release();
    ShowNothingRunning();
    SetExecuting(false);
    if (function == nullptr) {
        status = kAborted;
        SetDisplayResult(true);
    }
    m_ResultStatus = status;
    return status;
}
