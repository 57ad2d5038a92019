// A test library that keeps what each call received, so the tests can read back the exact 64-bit
// arguments, and that fails in each of the ways a test function can.
#include "services/OutputBuffer.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/TestLibrary.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <cstdint>
#include <cstring>
#include <ios>
#include <map>
#include <string>
#include <stdexcept>
#include <vector>

using u64 = std::uint64_t;

namespace {
std::vector<u64> g_Args;
int g_Calls = 0;
TEST_STATUS g_Return = TS_PASSED;

TEST_STATUS Record(std::vector<u64> args) {
    g_Args = std::move(args);
    ++g_Calls;
    return g_Return;
}
} // namespace

extern "C" {

// An exported variable: not a function, so never one to call.
int RecordingData = 5;

// Forgets every call; later calls return `status`.
void RecordingReset(TEST_STATUS status) {
    g_Args.clear();
    g_Calls = 0;
    g_Return = status;
}
int RecordingCalls() { return g_Calls; }
std::size_t RecordingArgCount() { return g_Args.size(); }
u64 RecordingArg(std::size_t i) { return i < g_Args.size() ? g_Args[i] : 0xDEADDEADDEADDEADull; }

TEST_STATUS Take0() { return Record({}); }
TEST_STATUS Take1(u64 a) { return Record({a}); }
TEST_STATUS Take6(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f) { return Record({a, b, c, d, e, f}); }
TEST_STATUS Take7(u64 a, u64 b, u64 c, u64 d, u64 e, u64 f, u64 g) { return Record({a, b, c, d, e, f, g}); }
TEST_STATUS Take20(u64 a0, u64 a1, u64 a2, u64 a3, u64 a4, u64 a5, u64 a6, u64 a7, u64 a8, u64 a9, u64 a10,
                   u64 a11, u64 a12, u64 a13, u64 a14, u64 a15, u64 a16, u64 a17, u64 a18, u64 a19) {
    return Record({a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19});
}
// Takes more arguments than the engine passes; it must never be reached.
TEST_STATUS TakeMany(u64 a0, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64, u64,
                     u64, u64, u64, u64, u64, u64, u64, u64) {
    return Record({a0});
}

// Writes through every kind of reference the engine hands out.
TEST_STATUS WriteAll(void** pvoid, bool* flag, unsigned char* byte, unsigned short* shortValue,
                     std::uint32_t* longValue, std::uint64_t* longlong) {
    *pvoid = reinterpret_cast<void*>(0x1122334455667788ull);
    *flag = true;
    *byte = 0xAB;
    *shortValue = 0xBEEF;
    *longValue = 0xCAFEF00Du;
    *longlong = 0x0123456789ABCDEFull;
    ++g_Calls;
    return g_Return;
}

// Write 8 bytes just past, or just before, the LONG they are handed; or past one they fetch by name.
TEST_STATUS OverrunAfter(std::uint32_t* value) {
    *value = 7;
    std::memcpy(reinterpret_cast<unsigned char*>(value) + 8, "\xEF\xBE\xAD\xDE\xEF\xBE\xAD\xDE", 8);
    return TS_PASSED;
}
TEST_STATUS OverrunBefore(std::uint32_t* value) {
    std::memset(reinterpret_cast<unsigned char*>(value) - 8, 0, 8);
    return TS_PASSED;
}
TEST_STATUS OverrunFetched() {
    std::uint32_t* value = CVariableList::GetLongRef(L"fetched");
    value[3] = 1; // the second half of the word after the slot
    return TS_PASSED;
}

TEST_STATUS ThrowZT() { throw CZTException("the library gave up"); }
TEST_STATUS ThrowRunTime() { throw CZTRunTimeException("a run-time fault"); }
TEST_STATUS ThrowStd() { throw std::logic_error("a plain failure"); }
TEST_STATUS ThrowIos() { throw std::ios_base::failure("the stream broke"); }
TEST_STATUS ThrowInt() { throw 42; }
// A call back into the engine that fails: its exception must cross this library's frames.
TEST_STATUS ReadMissing() { return CVariableList::GetLong(L"NoSuchVariable"); }

} // extern "C"

extern "C" {
// The store's reference and typed getters, called by name as a test library does.
TEST_STATUS WriteByName() {
    *CVariableList::GetLongRef(L"target") = 0x1234u;
    *CVariableList::GetLonglongRef(L"wide") = CVariableList::GetLonglong(L"source") + 1;
    return CVariableList::VariableExists(L"target") && !CVariableList::VariableExists(L"absent") ? TS_PASSED
                                                                                                : TS_FAILED;
}
// A by-reference argument and a getter's answer, seen together.
TEST_STATUS AddToArgument(std::uint32_t* value) {
    *value += CVariableList::GetLong(L"target");
    return TS_PASSED;
}
} // extern "C"

