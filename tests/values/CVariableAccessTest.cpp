// The C interface to the variable store, driven through a library compiled as C: the same variables
// and slots as the C++ getters, every failure a code and a message, and the running call marked.
#include "ValuesFixture.h"
#include "platform/DynamicLibrary.h"
#include "services/StepFailure.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableAccess.h"

#include <cstdint>
#include <string>

namespace {

using ReadFn = ZT_RESULT(const char*, const char*, std::uint64_t*);
using WriteFn = ZT_RESULT(const char*, const char*, std::uint64_t);
using RefFn = ZT_RESULT(const char*, const char*, void**);
using LastErrorFn = const char*();

// SetUp and TearDown both take a pending failure mark and throw it away, so a mark left by one
// test cannot be read by the next. The base fixture is set up first and torn down last.
class CVariableAccessTest : public ValuesTest {
protected:
    void SetUp() override {
        ValuesTest::SetUp();
        platform::LoadError error;
        m_Module = platform::LoadDynamicLibrary(ZTSUITE_TEST_LIB_DIR "/libzt_values_clib.so", &error);
        // A failed load ends SetUp here, and GoogleTest then skips the test body, so no case calls
        // through function pointers that are still null.
        ASSERT_NE(m_Module, nullptr) << error.text;
        m_Read = Get<ReadFn>("CL_Read");
        m_Write = Get<WriteFn>("CL_Write");
        m_Ref = Get<RefFn>("CL_Ref");
        m_LastError = Get<LastErrorFn>("CL_LastError");
        std::string stale;
        TakeStepFailure(stale);
    }
    void TearDown() override {
        platform::FreeDynamicLibrary(m_Module);
        std::string stale;
        TakeStepFailure(stale);
        ValuesTest::TearDown();
    }
    template <typename F> F* Get(const char* name) {
        // The cast is not checked: F has to match the signature of the C function, or the call is
        // undefined behaviour.
        return reinterpret_cast<F*>(platform::FindSymbol(m_Module, name));
    }
    // Taking the mark also removes it, so a second call with no failure in between gives the
    // placeholder text. Call it once for each expected mark.
    static std::string Marked() {
        std::string message;
        return TakeStepFailure(message) ? message : "(nothing marked)";
    }

public: // the cases' calls reach the library through these
    HMODULE m_Module = nullptr;
    ReadFn* m_Read = nullptr;
    WriteFn* m_Write = nullptr;
    RefFn* m_Ref = nullptr;
    LastErrorFn* m_LastError = nullptr;
};

struct CTypeCase {
    const char* type;
    const wchar_t* wideType;
    std::uint64_t written; // what the write stores
    std::uint64_t read;    // what a read gives back: the value cut to the type's width
};
// The BYTE, SHORT and LONG values have one bit above their type's width, which shows the cut:
// 0x1AB written as BYTE loses its ninth bit and reads 0xAB. BOOL is normalized instead, so 7 reads
// as 1.
const CTypeCase kTypes[] = {
    {"PVOID", L"PVOID", 0x123456789ABCull, 0x123456789ABCull},
    {"BOOL", L"BOOL", 7, 1},
    {"BYTE", L"BYTE", 0x1AB, 0xAB},
    {"SHORT", L"SHORT", 0x1BEEF, 0xBEEF},
    {"LONG", L"LONG", 0x1DEADBEEFull, 0xDEADBEEF},
    {"LONGLONG", L"LONGLONG", 0x0102030405060708ull, 0x0102030405060708ull},
};

TEST_F(CVariableAccessTest, ReadsWritesAndReferencesEveryTypeAsTheCppStoreHasIt) {
    for (const CTypeCase& c : kTypes) {
        SCOPED_TRACE(c.type);
        const std::wstring name = L"v_" + std::wstring(c.wideType);
        const std::string narrow(name.begin(), name.end());
        AddTyped(name, c.wideType, L"0");
        ASSERT_EQ(m_Write(c.type, narrow.c_str(), c.written), ZT_OK) << m_LastError();
        EXPECT_STREQ(m_LastError(), "");
        std::uint64_t value = 0;
        ASSERT_EQ(m_Read(c.type, narrow.c_str(), &value), ZT_OK);
        EXPECT_EQ(value, c.read);
        EXPECT_EQ(CVariableList::GetVariable(name).ReadAs(CVariableList::GetVariable(name).GetType()), c.read);

        void* ref = nullptr;
        ASSERT_EQ(m_Ref(c.type, narrow.c_str(), &ref), ZT_OK);
        // The reference must be the address of the variable's own storage and not of a copy, so
        // that a write through it changes the variable.
        EXPECT_EQ(ref, CVariableList::GetVariable(name).ValueSlot());
    }
    // Reads take literals as the C++ getters do.
    std::uint64_t value = 0;
    ASSERT_EQ(m_Read("LONG", "0x10", &value), ZT_OK);
    EXPECT_EQ(value, 16u);
    EXPECT_EQ(Marked(), "(nothing marked)") << "successes mark nothing";
}

TEST_F(CVariableAccessTest, FailuresAreCodesWithTheStoresMessageAndMarkTheCall) {
    AddTyped(L"count", L"LONG", L"5");
    AddTyped(L"limit", L"LONG", L"9", true);
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, which is why each one
        // receives the fixture as an argument and reaches the library through its public members.
        // An empty message in a row means that some text is required but its wording is left open.
        ZT_RESULT (*call)(CVariableAccessTest&);
        ZT_RESULT code;
        std::string message;
    } cases[] = {
        {"read of a missing variable", [](CVariableAccessTest& t) { std::uint64_t v; return t.m_Read("LONG", "nope", &v); },
         ZT_E_NO_VARIABLE, "No such variable: nope"},
        {"write of a missing variable", [](CVariableAccessTest& t) { return t.m_Write("SHORT", "nope", 1); },
         ZT_E_NO_VARIABLE, "No such variable: nope"},
        {"read as another type", [](CVariableAccessTest& t) { std::uint64_t v; return t.m_Read("BYTE", "count", &v); },
         ZT_E_TYPE, ""},
        {"reference to a define", [](CVariableAccessTest& t) { void* p; return t.m_Ref("LONG", "limit", &p); },
         ZT_E_DEFINE, "Can't take a reference to a DEFINE variable: limit"},
        {"write of a define", [](CVariableAccessTest& t) { return t.m_Write("LONG", "limit", 1); },
         ZT_E_DEFINE, "Can't take a reference to a DEFINE variable: limit"},
        {"null name", [](CVariableAccessTest&) { std::uint32_t v; return ZTGetLong(nullptr, &v); },
         ZT_E_ARGUMENT, "a null pointer was passed for the variable's name"},
        {"null result", [](CVariableAccessTest&) { return ZTGetLongRef("count", nullptr); },
         ZT_E_ARGUMENT, "a null pointer was passed for the result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(*this), c.code);
        const std::string message = m_LastError();
        EXPECT_FALSE(message.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        }
        // The mark has the same text as the last-error message. Taking it here also clears the way
        // for the next row: a mark left over would be kept in place of the new failure.
        EXPECT_EQ(Marked(), message);
    }
    EXPECT_EQ(CVariableList::GetLong(L"limit"), 9u) << "a refused write changes nothing";

    // Only the first failure of a call is kept, as the C++ getter would have stopped there.
    std::uint64_t v = 0;
    m_Read("LONG", "first", &v);
    m_Read("LONG", "second", &v);
    EXPECT_EQ(Marked(), "No such variable: first");
    // A success on the thread clears its message.
    ASSERT_EQ(m_Read("LONG", "count", &v), ZT_OK);
    EXPECT_STREQ(m_LastError(), "");
}

TEST_F(CVariableAccessTest, InAValidationRunAMismatchIsReportedAndTheCallGoesOn) {
    AddTyped(L"count", L"LONG", L"0x1234");
    SetValidation(1);
    std::uint64_t value = 0;
    EXPECT_EQ(m_Read("BYTE", "count", &value), ZT_OK);
    // In a normal run such a read, BYTE from a LONG, is refused with ZT_E_TYPE. With the flag set
    // it returns ZT_OK and the low byte: 0x1234 gives 0x34.
    EXPECT_EQ(value, 0x34u) << "read at the getter's width";
    EXPECT_FALSE(PaneLines().empty());
    EXPECT_EQ(Marked(), "(nothing marked)");
    // A missing variable fails whatever the flag.
    EXPECT_EQ(m_Read("LONG", "nope", &value), ZT_E_NO_VARIABLE);
    // The wording differs from the "No such variable" of a normal run, so a check that compares
    // message texts has to know which run it is in.
    EXPECT_EQ(Marked(), "Variable does not exist:  nope");
}

} // namespace
