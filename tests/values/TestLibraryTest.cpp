// A test library built beside these tests shares the store with the engine, and the store's exceptions
// travel back through the library's frames to the caller.
#include "ValuesFixture.h"
#include "platform/DynamicLibrary.h"
#include "ztsuite/Exceptions.h"

#include <cstdint>

namespace {

// The fixture library, loaded for the life of a test.
class TestLibrary {
public:
    TestLibrary() {
        platform::LoadError error;
        m_Module = platform::LoadDynamicLibrary(ZTSUITE_TEST_LIB_DIR "/libzt_values_testlib.so", &error);
        // A constructor cannot use ASSERT_NE, which returns from the function, so a failed load is
        // recorded and construction goes on. The tests therefore assert the symbols they need
        // before calling them.
        EXPECT_NE(m_Module, nullptr) << error.text;
    }
    ~TestLibrary() { platform::FreeDynamicLibrary(m_Module); }
    // The destructor frees the module handle, so a copy would free the same handle a second time.
    TestLibrary(const TestLibrary&) = delete;
    TestLibrary& operator=(const TestLibrary&) = delete;

    // TFunction is the signature of the function, and the cast does not check it. Use the pointer
    // just while this object lives, since the destructor releases the library.
    template <typename TFunction> TFunction* Get(const char* name) const {
        void* symbol = platform::FindSymbol(m_Module, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<TFunction*>(symbol);
    }

private:
    HMODULE m_Module = nullptr;
};

using TestLibraryTest = ValuesTest;

TEST_F(TestLibraryTest, ReadsAndWritesTheEnginesVariables) {
    TestLibrary library;
    auto* addToLong = library.Get<std::uint32_t(const wchar_t*, std::uint32_t)>("TL_AddToLong");
    auto* readLonglong = library.Get<std::uint64_t(const wchar_t*)>("TL_ReadLonglong");
    auto* declare = library.Get<void(const wchar_t*, const wchar_t*, const wchar_t*)>("TL_Declare");
    ASSERT_TRUE(addToLong && readLonglong && declare);

    AddTyped(L"counter", L"LONG", L"41");
    EXPECT_EQ(addToLong(L"counter", 1), 42u);
    EXPECT_EQ(CVariableList::GetLong(L"counter"), 42u);
    // counter is a LONG, yet the 64-bit read accepts it and gives 42. The text "-1" is taken as a
    // literal in the 64-bit reading, so all 64 bits are set.
    EXPECT_EQ(readLonglong(L"counter"), 42u);
    EXPECT_EQ(readLonglong(L"-1"), 0xFFFFFFFFFFFFFFFFull);

    declare(L"fromLibrary", L"SHORT", L"0x1234");
    EXPECT_EQ(CVariableList::GetShort(L"fromLibrary"), 0x1234);
}

TEST_F(TestLibraryTest, WritesEveryWidthThroughTheReferenceGetters) {
    TestLibrary library;
    auto* writeEveryWidth = library.Get<void()>("TL_WriteEveryWidth");
    ASSERT_NE(writeEveryWidth, nullptr);
    const struct {
        const wchar_t* name;
        const wchar_t* type;
        std::uint64_t slot;
    } cases[] = {
        {L"p", L"PVOID", 0x123456789ABCull},    {L"f", L"BOOL", 0xFFFFFFFFFFFFFF01ull},
        {L"b", L"BYTE", 0xFFFFFFFFFFFFFFABull}, {L"s", L"SHORT", 0xFFFFFFFFFFFFBEEFull},
        {L"l", L"LONG", 0xFFFFFFFFDEADBEEFull}, {L"q", L"LONGLONG", 0x0102030405060708ull},
    };
    for (const auto& c : cases) {
        AddTyped(c.name, c.type, L"0");
        // A value given as text leaves zeros above it, which could hide a write that is too wide.
        // With all bits set first, a BYTE write of 0xAB must leave 0xFFFFFFFFFFFFFFAB, and a BOOL
        // write changes one byte to 01.
        CVariableList::GetVariable(c.name).SetRawValue(0xFFFFFFFFFFFFFFFFull); // shows the bytes written
    }
    writeEveryWidth();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(CVariableList::GetVariable(c.name).GetRawValue(), c.slot);
    }
    EXPECT_TRUE(CVariableList::GetBool(L"f"));
}

TEST_F(TestLibraryTest, GetterExceptionsPassThroughTheLibrary) {
    TestLibrary library;
    auto* addToLong = library.Get<std::uint32_t(const wchar_t*, std::uint32_t)>("TL_AddToLong");
    auto* readLonglong = library.Get<std::uint64_t(const wchar_t*)>("TL_ReadLonglong");
    auto* unwound = library.Get<int()>("TL_UnwoundFrames");
    ASSERT_TRUE(addToLong && readLonglong && unwound);

    AddTyped(L"limit", L"LONG", L"10", true);
    // The count is compared with its value before the calls, since earlier tests may have raised
    // it. The two calls that throw must add 2, one for each.
    const int before = unwound();
    EXPECT_EQ(MessageOf<CTestSuiteException>([&] { addToLong(L"limit", 1); }),
              "Can't take a reference to a DEFINE variable: limit");
    EXPECT_EQ(MessageOf<CTestSuiteException>([&] { readLonglong(L"nope"); }), "No such variable: nope");
    EXPECT_EQ(unwound(), before + 2);
    EXPECT_EQ(CVariableList::GetLong(L"limit"), 10u);

    // In a validation run the same call reports, goes on and writes the define.
    SetValidation(1);
    // The refused call above left the define at 10, so 11 shows that this call really added to it.
    EXPECT_EQ(addToLong(L"limit", 1), 11u);
    EXPECT_EQ(PaneLines(),
              std::vector<std::wstring>{L"Can't take a reference to a DEFINE variable: limit\r\n"});
}

} // namespace