extern "C" {
// The store's other operations, as a library that manages variables of its own calls them. Each writes
// what it saw into the store, where the test reads it back.
TEST_STATUS MirrorVariable() {
    CVariable& probe = CVariableList::GetVariable(L"probe");
    probe.StoreValue(probe.ReadAs(eLong) + 1);
    CVariable* configured = CVariableList::GetConfig(L"PROBE_CONFIG");
    const std::uint64_t seen = static_cast<std::uint64_t>(probe.GetType()) | (probe.IsDefine() ? 1u << 8 : 0) |
                               (configured == &probe ? 1u << 9 : 0) |
                               (CVariableList::GetConfig(L"NoSuchConfig") == nullptr ? 1u << 10 : 0) |
                               (probe.GetConfigName() == L"PROBE_CONFIG" ? 1u << 11 : 0) |
                               (CVariableList::GetVariable(L"aDefine").IsDefine() ? 1u << 12 : 0);
    *CVariableList::GetLonglongRef(L"seen") = seen;
    // Two hand-outs of one name are one variable, as in the store.
    return &CVariableList::GetVariable(L"probe") == &probe ? TS_PASSED : TS_FAILED;
}
TEST_STATUS AddVariables() {
    CVariable added(L"SHORT", L"7", false);
    added.SetConfigName(L"ADDED_CONFIG");
    CVariableList::AddVariable(L"added", added);
    CVariableList::GetVariable(L"added").StoreValue(CVariableList::GetShort(L"added") + 2);
    std::map<std::wstring, std::wstring> local{{L"name", L"local"}, {L"type", L"BYTE"}, {L"value", L"3"}};
    CVariableList::AddLocal(local);
    std::map<std::wstring, std::wstring> define{{L"name", L"defined"}, {L"type", L"LONG"}, {L"value", L"4"}};
    CVariableList::AddDefine(define);
    return CVariableList::GetConfig(L"ADDED_CONFIG") == &CVariableList::GetVariable(L"added") ? TS_PASSED
                                                                                              : TS_FAILED;
}
TEST_STATUS AddTaken() {
    CVariableList::AddVariable(L"probe", CVariable());
    return TS_PASSED;
}
TEST_STATUS GetMissing() {
    CVariableList::GetVariable(L"NoSuchVariable");
    return TS_PASSED;
}
TEST_STATUS ClearStore() {
    CVariableList::Clear();
    return CVariableList::VariableExists(L"probe") ? TS_FAILED : TS_PASSED;
}
} // extern "C"

extern "C" {
namespace {
CVariable* g_Kept = nullptr;
}
// Changes the type and configuration name of what it was handed: the store must see both at once.
TEST_STATUS RetypeVariable() {
    CVariable& narrow = CVariableList::GetVariable(L"narrow");
    narrow.SetType(eLong);
    narrow.SetConfigName(L"RENAMED");
    g_Kept = &narrow;
    // A LONGLONG is not readable as a LONG: only the changed type lets this through.
    return CVariableList::GetLong(L"narrow") == 6u && CVariableList::GetConfig(L"RENAMED") == &narrow
               ? TS_PASSED
               : TS_FAILED;
}
// What RetypeVariable kept, read in a later call: its type is the store's now.
TEST_STATUS KeptType() { return g_Kept != nullptr ? static_cast<TEST_STATUS>(g_Kept->GetType()) : 0xFFu; }
} // extern "C"

#include "services/AppState.h"

extern "C" {
// The application state as a library built in this tree can read it, packed into the status.
TEST_STATUS ReadAppState() {
    const CAppState& app = *CAppState::m_sTheApp;
    return static_cast<TEST_STATUS>(app.m_RunType) | static_cast<TEST_STATUS>(app.m_LogVerbosity) << 4 |
           static_cast<TEST_STATUS>(app.m_FunctionExecuting) << 12 |
           static_cast<TEST_STATUS>(app.m_WaitSelector) << 16 |
           static_cast<TEST_STATUS>(app.m_PromptForParams) << 20;
}
} // extern "C"

// Texts longer than the worker's channel carries in one message, both ways.
extern "C" {

TEST_STATUS LogLong() {
    std::string text(5u << 20, ' ');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    text += "END";
    ZTLogMessage(TS_PASSED, text.c_str());
    return TS_PASSED;
}

TEST_STATUS LongConfigLength() {
    const std::wstring& config = CVariableList::GetVariable(L"long").GetConfigName();
    return config.back() == L'!' ? static_cast<TEST_STATUS>(config.size()) : 0;
}

} // extern "C"

// Pane text through the queue the suite hands over, around a call-back: the order must hold.
extern "C" TEST_STATUS WritePane(void* pane) {
    auto* queue = static_cast<COutputBuffer*>(pane);
    CFormatInfo red;
    red.setColor(0x0000FF);
    queue->AddItem("first\n", nullptr);
    queue->AddItem("second\n", &red);
    ZTOutputText("third\n");
    queue->AddFormat(&red);
    queue->AddItem(L"fourth \u00e9\n", nullptr);
    return TS_PASSED;
}
