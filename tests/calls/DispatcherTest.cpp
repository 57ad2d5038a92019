// The dispatcher against a real test library: what arrives in the called function, what is written
// back, and what every kind of failure turns into.
#include "calls/CallSite.h"
#include "calls/CallWorker.h"
#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "values/ValueSlots.h"

#include "CallsTestSupport.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/OutputBuffer.h"
#include "services/TULog.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "tests/support/ProcessState.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableAccess.h"
#include "ztsuite/VariableList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <ios>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using calls_test::DialogRecorder;
using calls_test::WideLibraryPath;

namespace {

using u64 = std::uint64_t;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Builds a parameter node from attributes alone, as a call step would carry it. Type and passing
// mode are plain text, so a test can also hand over a spelling the dispatcher does not know. The
// name matters just where the verbose lines are compared; elsewhere the default will do.
CNodeInfo Param(const std::wstring& type, const std::wstring& passed, const std::wstring& value,
                const std::wstring& name = L"p") {
    return CNodeInfo({{L"type", type}, {L"passed", passed}, {L"value", value}, {L"name", name}}, nullptr,
                     L"Parameter");
}

// Builds a call node that its test owns. A node may keep what it looked up between calls, so a
// test either makes a new node per case or reuses one on purpose to see what was kept.
std::unique_ptr<CFunctionNodeInfo> Function(const std::wstring& name, const std::vector<CNodeInfo>& parameters,
                                            const std::wstring& label = L"") {
    CNodeInfo::AttributeMap attributes{{L"name", name}, {L"type", L"PassFailTest"}};
    // An empty label leaves the attribute out altogether, rather than setting it to an empty text.
    if (!label.empty())
        attributes[L"label"] = label;
    return std::make_unique<CFunctionNodeInfo>(attributes, nullptr, parameters);
}

// Puts a variable into the process-wide store. With `define` set it becomes a define, to which no
// reference can be taken.
void AddVariable(const std::wstring& name, const std::wstring& type, const std::wstring& value,
                 bool define = false) {
    CVariableList::AddVariable(name, CVariable(type, value, define));
}

// Writes the value as literal text that a parameter node reads back as a number, so 0x20001
// arrives as 0x20001 without a variable in between.
std::wstring Hex(u64 value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters in all, so swprintf
    // cannot run out of room for a 64-bit value.
    wchar_t buffer[24];
    std::swprintf(buffer, 24, L"0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

// The TU log a test library may install: records what the dispatcher writes and adjusts with a mark.
class RecordingTULog : public CTULog {
public:
    // One report as the dispatcher made it. The text is copied, because the pointer handed to
    // DoWrite need not outlive the call, and of the format just its presence is kept.
    struct Write {
        TEST_STATUS status;
        eZTLogVerbosity verbosity;
        bool hasFormat;
        std::string text;
    };
    // A single bit outside the statuses these tests combine it with, so it can be read off any
    // result: 0x60000000 with the mark is 0x60010000.
    static constexpr TEST_STATUS kMark = 0x00010000;

    void DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                 const char* text) override {
        m_Writes.push_back({status, verbosity, format != nullptr, text});
    }
    // The wide overload is narrowed into the same record, so a test compares one kind of text
    // whichever overload the dispatcher chose. This holds for ASCII reports.
    void DoWrite(TEST_STATUS status, eZTLogVerbosity verbosity, const CFormatInfo* format,
                 const wchar_t* text) override {
        m_Writes.push_back({status, verbosity, format != nullptr, Narrow(text)});
    }
    // Returns the mark alone, without the status it was given. That a run still ends in TS_PASSED
    // | kMark shows that the caller adds the adjustment to its status and does not replace the
    // status by it.
    TEST_STATUS StatusAdjustment(TEST_STATUS status) override {
        m_Adjusted.push_back(status);
        return kMark;
    }

    std::vector<Write> m_Writes;
    // The statuses in the order they came in, each as it was before this call's adjustment. A
    // status that already holds the mark has therefore been adjusted earlier.
    std::vector<TEST_STATUS> m_Adjusted;
};

// Loads the recording library once; each test starts from a clean store, application state, output
// queues and test log, and puts everything it changed back.
class DispatcherTest : public ::testing::Test {
protected:
    // Googletest runs this once before the first test of the suite. The tests share the loaded
    // library, and with it the recording it holds, which is why SetUp has to reset that recording
    // before each test.
    static void SetUpTestSuite() {
        s_Library = new CDLLWrapper(WideLibraryPath("zt_calls_recording").c_str(), false);
        ASSERT_TRUE(s_Library->IsValid()) << Narrow(s_Library->GetDiagnostic());
    }
    // Runs after the last test. Function addresses taken through Get belong to this library
    // instance and must not be used beyond this point.
    static void TearDownTestSuite() {
        delete s_Library;
        s_Library = nullptr;
    }

    // Brings the process-wide state to a known start. The order matters: the folder must exist
    // before the suite log is given its path, the log before the application state points to it,
    // and the queues are emptied last, so that lines queued by the preparation itself are gone
    // too.
    void SetUp() override {
        CAppState& app = *CAppState::m_sTheApp;
        app.m_Validation = 0;
        app.m_RunType = eNormalRun;
        app.m_pTULog = nullptr;
        // Level 5 is the level of the lines that describe a call, so with this setting they reach
        // the queue. Tests that count queue entries exactly lower it.
        app.m_LogVerbosity = 5;
        m_Logs = std::make_unique<CTempFolder>();
        m_SuiteLog = std::make_unique<CTestSuiteLog>(m_Logs->Path().string());
        // TestLog() dereferences the current test log, so one has to be there before a test asks
        // for it or a failing call reports into it.
        m_SuiteLog->AddTestLog("dispatcher test");
        // A borrowed pointer: the fixture owns the suite log, which has to stay alive for as long
        // as the application state refers to it.
        app.m_pSuiteLog = m_SuiteLog.get();
        Reset(TS_PASSED);
        // Reading a queue empties it, so the two results are simply dropped here. Without this,
        // lines from an earlier test would show up in comparisons that expect an exact list.
        PaneItems();
        VerboseItems();
    }
    // Undoes SetUp from the outside in. The process state goes back while the suite log it may
    // refer to is still alive, then the log is destroyed, and last the folder that its files are
    // written to.
    void TearDown() override {
        CUIUpdate::GetUIUpdate()->SetTestSuiteName(std::wstring());
        m_State.Restore();
        m_SuiteLog.reset();
        m_Logs.reset();
    }

    // Looks up an exported function and casts it to the signature the caller names; nothing checks
    // that signature, so it has to match the library's own. The name is widened character by
    // character, which suits the ASCII names used here. EXPECT is used because ASSERT cannot
    // return from a function that yields a value.
    template <class F>
    static F* Get(const char* name) {
        void* address = s_Library->GetFunction(std::wstring(name, name + std::strlen(name)));
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<F*>(address);
    }
    // Clears the recorded call and sets the status that the recording functions return next. Call
    // it before each run whose call count or arguments are checked, since the recording lives in
    // the library and outlasts a node.
    static void Reset(TEST_STATUS status) { Get<void(TEST_STATUS)>("RecordingReset")(status); }
    static int Calls() { return Get<int()>("RecordingCalls")(); }
    // Fetches the arguments of the last recorded call one by one, as full 64-bit values. Since the
    // count comes from the library as well, comparing whole vectors checks number, order and value
    // at once, and an argument with stray upper bits differs.
    static std::vector<u64> Received() {
        std::vector<u64> args(Get<std::size_t()>("RecordingArgCount")());
        for (std::size_t i = 0; i < args.size(); ++i)
            args[i] = Get<u64(std::size_t)>("RecordingArg")(i);
        return args;
    }

    // Invokes the node in this process under its own name. Tests that need another module, another
    // name or a worker call Invoke themselves.
    static TEST_STATUS Run(CFunctionNodeInfo& node) {
        return node.Invoke(s_Library->GetModule(), node.GetAttribute(L"name"));
    }

    // Takes what is queued and leaves the queue empty. The entries are copied out before the table
    // goes back through DeleteDataTable, because the table belongs to the buffer's class and is
    // gone after that.
    static std::vector<COutputEntry> Take(COutputBuffer* buffer) {
        COutputDataTable* table = buffer->GetText();
        std::vector<COutputEntry> items(table->begin(), table->end());
        COutputBuffer::DeleteDataTable(table);
        return items;
    }
    // The pane's own queue. It receives the reports of functions that were not found and of
    // aborted steps, each text ending in "\r\n".
    static std::vector<COutputEntry> PaneItems() { return Take(CMainWinState::GetOutput().GetOutputBuffer()); }
    // The UI updater's queue. It receives the lines that describe a call, and the report of an
    // exception captured inside a call with parameters, without an added "\r\n".
    static std::vector<COutputEntry> VerboseItems() { return Take(CUIUpdate::GetBuffer()); }
    // Drops entries that carry a format and no text. A comparison of texts therefore says nothing
    // about formats; tests that care look at the entries themselves.
    static std::vector<std::wstring> Texts(const std::vector<COutputEntry>& items) {
        std::vector<std::wstring> texts;
        for (const auto& item : items)
            if (item.hasText)
                texts.push_back(item.text);
        return texts;
    }

    // Asks for the current log each time, because AddTestLog makes another one current. A test
    // that adds a log per case thus sees abort counts and messages of that case alone.
    CTestLog& TestLog() { return *m_SuiteLog->CurrentTestLog(); }

    static CDLLWrapper* s_Library;
    // Constructed with the fixture object, which googletest does anew for each test and before
    // SetUp, so it exists before SetUp changes anything.
    CProcessState m_State;
    std::unique_ptr<CTempFolder> m_Logs;
    // Declared after the folder, so that by the rules of destruction it would also go first if the
    // members were destroyed without TearDown.
    std::unique_ptr<CTestSuiteLog> m_SuiteLog;
};

CDLLWrapper* DispatcherTest::s_Library = nullptr;

// The recorder sees the whole 64-bit argument, so a sign extension would show: the LONG 0x80000000
// must arrive as 0x0000000080000000 and not as 0xFFFFFFFF80000000. The cases cover literals and
// variables, cutting to the type's width (BYTE 0x1FF gives 0xFF), BOOL reduced to 0 or 1, and type
// names that are matched by letter case.
TEST_F(DispatcherTest, ValuesArriveZeroExtendedToSixtyFourBits) {
    AddVariable(L"l", L"LONG", L"0x80000000");
    AddVariable(L"wide", L"LONG", L"0");
    // SetRawValue puts bits into the slot that a LONG does not own. Reading the variable as a LONG
    // must ignore them, so 0xFFFFFFFF00000001 arrives as 1.
    CVariableList::GetVariable(L"wide").SetRawValue(0xFFFFFFFF00000001ull); // bytes beyond a LONG
    AddVariable(L"s", L"SHORT", L"0");
    CVariableList::GetVariable(L"s").SetRawValue(0xFFFFFFFFFFFF8000ull);
    AddVariable(L"pv", L"PVOID", L"0");
    CVariableList::GetVariable(L"pv").SetRawValue(0x8000000000000001ull);
    struct Case {
        const wchar_t* type;
        const wchar_t* value;
        u64 arrives;
    } cases[] = {
        {L"LONG", L"0xFFFFFFFF", 0x00000000FFFFFFFFull},
        {L"LONG", L"l", 0x0000000080000000ull},
        {L"LONG", L"wide", 1},
        {L"SHORT", L"0x8000", 0x8000},
        {L"SHORT", L"s", 0x8000},
        {L"BYTE", L"0xFF", 0xFF},
        {L"BYTE", L"0x1FF", 0xFF},
        {L"BOOL", L"5", 1},
        {L"BOOL", L"false", 0},
        {L"PVOID", L"0xFFFFFFFF", 0x00000000FFFFFFFFull},
        {L"PVOID", L"pv", 0x8000000000000001ull},
        {L"LONGLONG", L"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFull},
        {L"LONGLONG", L"0x123456789", 0x123456789ull},
        // An unknown type passes 0 and does not read its value, which names no variable here.
        {L"DOUBLE", L"no_such_variable", 0},
        {L"long", L"7", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.type) + L" " + c.value);
        // An unusual status, so that the result compared below can be told from a value the
        // dispatcher produces itself.
        Reset(0x04000000);
        auto node = Function(L"Take1", {Param(c.type, L"byVal", c.value)});
        EXPECT_EQ(Run(*node), 0x04000000u);
        EXPECT_EQ(Received(), std::vector<u64>{c.arrives});
        EXPECT_EQ(node->GetResultStatus(), 0x04000000u);
        EXPECT_TRUE(node->CanDisplayResult());
    }
}

// Twenty is the largest count the dispatcher accepts. On x86-64 Linux six integer arguments travel
// in registers, so Take6 and Take7 lie on either side of the point where the stack comes into use
// there.
TEST_F(DispatcherTest, PassesExactlyOneArgumentPerParameterInOrder) {
    // Alternating LONGLONG (two slots) and LONG (one slot) parameters: the buffer is larger than the
    // argument list, and every argument still comes from its own parameter.
    struct Case {
        const char* function;
        std::size_t count;
    } cases[] = {{"Take0", 0}, {"Take1", 1}, {"Take6", 6}, {"Take7", 7}, {"Take20", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        std::vector<CNodeInfo> parameters;
        std::vector<u64> expected;
        for (std::size_t i = 0; i < c.count; ++i) {
            // Gives each position a value of its own that needs its type's width. Position 0 gets
            // 0x0100000000000000, position 1 gets 0x20001, position 2 gets 0x0300000000000002.
            // Swapped, doubled or shortened arguments therefore cannot compare equal by chance.
            const u64 value = i % 2 == 0 ? 0x0100000000000000ull * (i + 1) + i : 0x10000u * (i + 1) + i;
            // The type follows the same even and odd rule as the value above; a wide value under
            // LONG would be cut and no longer equal what is expected.
            parameters.push_back(Param(i % 2 == 0 ? L"LONGLONG" : L"LONG", L"byVal", Hex(value)));
            expected.push_back(value);
        }
        Reset(0x04000001);
        auto node = Function(std::wstring(c.function, c.function + std::strlen(c.function)), parameters);
        EXPECT_EQ(Run(*node), 0x04000001u);
        EXPECT_EQ(Calls(), 1);
        EXPECT_EQ(Received(), expected);
    }
}

// Two halves: first the library writes through six addresses and the store must show the values,
// then a recording function shows what those addresses were.
TEST_F(DispatcherTest, ByReferenceTheFunctionWritesTheVariables) {
    AddVariable(L"pv", L"PVOID", L"0");
    AddVariable(L"b", L"BOOL", L"0");
    AddVariable(L"by", L"BYTE", L"0");
    AddVariable(L"s", L"SHORT", L"0");
    AddVariable(L"l", L"LONG", L"0");
    AddVariable(L"ll", L"LONGLONG", L"0");
    auto node = Function(L"WriteAll", {Param(L"PVOID", L"byRef", L"pv"), Param(L"BOOL", L"byRef", L"b"),
                                       Param(L"BYTE", L"byRef", L"by"), Param(L"SHORT", L"byRef", L"s"),
                                       Param(L"LONG", L"byRef", L"l"), Param(L"LONGLONG", L"byRef", L"ll")});
    EXPECT_EQ(Run(*node), TS_PASSED);
    EXPECT_EQ(Calls(), 1);
    // Compared as raw 64-bit contents, so bytes written beyond the type's width or left over from
    // before would show as well, which a typed getter might hide.
    EXPECT_EQ(CVariableList::GetVariable(L"pv").GetRawValue(), 0x1122334455667788ull);
    EXPECT_EQ(CVariableList::GetVariable(L"b").GetRawValue(), 1u);
    EXPECT_EQ(CVariableList::GetVariable(L"by").GetRawValue(), 0xABu);
    EXPECT_EQ(CVariableList::GetVariable(L"s").GetRawValue(), 0xBEEFu);
    EXPECT_EQ(CVariableList::GetVariable(L"l").GetRawValue(), 0xCAFEF00Du);
    EXPECT_EQ(CVariableList::GetVariable(L"ll").GetRawValue(), 0x0123456789ABCDEFull);
    // A write through the address changes the value and leaves the type as it was.
    EXPECT_EQ(CVariableList::GetVariable(L"l").GetType(), eLong);

    // What arrives is the address of the variable's own value slot; an unknown type passes 0.
    auto one = Function(L"Take6", {Param(L"LONG", L"byRef", L"l"), Param(L"PVOID", L"other", L"pv"),
                                   Param(L"LONGLONG", L"byRef", L"ll"), Param(L"LONG", L"", L"l"),
                                   Param(L"DOUBLE", L"byRef", L"nothing"), Param(L"BYTE", L"byVal", L"by")});
    // No Reset is needed before this run: the recording holds the arguments of the latest call,
    // and the address comparison below does not depend on the call count.
    EXPECT_EQ(Run(*one), TS_PASSED);
    const auto slot = [](const wchar_t* name) {
        return reinterpret_cast<std::uintptr_t>(CVariableList::GetVariable(name).ValueSlot());
    };
    // A passing mode of "other" is handled like a reference, since slot(L"pv") arrives. The DOUBLE
    // parameter yields 0 without looking up its variable, which does not exist. The last value is
    // the 0xAB that WriteAll left in the BYTE variable.
    EXPECT_EQ(Received(), (std::vector<u64>{slot(L"l"), slot(L"pv"), slot(L"ll"), slot(L"l"), 0, 0xAB}));
}

// The written variable lies between two others, so that damage to a neighbour could be seen. The
// third case has no parameter: the function gets the address by fetching the variable itself, and
// such an address is watched too.
TEST_F(DispatcherTest, AWriteOutsideAHandedValueAbortsTheStepAndIsUndone) {
    struct {
        const wchar_t* function;
        const wchar_t* variable;
        bool parameter; // handed as a by-reference parameter, else fetched by the function
    } cases[] = {{L"OverrunAfter", L"v", true}, {L"OverrunBefore", L"v", true}, {L"OverrunFetched", L"fetched", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.function));
        // Each case spoils memory around a value, so the store is built anew and no case depends
        // on how the one before it ended.
        CVariableList::Clear();
        AddVariable(L"before", L"LONGLONG", L"1");
        AddVariable(L"v", L"LONG", L"5");
        AddVariable(L"fetched", L"LONG", L"6");
        AddVariable(L"after", L"LONGLONG", L"2");
        m_SuiteLog->AddTestLog("overrun");
        std::vector<CNodeInfo> parameters;
        if (c.parameter)
            parameters.push_back(Param(L"LONG", L"byRef", L"v"));
        auto node = Function(c.function, parameters);
        EXPECT_EQ(Run(*node), TS_ABORTED);
        // The message speaks of 8 bytes although the variable is a LONG: the check covers the
        // whole value slot, not the width of the type. A write of 8 bytes to a LONG's address
        // would therefore stay within what was handed out.
        const std::string message = "Test function '" + Narrow(c.function) + "' wrote outside the 8 bytes of variable '" +
                                    Narrow(c.variable) + "' that it was handed by address";
        EXPECT_NE(TestLog().Messages().find(message), std::string::npos) << TestLog().Messages();
        EXPECT_EQ(TestLog().AbortCount(), 1u);
        // Nothing of the write is left for a later step: the neighbours read as before, and a call
        // that behaves passes.
        EXPECT_EQ(CVariableList::GetVariable(L"before").GetRawValue(), 1u);
        EXPECT_EQ(CVariableList::GetVariable(L"after").GetRawValue(), 2u);
        // The guard bytes around the slot must be whole again after the abort. If they stayed
        // damaged, the next call handed this variable would be blamed for a write it did not make.
        EXPECT_TRUE(CValueSlots::GuardsIntact(static_cast<unsigned char*>(CVariableList::GetVariable(c.variable).ValueSlot())));
    }
}

// A parameter keeps what its text found from one call to the next: each call must still read what the
// store holds now, and fail as the getter fails, through every change a run or a library makes.
TEST_F(DispatcherTest, AParameterReadsTheStoreAsItIsNowOnEveryCall) {
    // Makes the store fail by the same read and returns its message, so the expected text follows
    // the store's wording. It returns an empty text when nothing was thrown, which `aborts` below
    // refuses, so a read that unexpectedly succeeds cannot pass for a match.
    const auto storeMessage = [](void (*read)()) {
        try {
            read();
        } catch (const CTestSuiteException& e) {
            return Utf8ToUtf16(e.what());
        }
        return std::wstring();
    };
    // Looks the address up at the moment of the comparison. Clear and a new AddVariable give a
    // variable of the same name a new slot, so an address kept from earlier would be the wrong
    // thing to compare with.
    const auto slot = [](const wchar_t* name) {
        return static_cast<u64>(reinterpret_cast<std::uintptr_t>(CVariableList::GetVariable(name).ValueSlot()));
    };
    AddVariable(L"v", L"LONG", L"5");
    AddVariable(L"r", L"LONG", L"0");
    // A variable whose name begins with digits. The text "12abc" reads as the number 12, so its
    // value 99 must not arrive.
    AddVariable(L"12abc", L"LONG", L"99");
    // The four nodes are made once and used through all the changes below. Making them anew would
    // hide the very thing under test, a lookup kept from an earlier call.
    auto byValue = Function(L"Take1", {Param(L"LONG", L"byVal", L"v")});
    auto byReference = Function(L"Take1", {Param(L"LONG", L"byRef", L"r")});
    auto literal = Function(L"Take1", {Param(L"LONG", L"byVal", L"12abc")});
    // Made while no variable "added" exists; the library adds one later in the test.
    auto added = Function(L"Take1", {Param(L"SHORT", L"byVal", L"added")});
    const auto reads = [&](CFunctionNodeInfo& node, u64 expected) {
        Reset(TS_PASSED);
        EXPECT_EQ(Run(node), TS_PASSED);
        EXPECT_EQ(Received(), std::vector<u64>{expected});
    };
    // Expects a step that ends before the function is reached: status 0x60000000, no recorded
    // call, and the store's own message as the first pane line. The ASSERT leaves this lambda
    // alone, not the whole test.
    const auto aborts = [&](CFunctionNodeInfo& node, const std::wstring& message) {
        ASSERT_FALSE(message.empty());
        Reset(TS_PASSED);
        EXPECT_EQ(Run(node), 0x60000000u);
        EXPECT_EQ(Calls(), 0);
        EXPECT_EQ(Texts(PaneItems()).front(), L"ZT Test Suite Exception caught: " + message + L".\r\n");
    };

    reads(*byValue, 5);
    reads(*byReference, slot(L"r"));
    // The variable and its slot stay the same and the value changes, so a parameter that had kept
    // the value instead of the place would still give 5.
    CVariableList::GetVariable(L"v").StoreValue(6);
    reads(*byValue, 6);
    // A text that reads as a number is that number, whatever variable has that name.
    reads(*literal, 12);
    reads(*literal, 12);

    // Retyped where it lives, as a library may retype what it was handed.
    CVariableList::GetVariable(L"v").SetType(eLonglong);
    aborts(*byValue, storeMessage([] { CVariableList::GetLong(L"v"); }));
    // With the type put back the same node reads 6 again: a failed call must not be remembered as
    // a lasting failure.
    CVariableList::GetVariable(L"v").SetType(eLong);
    reads(*byValue, 6);

    // A second run: the store emptied and filled again, its variables and slots new.
    CVariableList::Clear();
    // Now a define, so the parameter that took a reference to `r` before must be refused one.
    AddVariable(L"r", L"LONG", L"0", true);
    // Read through a LONG parameter although it is a SHORT: a narrower variable is accepted and
    // gives 7. The other direction, a wider variable for a narrower parameter, is refused.
    AddVariable(L"v", L"SHORT", L"7");
    reads(*byValue, 7);
    aborts(*byReference, storeMessage([] { CVariableList::GetLongRef(L"r"); }));
    CVariableList::Clear();
    AddVariable(L"r", L"LONG", L"0");
    AddVariable(L"v", L"SHORT", L"8");
    // The refusal just seen must not stick either: `r` is an ordinary variable again, and the
    // address that arrives is that of its new slot.
    reads(*byReference, slot(L"r"));
    reads(*literal, 12);

    // A library adds a variable while the run goes on: a parameter that found none reads it from then on;
    // one that clears the store leaves nothing for the next call to find.
    aborts(*added, storeMessage([] { CVariableList::GetShort(L"added"); }));
    auto adding = Function(L"AddVariables", {});
    EXPECT_EQ(Run(*adding), TS_PASSED);
    reads(*added, 9);
    // The added variable must not disturb a parameter that already knows its own: `v` still reads
    // 8.
    reads(*byValue, 8);
    auto clearing = Function(L"ClearStore", {});
    EXPECT_EQ(Run(*clearing), TS_PASSED);
    aborts(*added, storeMessage([] { CVariableList::GetShort(L"added"); }));
    aborts(*byReference, storeMessage([] { CVariableList::GetLongRef(L"r"); }));
}

// A validation run reports a variable that does not match as a pane line instead of stopping: on every
// call, also after the same parameter has read the variable without one.
TEST_F(DispatcherTest, AValidationRunNamesAMismatchOnEveryCall) {
    // With validation on, a mismatch becomes a pane line and the step goes on. The first part
    // repeats a mismatch and a match on the same nodes, the second turns the matching variable
    // into a mismatch after it has been read.
    CAppState::m_sTheApp->m_Validation = 1;
    AddVariable(L"sh", L"SHORT", L"1");
    AddVariable(L"l", L"LONG", L"1");
    auto narrow = Function(L"Take1", {Param(L"BYTE", L"byVal", L"sh")});
    auto matching = Function(L"Take1", {Param(L"LONG", L"byVal", L"l")});
    // Runs the node and joins the pane lines that this run produced. Since reading empties the
    // queue, each result belongs to one call. The status is left aside, as the report is what
    // counts here.
    const auto paneOf = [&](CFunctionNodeInfo& node) {
        Run(node);
        std::wstring pane;
        for (const std::wstring& text : Texts(PaneItems()))
            pane += text;
        return pane;
    };
    // The first pass has to find the variable, the second may use what the node kept; both must
    // report alike.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        EXPECT_NE(paneOf(*narrow).find(L"Variable 'sh' not of type 'BYTE'."), std::wstring::npos);
        EXPECT_EQ(paneOf(*matching), L"");
    }
    CVariableList::GetVariable(L"l").SetType(eLonglong);
    EXPECT_NE(paneOf(*matching).find(L"Variable 'l' not of type 'LONG'."), std::wstring::npos);
    // The same check again on purpose: the first call after the change notices the new type, and
    // the next one must still report it.
    EXPECT_NE(paneOf(*matching).find(L"Variable 'l' not of type 'LONG'."), std::wstring::npos);
}

// Twenty parameters are accepted, so 21 is the first count to be refused. The refusal is reported
// in three places: as one abort in the test log, as the node's result and as one message box.
TEST_F(DispatcherTest, MoreThanTwentyParametersAreRefusedWithoutACallAsAnAbort) {
    for (std::size_t count = 21; count <= 25; ++count) {
        SCOPED_TRACE(count);
        // Lives for one pass of the loop, so the request count below is that of a single run. Its
        // destructor takes the handler out again before the next recorder installs its own.
        DialogRecorder dialogs;
        // A log of its own for each count, so that AbortCount is 1 for each of them and does not
        // add up.
        m_SuiteLog->AddTestLog("many");
        auto node = Function(L"TakeMany", std::vector<CNodeInfo>(count, Param(L"LONG", L"byVal", L"1")));
        EXPECT_EQ(Run(*node), TS_ABORTED);
        EXPECT_EQ(Calls(), 0);
        EXPECT_EQ(node->GetResultStatus(), TS_ABORTED);
        EXPECT_EQ(TestLog().AbortCount(), 1u);
        EXPECT_EQ(TestLog().FirstError(), "DoCall - program needs to be able to handle more parameters!");
        EXPECT_TRUE(node->CanDisplayResult());
        ASSERT_EQ(dialogs.Requests().size(), 1u);
        EXPECT_EQ(dialogs.Requests()[0].kind, EDialogKind::MessageBox);
        EXPECT_EQ(dialogs.Requests()[0].title, L"Error");
        EXPECT_EQ(dialogs.Requests()[0].text, L"DoCall - program needs to be able to handle more parameters!");
        EXPECT_FALSE(dialogs.Requests()[0].yesNo);
    }
}

// In a normal validation run a function is called when it has no parameters or when one is not
// passed by value, even if that parameter's type is unknown. In a debug run a function with
// parameters is not called at all, while one without parameters still is.
TEST_F(DispatcherTest, ValidationRunCallsOnlyWhatCanWriteBack) {
    AddVariable(L"l", L"LONG", L"5");
    struct Case {
        const char* what;
        const wchar_t* function;
        std::vector<CNodeInfo> parameters;
        ERunType runType;
        bool called;
    } cases[] = {
        {"no parameters", L"Take0", {}, eNormalRun, true},
        {"no parameters, debug run", L"Take0", {}, eDebugRun, true},
        {"all by value", L"Take1", {Param(L"LONG", L"byVal", L"l")}, eNormalRun, false},
        {"by reference", L"Take1", {Param(L"LONG", L"byRef", L"l")}, eNormalRun, true},
        {"by reference, debug run", L"Take1", {Param(L"LONG", L"byRef", L"l")}, eDebugRun, false},
        {"by reference of unknown type", L"Take1", {Param(L"WORD", L"byRef", L"l")}, eNormalRun, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CAppState::m_sTheApp->m_Validation = 1;
        CAppState::m_sTheApp->m_RunType = c.runType;
        // Lets the status tell the two outcomes apart: 0x04000000 can come from the function
        // alone, while a step that was not called gives 1.
        Reset(0x04000000);
        auto node = Function(c.function, c.parameters);
        EXPECT_EQ(Run(*node), c.called ? 0x04000000u : 1u);
        EXPECT_EQ(Calls(), c.called ? 1 : 0);
    }
}

// Outside a validation run, a function that is not found leaves the node as if it had not been
// invoked: its result is unchanged and not to be displayed, and no executing flag stays set. The
// abort is seen in the returned status and the reports.
TEST_F(DispatcherTest, MissingFunctionAbortsAndLeavesTheNodesResult) {
    auto node = Function(L"NotThere", {Param(L"LONG", L"byVal", L"1")});
    // A value that Invoke would not produce here, so that finding it afterwards shows the result
    // was left alone.
    node->SetResultStatus(0x1234);
    struct Case {
        const char* what;
        HMODULE module;
        std::wstring name;
    } cases[] = {
        {"not exported", s_Library->GetModule(), L"NotThere"},
        // The lookup is made once, the messages on every call.
        {"not exported, called again", s_Library->GetModule(), L"NotThere"},
        {"other letter case", s_Library->GetModule(), L"take1"},
        {"no library", nullptr, L"Take1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same node serves all four cases, with the module and name handed in per call. That
        // makes the second case a repeated lookup, and the name is matched with its letter case.
        EXPECT_EQ(node->Invoke(c.module, c.name), TS_ABORTED);
        EXPECT_EQ(node->GetResultStatus(), 0x1234u);
        EXPECT_FALSE(node->CanDisplayResult());
        EXPECT_FALSE(node->IsExecuting());
        EXPECT_EQ(CAppState::m_sTheApp->m_FunctionExecuting, 0);
        const std::wstring text = L"Cannot find function:  " + c.name + L"\n";
        const auto pane = PaneItems();
        // The message ends in "\n" and the pane adds its own "\r\n". The ASSERT also makes sure
        // that there is an entry for the back() that follows.
        ASSERT_EQ(Texts(pane), std::vector<std::wstring>{text + L"\r\n"});
        const CHARFORMAT2A& format = pane.back().format.m_Format;
        // Windows colours are stored as 0x00BBGGRR, so this is red text on a cyan background. The
        // report of a captured exception uses 0x00FFFF instead, which is yellow.
        EXPECT_EQ(format.crTextColor, 0x0000FFu);
        EXPECT_EQ(format.crBackColor, 0xFFFF00u);
        EXPECT_EQ(format.wWeight, 700);
        EXPECT_NE(format.dwEffects & CFE_BOLD, 0u);
        EXPECT_NE(TestLog().Messages().find(Narrow(text)), std::string::npos);
        EXPECT_TRUE(Texts(VerboseItems()).empty());
    }
    // One abort for each of the four cases, as this test keeps to the log that SetUp added.
    EXPECT_EQ(TestLog().AbortCount(), 4u);
    EXPECT_EQ(Calls(), 0);
}

// A node keeps the address it found, but only for the library instance it found it in: every run loads
// the library anew, and the loader may give a new library the handle of a freed one.
TEST_F(DispatcherTest, NodeCallsTheFunctionOfTheLibraryLoadedNow) {
    // One node for three loads. It must give 1, 2 and 1 again, so an address kept from an earlier
    // load would show in the result or lead into a library that is gone.
    auto node = Function(L"Which", {});
    struct {
        const char* library;
        TEST_STATUS which;
    } loads[] = {{"zt_calls_which_a", 1}, {"zt_calls_which_b", 2}, {"zt_calls_which_a", 1}};
    // One file name for all of them, so that the loader is likely to hand out the same handle again.
    CTempFolder folder;
    const std::filesystem::path file = folder.Path() / "libwhich.so";
    for (const auto& load : loads) {
        SCOPED_TRACE(load.library);
        // copy_file refuses to replace an existing file, so the old one has to go first. On the
        // first pass there is nothing to remove, which remove() reports by its result and not by
        // an exception.
        std::filesystem::remove(file);
        std::filesystem::copy_file(calls_test::LibraryPath(load.library), file);
        // Unloads at the end of each pass, before the file is replaced and loaded again; only then
        // can the loader give the same handle to the next library.
        CDLLWrapper loader(file.wstring().c_str(), false);
        ASSERT_TRUE(loader.IsValid());
        EXPECT_EQ(node->Invoke(loader.GetModule(), L"Which"), load.which);
        // The second call may use the address kept from the first and must reach the same
        // function.
        EXPECT_EQ(node->Invoke(loader.GetModule(), L"Which"), load.which);
    }
    CDLLWrapper loader(file.wstring().c_str(), false);
    EXPECT_EQ(node->Invoke(loader.GetModule(), L"NotThere"), TS_ABORTED) << "the name is part of the key";
}

// Differs from a normal run in two ways: the parameters are looked at although there is nothing to
// call, and the abort becomes the node's result, which may then be displayed.
TEST_F(DispatcherTest, MissingFunctionInAValidationRunStillChecksItsParameters) {
    CAppState::m_sTheApp->m_Validation = 1;
    AddVariable(L"d", L"LONG", L"1", true);
    auto node = Function(L"NotThere", {Param(L"LONG", L"byRef", L"d")});
    EXPECT_EQ(Run(*node), TS_ABORTED);
    EXPECT_EQ(node->GetResultStatus(), TS_ABORTED);
    EXPECT_TRUE(node->CanDisplayResult());
    const auto pane = Texts(PaneItems());
    ASSERT_EQ(pane.size(), 2u);
    EXPECT_EQ(pane[0], L"Cannot find function:  NotThere\n\r\n");
    // The reference check reports instead of raising in a validation run.
    EXPECT_NE(pane[1].find(L"Can't take a reference to a DEFINE variable: d"), std::wstring::npos);
    // The refused reference is a line in the pane and does not count as an abort; the one abort is
    // that of the function not found.
    EXPECT_EQ(TestLog().AbortCount(), 1u);
}

// Each case names a parameter that cannot be prepared and the direct store access that fails in
// the same way. The step must end with the store's message and without a call.
TEST_F(DispatcherTest, BadParametersAbortBeforeTheCall) {
    AddVariable(L"d", L"LONG", L"1", true);
    AddVariable(L"ll", L"LONGLONG", L"1");
    AddVariable(L"sh", L"SHORT", L"1");
    struct Case {
        const char* what;
        CNodeInfo parameter;
        void (*store)(); // the same read through the store, for its message
    } cases[] = {
        {"reference to no variable", Param(L"LONG", L"byRef", L"missing"),
         [] { CVariableList::GetLongRef(L"missing"); }},
        {"reference to a define", Param(L"LONG", L"byRef", L"d"), [] { CVariableList::GetLongRef(L"d"); }},
        {"reference of another type", Param(L"LONG", L"byRef", L"ll"), [] { CVariableList::GetLongRef(L"ll"); }},
        {"value of a type too wide", Param(L"BYTE", L"byVal", L"sh"), [] { CVariableList::GetByte(L"sh"); }},
        {"value of no variable", Param(L"PVOID", L"byVal", L"missing"), [] { CVariableList::GetPVoid(L"missing"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string storeMessage;
        try {
            c.store();
        } catch (const CTestSuiteException& e) {
            storeMessage = e.what();
        }
        // Makes sure that the direct access did throw. Otherwise the expected line would be built
        // around an empty message.
        ASSERT_FALSE(storeMessage.empty());
        auto node = Function(L"Take1", {c.parameter});
        EXPECT_EQ(Run(*node), 0x60000000u);
        EXPECT_EQ(node->GetResultStatus(), 0x60000000u);
        // Aborted, so drawn with its result: never as a step that has not run.
        EXPECT_TRUE(node->CanDisplayResult());
        EXPECT_EQ(Calls(), 0);
        // The cause comes first and the line naming the function second. Both are written as
        // aborts, which the count at the end relies on.
        const std::vector<std::wstring> expected = {
            L"ZT Test Suite Exception caught: " + std::wstring(storeMessage.begin(), storeMessage.end()) + L".\r\n",
            L"Test suite function 'Take1' has aborted unexpectedly.\r\n"};
        EXPECT_EQ(Texts(PaneItems()), expected);
    }
    // Five cases with two reports each, gathered in one log because no case adds its own.
    EXPECT_EQ(TestLog().AbortCount(), 10u);
}

// Two layers catch exceptions. With parameters, those of the suite's own kinds are caught in the
// call: status 0x40000000 and one report in the updater's queue. Other kinds, and whatever a
// function without parameters throws, reach the outer layer: status 0x60000000 and two reports in
// the pane.
TEST_F(DispatcherTest, ExceptionsFromTheTestFunction) {
    std::string missingVariable;
    // Takes the store's real message for a variable that does not exist, so the table below does
    // not repeat its wording.
    try {
        CVariableList::GetLong(L"NoSuchVariable");
    } catch (const CZTException& e) {
        missingVariable = e.what();
    }
    // The standard leaves open what a library adds to the text of an ios_base::failure, so the
    // expected text is taken from an exception made the same way.
    const std::string iosText = std::ios_base::failure("the stream broke").what();
    struct Case {
        const wchar_t* function;
        bool withParameter; // a call with parameters goes through the call's own capture
        TEST_STATUS status;
        std::vector<std::string> messages;
        bool inPane; // else in the UI updater's queue
    } cases[] = {
        {L"ThrowZT", true, 0x40000000, {"Function exited unexpectedly:  the library gave up\n"}, false},
        {L"ThrowRunTime", true, 0x40000000, {"Function exited unexpectedly:  a run-time fault\n"}, false},
        {L"ReadMissing", true, 0x40000000, {"Function exited unexpectedly:  " + missingVariable + "\n"}, false},
        {L"ThrowZT", false, 0x60000000,
         {"ZT Test Suite Exception caught: the library gave up.", "Test suite function 'ThrowZT' has aborted unexpectedly."},
         true},
        {L"ThrowRunTime", false, 0x60000000,
         {"ZT Run-Time Exception caught: a run-time fault.", "Test suite function 'ThrowRunTime' has aborted unexpectedly."},
         true},
        {L"ThrowStd", true, 0x60000000,
         {"std::exception caught: a plain failure.", "Test suite function 'ThrowStd' has aborted unexpectedly."},
         true},
        {L"ThrowIos", false, 0x60000000,
         {"iostream exception caught: " + iosText + ".", "Test suite function 'ThrowIos' has aborted unexpectedly."},
         true},
        {L"ThrowInt", true, 0x60000000,
         {"FUNCTION 'ThrowInt' ENCOUNTERED AN UNEXPECTED ERROR.  ABORTING.\n",
          "Test suite function 'ThrowInt' has aborted unexpectedly."},
         true},
    };
    // The same in this process and in a worker, where the exception is thrown in another process and
    // must arrive here as the same type with the same message.
    CInProcessCallSite inProcess(s_Library->GetModule());
    // Started with the same library file as the in-process site, so both run the same functions
    // and share one table of expectations.
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    // A pointer to the common base lets one loop body serve both sites; the comparison with
    // &worker is there to label a failure.
    for (CCallSite* site : {static_cast<CCallSite*>(&inProcess), static_cast<CCallSite*>(&worker)})
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.function) + (c.withParameter ? " with a parameter" : "") +
                     (site == &worker ? " in a worker" : " in process"));
        m_SuiteLog->AddTestLog("one case");
        std::vector<CNodeInfo> parameters;
        if (c.withParameter)
            parameters.push_back(Param(L"LONG", L"byVal", L"1"));
        auto node = Function(c.function, parameters);
        EXPECT_EQ(node->Invoke(*site, node->GetAttribute(L"name")), c.status);
        EXPECT_EQ(node->GetResultStatus(), c.status);
        // A call that returned (even by a captured exception) shows its result, and so does one whose
        // exception aborted it: an aborted step must not look as if it had not run.
        EXPECT_TRUE(node->CanDisplayResult());
        EXPECT_FALSE(node->IsExecuting());
        // Each report counts as one abort, so a captured exception counts 1 and an uncaught one 2.
        // The log added for this case keeps the counts apart.
        EXPECT_EQ(TestLog().AbortCount(), c.messages.size());
        std::vector<std::wstring> shown;
        for (const auto& message : c.messages) {
            EXPECT_NE(TestLog().Messages().find(message), std::string::npos) << message;
            shown.push_back(std::wstring(message.begin(), message.end()) + (c.inPane ? L"\r\n" : L""));
        }
        // Both queues are read for each case, whichever is expected to hold the report. That
        // checks that the pane stays empty when it should, and leaves nothing for the next case.
        const auto pane = PaneItems();
        const auto queued = VerboseItems();
        if (c.inPane) {
            EXPECT_EQ(Texts(pane), shown);
        } else {
            EXPECT_TRUE(Texts(pane).empty());
            ASSERT_FALSE(queued.empty());
            // The lines that describe the call are queued before it, so the report is the last
            // entry and not the only one.
            EXPECT_EQ(queued.back().text, shown.front());
            EXPECT_EQ(queued.back().format.m_Format.crTextColor, 0x0000FFu);
            EXPECT_EQ(queued.back().format.m_Format.crBackColor, 0x00FFFFu);
            EXPECT_EQ(queued.back().format.m_Format.wWeight, 700);
        }
    }
}

// A C function cannot throw: its failed variable access marks the call, which then ends as a C++
// getter's exception ends it, whatever the function returned.
TEST_F(DispatcherTest, AFailedAccessFromCEndsTheCallAsTheCppExceptionWould) {
    CDLLWrapper library(WideLibraryPath("zt_calls_c").c_str(), false);
    ASSERT_TRUE(library.IsValid()) << Narrow(library.GetDiagnostic());
    // The mark is made in the process the function runs in: a worker passes it on as the exception.
    CInProcessCallSite inProcess(library.GetModule());
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_c"), failure)) << failure.text;
    for (CCallSite* site : {static_cast<CCallSite*>(&inProcess), static_cast<CCallSite*>(&worker)}) {
        SCOPED_TRACE(site == &worker ? "in a worker" : "in process");
        // Needed for the second pass: `counter` was added in the first, and the store refuses a
        // name that it already holds.
        CVariableList::Clear();
        m_SuiteLog->AddTestLog("with a parameter");
        auto run = [&](CFunctionNodeInfo& node) { return node.Invoke(*site, node.GetAttribute(L"name")); };

        auto withParameter = Function(L"CReadMissing", {Param(L"LONG", L"byVal", L"1")});
        // As with C++ exceptions, a call with a parameter ends in 0x40000000 and one without in
        // 0x60000000, with the matching wording. The access that failed has to be reported by
        // either path.
        EXPECT_EQ(run(*withParameter), 0x40000000u);
        EXPECT_NE(TestLog().Messages().find("Function exited unexpectedly:  No such variable: NoSuchVariable\n"),
                  std::string::npos) << TestLog().Messages();

        m_SuiteLog->AddTestLog("without parameters");
        auto withoutParameters = Function(L"CReadMissingNoArguments", {});
        EXPECT_EQ(run(*withoutParameters), 0x60000000u);
        EXPECT_NE(TestLog().Messages().find("ZT Test Suite Exception caught: No such variable: NoSuchVariable."),
                  std::string::npos) << TestLog().Messages();

        // The mark belongs to the call that made it: the next call starts clean.
        m_SuiteLog->AddTestLog("clean");
        CVariableList::AddVariable(L"counter", CVariable(L"LONG", L"41", false));
        auto bump = Function(L"CBumpCounter", {Param(L"LONG", L"byVal", L"1")});
        EXPECT_EQ(run(*bump), TS_PASSED);
        // 41 raised by 1 shows that the function ran and reached the store. A mark left over from
        // the two failed calls would have turned this run into an abort.
        EXPECT_EQ(CVariableList::GetLong(L"counter"), 42u);
        EXPECT_EQ(TestLog().AbortCount(), 0u);
    }
}

// A worker is another process, so an address in the engine's store means nothing there by itself.
// The test covers both ways to a variable, by a getter inside the function and by a by-reference
// argument, and checks the results in the engine's store.
TEST_F(DispatcherTest, AWorkerReachesTheVariablesByArgumentAndByName) {
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    AddVariable(L"target", L"LONG", L"1");
    AddVariable(L"wide", L"LONGLONG", L"0");
    AddVariable(L"source", L"LONGLONG", L"0x100000000");
    AddVariable(L"sum", L"LONG", L"5");

    auto byName = Function(L"WriteByName", {});
    EXPECT_EQ(byName->Invoke(worker, L"WriteByName"), TS_PASSED);
    EXPECT_EQ(CVariableList::GetLong(L"target"), 0x1234u) << "written through a reference getter's address";
    // The value of `source` plus 1. It needs more than 32 bits, so a transfer cut to the size of a
    // LONG would leave 1.
    EXPECT_EQ(CVariableList::GetLonglong(L"wide"), 0x100000001u);

    auto byArgument = Function(L"AddToArgument", {Param(L"LONG", L"byRef", L"sum")});
    EXPECT_EQ(byArgument->Invoke(worker, L"AddToArgument"), TS_PASSED);
    // The old value has to travel to the worker and the new one back: 5 + 0x1234 is 0x1239. If the
    // worker had started from 0, the sum would be 0x1234.
    EXPECT_EQ(CVariableList::GetLong(L"sum"), 5u + 0x1234u);
    EXPECT_EQ(worker.Losses(), 0u);
}

// GetVariable, GetConfig, AddVariable, AddLocal, AddDefine and Clear called by the library: a worker
// has no store of its own, so each must reach the engine's and answer as it does in process.
TEST_F(DispatcherTest, TheStoresOtherOperationsAnswerInAWorkerAsInProcess) {
    CDLLWrapper cLibrary(WideLibraryPath("zt_calls_c").c_str(), false);
    ASSERT_TRUE(cLibrary.IsValid()) << Narrow(cLibrary.GetDiagnostic());
    CInProcessCallSite inProcess(s_Library->GetModule());
    CInProcessCallSite cInProcess(cLibrary.GetModule());
    CCallWorker worker({});
    // A worker is started with one library, so the C++ and the C functions need a worker each.
    // Both have to work on the one store of the engine.
    CCallWorker cWorker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    ASSERT_TRUE(cWorker.Start(calls_test::LibraryPath("zt_calls_c"), failure)) << failure.text;
    // Pairs the two libraries' sites for one place of execution, so that the steps below read the
    // same for both.
    struct Site {
        const char* where;
        CCallSite* cpp;
        CCallSite* c;
    } sites[] = {{"in process", &inProcess, &cInProcess}, {"in a worker", &worker, &cWorker}};
    for (const Site& site : sites) {
        SCOPED_TRACE(site.where);
        // Both passes must start from the same store; what the first pass added or retyped would
        // change the answers of the second.
        CVariableList::Clear();
        AddVariable(L"probe", L"LONG", L"41");
        CVariableList::GetVariable(L"probe").SetConfigName(L"PROBE_CONFIG");
        AddVariable(L"aDefine", L"LONG", L"5", true);
        AddVariable(L"seen", L"LONGLONG", L"0");
        AddVariable(L"wide", L"LONGLONG", L"0");
        AddVariable(L"code", L"LONG", L"0");
        // Runs a function without parameters under a log of its own, so that a message found
        // afterwards comes from this call. Without parameters, a store failure ends it with
        // 0x60000000.
        const auto run = [&](CCallSite& callSite, const wchar_t* name) {
            m_SuiteLog->AddTestLog(Narrow(name).c_str());
            auto node = Function(name, {});
            return node->Invoke(callSite, name);
        };

        EXPECT_EQ(run(*site.cpp, L"MirrorVariable"), TS_PASSED);
        EXPECT_EQ(CVariableList::GetLong(L"probe"), 42u) << "written through the handed-out variable";
        // The function packs what it saw into one number: the type in the low bits and the single
        // bits 9 to 12 above it. All four must be set, which adds 0x1E00 to eLong.
        EXPECT_EQ(CVariableList::GetLonglong(L"seen"), eLong | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12);

        EXPECT_EQ(run(*site.cpp, L"AddVariables"), TS_PASSED);
        // A reference into the store, used for the next few checks. It must not be used after
        // ClearStore has run further down.
        const CVariable& added = CVariableList::GetVariable(L"added");
        EXPECT_EQ(added.GetType(), eShort);
        EXPECT_EQ(added.GetRawValue(), 9u);
        EXPECT_EQ(added.GetConfigName(), L"ADDED_CONFIG");
        EXPECT_FALSE(added.IsDefine());
        EXPECT_EQ(CVariableList::GetVariable(L"local").GetType(), eByte);
        EXPECT_EQ(CVariableList::GetByte(L"local"), 3u);
        EXPECT_TRUE(CVariableList::GetVariable(L"defined").IsDefine());
        EXPECT_EQ(CVariableList::GetLong(L"defined"), 4u);

        // The store's refusals end the call as any getter's exception does, with the store's message.
        EXPECT_EQ(run(*site.cpp, L"AddTaken"), 0x60000000u);
        EXPECT_NE(TestLog().Messages().find("ZT Test Suite Exception caught: Variable already exists:  probe."),
                  std::string::npos) << TestLog().Messages();
        EXPECT_EQ(run(*site.cpp, L"GetMissing"), 0x60000000u);
        EXPECT_NE(TestLog().Messages().find("ZT Test Suite Exception caught: Variable does not exist:  NoSuchVariable."),
                  std::string::npos) << TestLog().Messages();

        // A C library's failure codes follow from what the store holds.
        EXPECT_EQ(run(*site.c, L"CWriteDefine"), 0x60000000u);
        // Two failure codes share one LONG, the first in the low bits and the second shifted up by
        // 8; the shift binds more tightly than the |.
        EXPECT_EQ(CVariableList::GetLong(L"code"), static_cast<std::uint32_t>(ZT_E_DEFINE | ZT_E_TYPE << 8));

        // What the library changes in a variable it was handed is the store's, within the call and after.
        AddVariable(L"narrow", L"LONGLONG", L"6");
        EXPECT_EQ(run(*site.cpp, L"RetypeVariable"), TS_PASSED);
        EXPECT_EQ(CVariableList::GetVariable(L"narrow").GetType(), eLong);
        EXPECT_EQ(CVariableList::GetVariable(L"narrow").GetConfigName(), L"RENAMED");
        // ... and what the engine changes between calls is what the library finds in what it kept.
        CVariableList::GetVariable(L"narrow").SetType(eBool);
        // The function returns the type it finds as its status. It relies on the variable kept
        // during RetypeVariable, so this call has to come after that one and before the store is
        // cleared.
        EXPECT_EQ(run(*site.cpp, L"KeptType"), static_cast<TEST_STATUS>(eBool));

        // Comes last in the pass, because it removes the variables that the earlier steps use.
        EXPECT_EQ(run(*site.cpp, L"ClearStore"), TS_PASSED);
        EXPECT_FALSE(CVariableList::VariableExists(L"probe"));
        EXPECT_FALSE(CVariableList::VariableExists(L"added"));
    }
    EXPECT_EQ(worker.Losses(), 0u);
    EXPECT_EQ(cWorker.Losses(), 0u);
}

// The run sets its verbosity and run type after the worker has loaded the library, and may change them
// between calls: a call carries them whenever they changed, so that a library reading the application
// state finds what it finds in process, on the first call and on the next ones.
TEST_F(DispatcherTest, TheApplicationStateALibraryReadsIsTheEnginesInAWorker) {
    CInProcessCallSite inProcess(s_Library->GetModule());
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    CAppState& app = *CAppState::m_sTheApp;
    // The settings for each round. The first two rounds are equal, so the second is a call with
    // nothing changed since the last; the later rounds change values between calls.
    const struct {
        ERunType runType;
        std::uint8_t verbosity;
        std::uint8_t waitSelector;
        std::uint8_t prompt;
    } states[] = {{eDebugRun, 3, 2, 1}, {eDebugRun, 3, 2, 1}, {eNormalRun, 5, 0, 0}, {eDebugRun, 1, 2, 0}};
    for (const auto& state : states) {
        app.m_RunType = state.runType;
        app.m_LogVerbosity = state.verbosity;
        app.m_WaitSelector = state.waitSelector;
        app.m_PromptForParams = state.prompt;
        // The layout in which the library returns what it read. For the first state this is the
        // run type with 0x121030: verbosity 3 gives 0x30, bit 12 is set in all rounds, wait
        // selector 2 gives 0x20000 and prompt 1 gives 0x100000.
        const TEST_STATUS expected = static_cast<TEST_STATUS>(state.runType) | state.verbosity << 4 | 1u << 12 |
                                     state.waitSelector << 16 | state.prompt << 20;
        // Both sites run under the same settings, so a difference between them is due to the
        // worker and not to the state.
        for (CCallSite* site : {static_cast<CCallSite*>(&inProcess), static_cast<CCallSite*>(&worker)}) {
            SCOPED_TRACE(std::string(site == &worker ? "in a worker" : "in process") + ", verbosity " +
                         std::to_string(state.verbosity));
            auto node = Function(L"ReadAppState", {});
            EXPECT_EQ(node->Invoke(*site, L"ReadAppState"), expected);
        }
    }
}

// A text longer than the worker's channel holds in one message arrives whole, either way: a log
// message the library writes, and a variable's configuration name the engine hands it.
TEST_F(DispatcherTest, TextsLongerThanTheChannelHoldsArriveWholeInAWorker) {
    CInProcessCallSite inProcess(s_Library->GetModule());
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    // 5 MiB of a repeating alphabet with END after it. Blocks lost, doubled or swapped on the way
    // would shift the pattern unless their length were a multiple of 26, and the ending shows that
    // the last part arrived. The library's LogLong has to write the same text.
    std::string logged(5u << 20, ' ');
    for (std::size_t i = 0; i < logged.size(); ++i)
        logged[i] = static_cast<char>('a' + i % 26);
    logged += "END";
    AddVariable(L"long", L"LONG", L"0");
    // Four bytes a character: well beyond one block.
    const std::wstring config = std::wstring((5u << 20) / sizeof(wchar_t), L'c') + L"!";
    CVariableList::GetVariable(L"long").SetConfigName(config);
    for (CCallSite* site : {static_cast<CCallSite*>(&inProcess), static_cast<CCallSite*>(&worker)}) {
        SCOPED_TRACE(site == &worker ? "in a worker" : "in process");
        m_SuiteLog->AddTestLog("long texts");
        auto log = Function(L"LogLong", {});
        EXPECT_EQ(log->Invoke(*site, L"LogLong"), TS_PASSED);
        EXPECT_NE(TestLog().Messages().find(logged), std::string::npos) << "the whole message, in one piece";
        auto length = Function(L"LongConfigLength", {});
        // The library returns the length as its status, so this checks the number of characters
        // that reached it, not their content.
        EXPECT_EQ(length->Invoke(*site, L"LongConfigLength"), config.size());
        // The results are dropped; reading them keeps the long lines of this site from staying
        // queued while the next one runs.
        PaneItems();
        VerboseItems();
    }
    EXPECT_EQ(worker.Losses(), 0u);
}

// What the library queues for the pane through its RT_DISPLAY_TEXT argument reaches the pane's queue
// in order, with its formats, around the library's call-backs, in a worker as in process.
TEST_F(DispatcherTest, PaneTextThroughTheDisplayQueueKeepsItsOrderAndFormats) {
    CInProcessCallSite inProcess(s_Library->GetModule());
    CCallWorker worker({});
    CCallWorker::LoadFailure failure;
    ASSERT_TRUE(worker.Start(calls_test::LibraryPath("zt_calls_recording"), failure)) << failure.text;
    AddVariable(L"pane", L"PVOID", L"0");
    CVariable& pane = CVariableList::GetVariable(L"pane");
    // The variable carries the address of the updater's buffer in this process. Writing to that
    // address in another process would not reach this queue, so a worker has to bring the entries
    // back in some other way.
    pane.SetRawValue(reinterpret_cast<std::uintptr_t>(CUIUpdate::GetBuffer()));
    pane.SetConfigName(L"RT_DISPLAY_TEXT");
    // Keeps the level 5 lines that describe the call out of the queue, so the entries counted
    // below are the function's own.
    CAppState::m_sTheApp->m_LogVerbosity = 0;
    for (CCallSite* site : {static_cast<CCallSite*>(&inProcess), static_cast<CCallSite*>(&worker)}) {
        SCOPED_TRACE(site == &worker ? "in a worker" : "in process");
        VerboseItems();
        auto node = Function(L"WritePane", {Param(L"PVOID", L"byVal", L"pane")});
        EXPECT_EQ(node->Invoke(*site, L"WritePane"), TS_PASSED);
        const auto items = VerboseItems();
        EXPECT_EQ(Texts(items), (std::vector<std::wstring>{L"first\n", L"second\n", L"third\n", L"fourth \u00e9\n"}));
        // Texts() leaves out entries without text, so it cannot show the fifth one. The ASSERT
        // also protects the indexing that follows.
        ASSERT_EQ(items.size(), 5u) << "four texts and a format";
        EXPECT_FALSE(items[0].format.IsSet());
        EXPECT_EQ(items[1].format.m_Format.crTextColor, 0x0000FFu);
        // The format queued by itself sits between the third and the fourth text, so its place in
        // the order is checked as well as its colour.
        EXPECT_FALSE(items[3].hasText);
        EXPECT_EQ(items[3].format.m_Format.crTextColor, 0x0000FFu);
    }
    EXPECT_EQ(worker.Losses(), 0u);
}

// Failures of the engine's own steps around the call (here the display update before it) are captured
// by the same table as the function's.
TEST_F(DispatcherTest, EngineFailuresAroundTheCallAreCapturedByFamily) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the throwing lambdas capture nothing.
        void (*raise)();
        std::wstring explanation;
    } cases[] = {
        {"iostream", [] { throw std::ios_base::failure("x"); },
         L"iostream exception caught: " + Utf8ToUtf16(std::ios_base::failure("x").what()) + L"."},
        {"run-time", [] { throw CZTRunTimeException("rt"); }, L"ZT Run-Time Exception caught: rt."},
        {"suite", [] { throw CTestSuiteException("ts \xC3\xA9"); }, L"ZT Test Suite Exception caught: ts \u00e9."},
        {"parse tree", [] { throw CZTParseTreeException("pt"); }, L"ZT Test Suite Exception caught: pt."},
        {"std", [] { throw std::out_of_range("range"); }, L"std::exception caught: range."},
        {"other", [] { throw 7; }, L"FUNCTION 'Take1' ENCOUNTERED AN UNEXPECTED ERROR.  ABORTING.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler runs during the display update that comes before the call. An exception from
        // it therefore starts in the engine's code and not in the test function.
        CUIUpdate::GetUIUpdate()->SetHandler([&](bool) { c.raise(); });
        auto node = Function(L"Take1", {Param(L"LONG", L"byVal", L"1")});
        EXPECT_EQ(Run(*node), 0x60000000u);
        // The function was never reached, so the recording still stands as SetUp left it, and no
        // Reset is needed between cases.
        EXPECT_EQ(Calls(), 0);
        EXPECT_EQ(Texts(PaneItems()), (std::vector<std::wstring>{
                                          c.explanation + L"\r\n",
                                          L"Test suite function 'Take1' has aborted unexpectedly.\r\n"}));
    }
}

// Running out of memory is the exception to the rule above: it is not turned into a status or a
// report but goes on to the caller. The executing flags must still be taken back on the way out.
TEST_F(DispatcherTest, OutOfMemoryPassesThroughAndTheNodeStopsExecuting) {
    CUIUpdate::GetUIUpdate()->SetHandler([](bool) { throw std::bad_alloc(); });
    auto node = Function(L"Take1", {Param(L"LONG", L"byVal", L"1")});
    EXPECT_THROW(Run(*node), std::bad_alloc);
    EXPECT_EQ(Calls(), 0);
    EXPECT_FALSE(node->IsExecuting());
    EXPECT_EQ(CAppState::m_sTheApp->m_FunctionExecuting, 0);
    EXPECT_EQ(CUIUpdate::GetUIUpdate()->GetStatusText(), L"");
    EXPECT_TRUE(Texts(PaneItems()).empty());
}

// Zero, the highest bit and all bits set must come through without masking or replacement. Both
// forms are tried, since calls with and without parameters take different ways through the
// dispatcher.
TEST_F(DispatcherTest, StatusOfTheFunctionIsTakenAsItIs) {
    const TEST_STATUS statuses[] = {0x80000000u, 0x08000001u, 0u, 0xFFFFFFFFu};
    for (TEST_STATUS status : statuses) {
        SCOPED_TRACE(status);
        Reset(status);
        auto withParameter = Function(L"Take1", {Param(L"BOOL", L"byVal", L"1")});
        auto without = Function(L"Take0", {});
        EXPECT_EQ(Run(*withParameter), status);
        EXPECT_EQ(Run(*without), status);
        EXPECT_EQ(without->GetResultStatus(), status);
    }
}

TEST_F(DispatcherTest, WhileTheFunctionRunsTheNodeIsExecutingUnderItsLabel) {
    struct Case {
        std::wstring label;
        std::wstring status;
    } cases[] = {{L"Adds two", L"Running:  Adds two"}, {L"", L"Running:  Take1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.status));
        auto node = Function(L"Take1", {Param(L"LONG", L"byVal", L"1")}, c.label);
        // These hold what the handler sees while the step is under way. After Run the flags are
        // back at their resting values, so they cannot be observed from here.
        bool executing = false;
        std::uint8_t appExecuting = 0;
        std::wstring statusText;
        CUIUpdate* ui = CUIUpdate::GetUIUpdate();
        // Called by the display update before the function is entered, which shows that the flags
        // and the status text are set by then.
        ui->SetHandler([&](bool) {
            executing = node->IsExecuting();
            appExecuting = CAppState::m_sTheApp->m_FunctionExecuting;
            statusText = ui->GetStatusText();
        });
        // Cleared first, so that a 1 afterwards was set by this run.
        ui->m_StatusTextChanged = 0;
        EXPECT_EQ(Run(*node), TS_PASSED);
        EXPECT_TRUE(executing);
        EXPECT_EQ(appExecuting, 1);
        EXPECT_EQ(statusText, c.status);
        EXPECT_FALSE(node->IsExecuting());
        EXPECT_EQ(CAppState::m_sTheApp->m_FunctionExecuting, 0);
        EXPECT_EQ(ui->GetStatusText(), L"");
        EXPECT_EQ(ui->m_StatusTextChanged, 1);
    }
}

TEST_F(DispatcherTest, VerboseLinesDescribeTheCallAndItsParameters) {
    // A step's lines are one text; a validation run queues them line by line, since a variable that
    // does not match is reported between them.
    const std::wstring function = L" PassFailTest Function:  Take1 (Counts)\n";
    // The form is name, then type and passing mode in brackets, then the value text in quotes just
    // as the node holds it.
    const std::wstring parameter = L"  count (LONG,byVal) = \"5\"\n";
    struct Case {
        std::uint8_t validation;
        std::vector<std::wstring> texts;
    } cases[] = {{0, {function + parameter}}, {1, {function, parameter}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validation);
        CAppState::m_sTheApp->m_Validation = c.validation;
        auto node = Function(L"Take1", {Param(L"LONG", L"byVal", L"5", L"count")}, L"Counts");
        Run(*node);
        const auto items = VerboseItems();
        // The whole list is compared, so in a normal run the two lines must come as one entry and
        // in a validation run as two.
        ASSERT_EQ(Texts(items), c.texts);
        for (const auto& item : items)
            EXPECT_EQ(item.format.m_Format.crTextColor, 0x7F007Fu);
        // Without parameters this call queues no description, even at verbosity 5.
        auto none = Function(L"Take0", {});
        Run(*none);
        EXPECT_TRUE(Texts(VerboseItems()).empty());
    }
    // Level 5 lines are dropped when the verbosity setting is lower; level 0 ones never are.
    CAppState::m_sTheApp->m_Validation = 0;
    CAppState::m_sTheApp->m_LogVerbosity = 4;
    auto node = Function(L"Take1", {Param(L"LONG", L"byVal", L"5")});
    Run(*node);
    EXPECT_TRUE(Texts(VerboseItems()).empty());
    // The setting is still 4, yet both lines, one for the function and one for the parameter, are
    // queued: validation lines do not depend on the verbosity.
    CAppState::m_sTheApp->m_Validation = 1;
    Run(*node);
    EXPECT_EQ(Texts(VerboseItems()).size(), 2u);
}

TEST_F(DispatcherTest, TULogAdjustsTheStatusAndReceivesTheReports) {
    // Receives the reports in place of the engine's own places and marks each status it is asked
    // about. Clearing its lists between steps keeps the expectations of each step apart.
    RecordingTULog log;
    CAppState::m_sTheApp->m_pTULog = &log;
    const TEST_STATUS mark = RecordingTULog::kMark;

    // With parameters the adjustment is applied in the call and again on the way out; without, once.
    auto with = Function(L"Take1", {Param(L"LONG", L"byVal", L"1")});
    EXPECT_EQ(Run(*with), TS_PASSED | mark);
    // The first call sees the function's own status, the second sees it with the mark already
    // added. Adding the same bit twice changes nothing, so the result is the same as after one
    // adjustment.
    EXPECT_EQ(log.m_Adjusted, (std::vector<TEST_STATUS>{TS_PASSED, TS_PASSED | mark}));
    EXPECT_EQ(log.m_InTest, 1);
    log.m_Adjusted.clear();
    // Set back by hand, so that the 0 checked below shows that a call without parameters does not
    // set it.
    log.m_InTest = 0;
    auto without = Function(L"Take0", {});
    EXPECT_EQ(Run(*without), TS_PASSED | mark);
    EXPECT_EQ(log.m_Adjusted, std::vector<TEST_STATUS>{TS_PASSED});
    EXPECT_EQ(log.m_InTest, 0);

    // Reports go to the TU log alone.
    auto throws = Function(L"ThrowStd", {});
    EXPECT_EQ(Run(*throws), 0x60000000u | mark);
    auto gives = Function(L"ThrowZT", {Param(L"LONG", L"byVal", L"1")});
    EXPECT_EQ(Run(*gives), TS_ABORTED | mark);
    // Two writes from the exception that aborted its step and one from the exception captured in
    // the call with a parameter, in the order of the runs.
    ASSERT_EQ(log.m_Writes.size(), 3u);
    EXPECT_EQ(log.m_Writes[0].text, "std::exception caught: a plain failure.");
    EXPECT_EQ(log.m_Writes[1].text, "Test suite function 'ThrowStd' has aborted unexpectedly.");
    EXPECT_EQ(log.m_Writes[2].text, "Function exited unexpectedly:  the library gave up\n");
    for (const auto& write : log.m_Writes) {
        EXPECT_EQ(write.status, TS_ABORTED);
        EXPECT_EQ(write.verbosity, CTULog::GetDefaultLogVerbosity(TS_ABORTED));
        EXPECT_FALSE(write.hasFormat);
    }
    EXPECT_TRUE(Texts(PaneItems()).empty());
    // The aborts went to the TU log, so the engine's own test log counts none of them.
    EXPECT_EQ(TestLog().AbortCount(), 0u);

    // A disabled TU log adjusts nothing and the engine reports itself.
    log.m_Enabled = 0;
    log.m_Adjusted.clear();
    log.m_Writes.clear();
    // Nodes from before are used again: whether the TU log takes part is decided per call, not
    // when a node is made.
    EXPECT_EQ(Run(*with), TS_PASSED);
    EXPECT_EQ(Run(*throws), 0x60000000u);
    EXPECT_TRUE(log.m_Adjusted.empty());
    EXPECT_TRUE(log.m_Writes.empty());
    // The two lines of the aborted step; the call that passed adds nothing to the pane.
    EXPECT_EQ(Texts(PaneItems()).size(), 2u);
}

TEST_F(DispatcherTest, WithoutASuiteLogReportsStillReachThePane) {
    // A null suite log is a valid state, and the reports must then skip it without losing the
    // places on screen.
    CAppState::m_sTheApp->m_pSuiteLog = nullptr;
    auto missing = Function(L"NotThere", {});
    EXPECT_EQ(Run(*missing), TS_ABORTED);
    auto throws = Function(L"ThrowZT", {Param(L"LONG", L"byVal", L"1")});
    EXPECT_EQ(Run(*throws), TS_ABORTED);
    // One line only: the exception from the call with a parameter is reported to the updater's
    // queue, which is read next.
    EXPECT_EQ(Texts(PaneItems()), std::vector<std::wstring>{L"Cannot find function:  NotThere\n\r\n"});
    const auto queued = Texts(VerboseItems());
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back(), L"Function exited unexpectedly:  the library gave up\n");
}

// A LONG takes one slot, so the third parameter asks for index 2 in a buffer that has the indexes
// 0 and 1. The buffer must refuse it by an exception and not write past its end.
TEST_F(DispatcherTest, AParameterBeyondTheBufferIsRefused) {
    auto node = Function(L"Take6", {Param(L"LONG", L"byVal", L"1"), Param(L"LONG", L"byVal", L"2"),
                                    Param(L"LONG", L"byVal", L"3")});
    void* function = s_Library->GetFunction(L"Take6");
    try {
        // Calls DoCall directly with a size chosen too small. Invoke would turn the exception into
        // an aborted status, and its type and text could not be checked here.
        node->DoCall<2>(function, StackBuffer<2>{});
        ADD_FAILURE() << "no exception";
    } catch (const CTestSuiteException& e) {
        EXPECT_STREQ(e.what(), "ERROR:  bad index into StackBuffer.");
    }
    // The arguments are put in place before the function is entered, so a refused one means that
    // no call was made.
    EXPECT_EQ(Calls(), 0);
}

} // namespace
