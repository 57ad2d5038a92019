// The variable store: life, lookup and declaration, the read-compatibility checks and their messages,
// the typed and reference getters, and the validation-run reporting.
#include "ztsuite/VariableList.h"

#include "platform/Utf.h"
#include "ValuesFixture.h"
#include "ztsuite/Exceptions.h"

#include <array>
#include <functional>
#include <map>

namespace {

using VariableStoreTest = ValuesTest;
using Attributes = std::map<std::wstring, std::wstring>;

// Each step checks that the store is usable after the call before it. VarListInit on a filled
// store must not empty it, Clear must release the names, and after VarListFin a lookup must still
// answer false, with no VarListInit in between.
TEST_F(VariableStoreTest, LifeOfTheStore) {
    CVariableList::VarListInit();
    AddTyped(L"a", L"LONG", L"1");
    CVariableList::VarListInit(); // an existing store is kept
    EXPECT_TRUE(CVariableList::VariableExists(L"a"));

    CVariableList::Clear();
    EXPECT_FALSE(CVariableList::VariableExists(L"a"));
    AddTyped(L"a", L"LONG", L"2"); // the name is free again
    EXPECT_EQ(CVariableList::GetLong(L"a"), 2u);

    CVariableList::VarListFin();
    EXPECT_FALSE(CVariableList::VariableExists(L"a")); // a fresh, empty store
    CVariableList::VarListFin();                       // twice is harmless
    EXPECT_FALSE(CVariableList::VariableExists(L""));
}

// Case, a leading space and emptiness each make a separate name, so these four declarations must
// not collide. The values are read through GetVariable, which looks up the name alone, whereas the
// typed getters first try to read their text as a literal.
TEST_F(VariableStoreTest, NamesAreOrdinalAndTakenAsWritten) {
    AddTyped(L"Count", L"LONG", L"1");
    AddTyped(L"count", L"LONG", L"2");
    AddTyped(L" count", L"LONG", L"3");
    AddTyped(L"", L"LONG", L"4");
    EXPECT_EQ(CVariableList::GetVariable(L"Count").GetRawValue(), 1u);
    EXPECT_EQ(CVariableList::GetVariable(L"count").GetRawValue(), 2u);
    EXPECT_EQ(CVariableList::GetVariable(L" count").GetRawValue(), 3u);
    EXPECT_EQ(CVariableList::GetVariable(L"").GetRawValue(), 4u);
    EXPECT_FALSE(CVariableList::VariableExists(L"COUNT"));
}

TEST_F(VariableStoreTest, AddAndGetFailuresWhateverTheValidationFlag) {
    for (std::uint8_t flag : {0, 1}) {
        // The cast is needed because a uint8_t streams as a character, which would make the trace
        // unreadable.
        SCOPED_TRACE(static_cast<int>(flag));
        // The store outlives a pass of the loop. Without this, the second pass would fail on its
        // first declaration of x.
        CVariableList::Clear();
        SetValidation(flag);
        AddTyped(L"x", L"SHORT", L"5");
        EXPECT_EQ(MessageOf<CTestSuiteException>([] { AddTyped(L"x", L"LONG", L"9"); }),
                  "Variable already exists:  x");
        // The refused declaration was LONG 9. Finding SHORT 5 here proves that a duplicate name
        // neither replaces nor alters the existing entry.
        EXPECT_EQ(CVariableList::GetVariable(L"x").GetType(), eShort);
        EXPECT_EQ(CVariableList::GetVariable(L"x").GetRawValue(), 5u);
        EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetVariable(L"y"); }),
                  "Variable does not exist:  y");
        // These two failures travel in the exception alone, even with the flag at 1. The typed
        // getters differ: in a validation run they queue a line for the pane.
        EXPECT_TRUE(PaneLines().empty());
    }
}

// U+00E4 becomes the two bytes C3 A4. The escape \xa4 ends where it should only because h is not a
// hexadecimal digit; a following letter from a to f would be absorbed into it.
TEST_F(VariableStoreTest, NonAsciiNamesReachMessagesAsUtf8) {
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetVariable(L"Z\u00e4hler"); }),
              "Variable does not exist:  Z\xc3\xa4hler");
}

TEST_F(VariableStoreTest, AddVariableCopiesEveryField) {
    CVariable variable(L"BYTE", L"9", true);
    variable.SetConfigName(L"DEBUG_MODE");
    // Called for its side effect: it fills in the display text that the stored copy is checked for
    // below, so it has to come before AddVariable.
    variable.GetDisplayString(nullptr, false);
    CVariableList::AddVariable(L"v", variable);
    variable.SetRawValue(0); // the store holds its own copy

    const CVariable& stored = CVariableList::GetVariable(L"v");
    EXPECT_EQ(stored.GetType(), eByte);
    EXPECT_TRUE(stored.IsDefine());
    EXPECT_EQ(stored.GetConfigName(), L"DEBUG_MODE");
    EXPECT_EQ(stored.GetRawValue(), 9u);
    // The text was formatted while the value was 9 and must arrive with the copy, untouched by the
    // later SetRawValue on the original.
    EXPECT_EQ(stored.GetDisplayText(), L"BYTE: 0x09 (9)");
}

TEST_F(VariableStoreTest, LocalAndDefineDeclarations) {
    Attributes local{{L"name", L"n"}, {L"type", L"LONG"}, {L"value", L"0x20"}};
    CVariableList::AddLocal(local);
    EXPECT_EQ(CVariableList::GetVariable(L"n").GetRawValue(), 32u);
    EXPECT_FALSE(CVariableList::GetVariable(L"n").IsDefine());

    Attributes define{{L"name", L"d"}, {L"type", L"BYTE"}, {L"value", L"300"}};
    CVariableList::AddDefine(define);
    // A value too large for its type keeps its low bytes: 300 is 0x12C, and one byte of that is
    // 0x2C, or 44.
    EXPECT_EQ(CVariableList::GetVariable(L"d").GetRawValue(), 44u);
    EXPECT_TRUE(CVariableList::GetVariable(L"d").IsDefine());

    // Without a value the variable is 0; the map is not given a "value" entry.
    Attributes noValue{{L"name", L"z"}, {L"type", L"LONGLONG"}};
    CVariableList::AddDefine(noValue);
    EXPECT_EQ(CVariableList::GetVariable(L"z").GetRawValue(), 0u);
    EXPECT_FALSE(noValue.contains(L"value"));

    // A missing name declares the empty name and is added to the caller's map.
    Attributes noName{{L"type", L"BOOL"}, {L"value", L"true"}};
    CVariableList::AddLocal(noName);
    EXPECT_EQ(CVariableList::GetVariable(L"").GetRawValue(), 1u);
    EXPECT_TRUE(noName.contains(L"name"));
}

// A declaration can fail on a taken name or on an unknown type. In both cases the test looks the
// name up afterwards, so that a half-made entry would be noticed.
TEST_F(VariableStoreTest, DeclarationFailuresLeaveTheStoreUnchanged) {
    Attributes first{{L"name", L"n"}, {L"type", L"LONG"}, {L"value", L"1"}};
    CVariableList::AddLocal(first);
    Attributes second{{L"name", L"n"}, {L"type", L"LONG"}, {L"value", L"2"}};
    EXPECT_EQ(MessageOf<CTestSuiteException>([&] { CVariableList::AddLocal(second); }),
              "Variable already exists:  n");
    EXPECT_EQ(CVariableList::GetLong(L"n"), 1u);

    Attributes noType{{L"name", L"t"}, {L"value", L"2"}};
    EXPECT_EQ(MessageOf<CTestSuiteException>([&] { CVariableList::AddDefine(noType); }),
              "Unrecognized Variable Type: ");
    // The lookup of the absent type adds an empty entry to the caller's map, and that empty text
    // is what the message shows after its colon.
    EXPECT_TRUE(noType.contains(L"type"));
    EXPECT_FALSE(CVariableList::VariableExists(L"t"));

    // Type names are matched with their case, so "long" is not LONG.
    Attributes badType{{L"name", L"t"}, {L"type", L"long"}};
    EXPECT_EQ(MessageOf<CTestSuiteException>([&] { CVariableList::AddLocal(badType); }),
              "Unrecognized Variable Type: long");
    EXPECT_FALSE(CVariableList::VariableExists(L"t"));
}

TEST_F(VariableStoreTest, GetConfigFindsTheFirstInNameOrder) {
    AddTyped(L"b", L"LONG", L"2");
    AddTyped(L"a", L"LONG", L"1");
    AddTyped(L"c", L"LONG", L"3");
    EXPECT_EQ(CVariableList::GetConfig(L"LOG_TYPE"), nullptr);
    // c receives the configuration name before b does, yet b must be found: the order of the
    // variable names decides, not the order of tagging.
    CVariableList::GetVariable(L"c").SetConfigName(L"LOG_TYPE");
    CVariableList::GetVariable(L"b").SetConfigName(L"LOG_TYPE");
    EXPECT_EQ(CVariableList::GetConfig(L"LOG_TYPE"), &CVariableList::GetVariable(L"b"));
    EXPECT_EQ(CVariableList::GetConfig(L"log_type"), nullptr);
    // Every other variable has the empty configuration name.
    EXPECT_EQ(CVariableList::GetConfig(L""), &CVariableList::GetVariable(L"a"));
}

// The read-compatibility table, rows requested, columns stored, written out as a table so that a
// mistake in the rule cannot hide in a second copy of the rule.
constexpr std::array<std::array<bool, 6>, 6> kReadable = {{
    // stored: PVOID, BOOL, BYTE, SHORT, LONG, LONGLONG
    {true, true, true, true, true, false},     // PVOID
    {false, true, false, false, false, false}, // BOOL
    {false, true, true, false, false, false},  // BYTE
    {false, true, true, true, false, false},   // SHORT
    {true, true, true, true, true, false},     // LONG
    {true, true, true, true, true, true},      // LONGLONG
}};

// One index from 0 to 5 selects a type here, a row or column of kReadable, an entry of kGetters
// and kRefGetters, and a case in Expected. All of these must therefore keep the order of the type
// enumerators; moving an entry in one table means moving it in all.
const wchar_t* const kTypeTexts[] = {L"PVOID", L"BOOL", L"BYTE", L"SHORT", L"LONG", L"LONGLONG"};

// Each getter as (name) -> the value it read, widened.
const std::array<std::function<std::uint64_t(const std::wstring&)>, 6> kGetters = {
    [](const std::wstring& n) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(CVariableList::GetPVoid(n)));
    },
    [](const std::wstring& n) { return static_cast<std::uint64_t>(CVariableList::GetBool(n)); },
    [](const std::wstring& n) { return static_cast<std::uint64_t>(CVariableList::GetByte(n)); },
    [](const std::wstring& n) { return static_cast<std::uint64_t>(CVariableList::GetShort(n)); },
    [](const std::wstring& n) { return static_cast<std::uint64_t>(CVariableList::GetLong(n)); },
    [](const std::wstring& n) { return CVariableList::GetLonglong(n); },
};

// Each reference getter as (name) -> the address it gave.
const std::array<std::function<const void*(const std::wstring&)>, 6> kRefGetters = {
    [](const std::wstring& n) -> const void* { return CVariableList::GetPVoidRef(n); },
    [](const std::wstring& n) -> const void* { return CVariableList::GetBoolRef(n); },
    [](const std::wstring& n) -> const void* { return CVariableList::GetByteRef(n); },
    [](const std::wstring& n) -> const void* { return CVariableList::GetShortRef(n); },
    [](const std::wstring& n) -> const void* { return CVariableList::GetLongRef(n); },
    [](const std::wstring& n) -> const void* { return CVariableList::GetLonglongRef(n); },
};

// Low-order bytes a getter reads: PVOID and LONGLONG all eight, BOOL and BYTE one, SHORT two, LONG four.
std::uint64_t Expected(int requested, std::uint64_t slot) {
    // For the slot 0x1122334455667788 this gives 1 for BOOL, 0x88 for BYTE, 0x7788 for SHORT and
    // 0x55667788 for LONG. BOOL looks at the low byte only, so a slot of 0x100 would count as
    // false. PVOID and LONGLONG take the default.
    switch (requested) {
    case eBool:
        return (slot & 0xFF) != 0 ? 1 : 0;
    case eByte:
        return slot & 0xFF;
    case eShort:
        return slot & 0xFFFF;
    case eLong:
        return slot & 0xFFFFFFFF;
    default:
        return slot;
    }
}

TEST_F(VariableStoreTest, ReadCompatibilityOfEveryGetterAndReferenceGetter) {
    // All eight bytes differ, so a getter that reads the wrong width or the wrong end of the slot
    // gives a visibly different number.
    constexpr std::uint64_t kSlot = 0x1122334455667788ull;
    for (int stored = 0; stored < 6; ++stored) {
        // Every pass declares v again with another type, so the old entry must go first. The
        // reference below is taken after this call because it belongs to the new entry.
        CVariableList::Clear();
        AddTyped(L"v", kTypeTexts[stored], L"0");
        CVariable& variable = CVariableList::GetVariable(L"v");
        // Fills all eight bytes whatever the declared type, which text passed to the constructor
        // would not do. A BYTE variable read as LONG is thus expected to give 0x55667788, not
        // 0x88.
        variable.SetRawValue(kSlot);
        for (int requested = 0; requested < 6; ++requested) {
            SCOPED_TRACE(Utf16ToUtf8(std::wstring(L"requested ") + kTypeTexts[requested] + L", stored " +
                                     kTypeTexts[stored]));
            const std::string typeText = Utf16ToUtf8(kTypeTexts[requested]);
            if (kReadable[requested][stored]) {
                EXPECT_EQ(kGetters[requested](L"v"), Expected(requested, kSlot));
                // The address is the same for every requested type; only the pointer type, and so
                // the width of an access through it, differs.
                EXPECT_EQ(kRefGetters[requested](L"v"), variable.ValueSlot());
            } else {
                // The two messages differ in one character: the value getters end theirs with a
                // full stop, the reference getters do not.
                EXPECT_EQ(MessageOf<CTestSuiteException>([&] { kGetters[requested](L"v"); }),
                          "Variable 'v' not of type '" + typeText + "'.");
                EXPECT_EQ(MessageOf<CTestSuiteException>([&] { kRefGetters[requested](L"v"); }),
                          "Variable 'v' not of type '" + typeText + "'");
            }
        }
    }
    // The queue was not emptied inside the loops, so this single check covers every combination
    // above.
    EXPECT_TRUE(PaneLines().empty());
}

// The typed getters have their own wording for an unknown name, different from GetVariable's
// "Variable does not exist:  ". The name must not begin like a number, or it would be read as a
// literal.
TEST_F(VariableStoreTest, MissingNamesAndDefines) {
    for (int requested = 0; requested < 6; ++requested) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(MessageOf<CTestSuiteException>([&] { kGetters[requested](L"nope"); }),
                  "No such variable: nope");
        EXPECT_EQ(MessageOf<CTestSuiteException>([&] { kRefGetters[requested](L"nope"); }),
                  "No such variable: nope");
    }

    AddTyped(L"d", L"LONG", L"7", true);
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetLongRef(L"d"); }),
              "Can't take a reference to a DEFINE variable: d");
    // A LONG may be read as LONGLONG, so this request passes the type check and is refused for
    // being a define.
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetLonglongRef(L"d"); }),
              "Can't take a reference to a DEFINE variable: d");
    EXPECT_EQ(CVariableList::GetLong(L"d"), 7u); // reading a define is fine
    // A mismatched define reports the type only.
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetByteRef(L"d"); }),
              "Variable 'd' not of type 'BYTE'");
}

TEST_F(VariableStoreTest, LiteralsComeBeforeVariables) {
    EXPECT_EQ(CVariableList::GetLong(L"0x10"), 16u);
    EXPECT_TRUE(CVariableList::GetBool(L"TRUE"));
    EXPECT_FALSE(CVariableList::VariableExists(L"0x10"));
    EXPECT_FALSE(CVariableList::VariableExists(L"TRUE"));

    // Leading digits are enough to make a literal: the text reads as 12, and the variable holding
    // 99 cannot be reached through GetLong or ExtractValue, although it can be declared.
    AddTyped(L"12abc", L"LONG", L"99");
    EXPECT_EQ(CVariableList::GetLong(L"12abc"), 12u);
    EXPECT_EQ(CVariableList::ExtractValue(L"12abc"), 12u);
    // The word true counts as a literal in any case, so it hides a variable of that name too.
    AddTyped(L"True", L"LONG", L"99");
    EXPECT_EQ(CVariableList::GetLong(L"True"), 1u);
    AddTyped(L" 7", L"LONGLONG", L"99"); // a LONGLONG could not even be read as LONG
    EXPECT_EQ(CVariableList::GetLong(L" 7"), 7u);

    // "0x" with no hexadecimal digit is not a number, so it can name a variable.
    AddTyped(L"0x", L"LONG", L"5");
    EXPECT_EQ(CVariableList::GetLong(L"0x"), 5u);
    EXPECT_EQ(CVariableList::ExtractValue(L"0x"), 5u);
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetLong(L"-"); }), "No such variable: -");
}

TEST_F(VariableStoreTest, LiteralsCutToEachGettersWidth) {
    // Except for LONGLONG, numbers are first limited to 32 bits and then cut: 0x100000000 becomes
    // 0xFFFFFFFF, hence 0xFF as BYTE, not 0. BOOL tests the whole number, so "256" is true
    // although its low byte is 0. A variable read as BOOL is judged by its low byte instead.
    struct {
        const wchar_t* text;
        std::array<std::uint64_t, 6> values; // PVOID, BOOL, BYTE, SHORT, LONG, LONGLONG
    } cases[] = {
        {L"0x1FF", {0x1FF, 1, 0xFF, 0x1FF, 0x1FF, 0x1FF}},
        {L"256", {256, 1, 0, 256, 256, 256}},
        {L"-1", {0xFFFFFFFF, 1, 0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull}},
        {L"0x100000000", {0xFFFFFFFF, 1, 0xFF, 0xFFFF, 0xFFFFFFFF, 0x100000000ull}},
        {L"0", {0, 0, 0, 0, 0, 0}},
        {L"true", {1, 1, 1, 1, 1, 1}},
        {L"nUlL", {0, 0, 0, 0, 0, 0}},
        {L"  +12 apples", {12, 1, 12, 12, 12, 12}},
    };
    for (const auto& c : cases) {
        for (int getter = 0; getter < 6; ++getter) {
            SCOPED_TRACE(Utf16ToUtf8(std::wstring(c.text) + L" as " + kTypeTexts[getter]));
            EXPECT_EQ(kGetters[getter](c.text), c.values[static_cast<std::size_t>(getter)]);
        }
    }
}

TEST_F(VariableStoreTest, ExtractValue) {
    AddTyped(L"n", L"BYTE", L"200");
    AddTyped(L"big", L"LONGLONG", L"5");
    EXPECT_EQ(CVariableList::ExtractValue(L"n"), 200u);
    // Text that is neither a literal nor a known variable counts as 0 here, where GetLong would
    // throw.
    EXPECT_EQ(CVariableList::ExtractValue(L"abc"), 0u);
    EXPECT_EQ(CVariableList::ExtractValue(L"True"), 1u);
    // A leading zero selects octal, so 010 is 8.
    EXPECT_EQ(CVariableList::ExtractValue(L"010"), 8u);
    // 5000000000 is above 4294967295, and the result stops at that limit instead of wrapping
    // around.
    EXPECT_EQ(CVariableList::ExtractValue(L"5000000000"), 0xFFFFFFFFu);
    // The declared type decides, not the value: 5 would fit a LONG, but a LONGLONG variable is
    // refused all the same.
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::ExtractValue(L"big"); }),
              "Variable 'big' not of type 'LONG'.");
    EXPECT_FALSE(CVariableList::VariableExists(L"abc"));
}

// The mismatches that throw in the tests above are queued as pane lines here, and the read then
// goes ahead. The fixture's PaneLines empties the queue on each call, so every comparison sees
// just the output of the call before it; keep each pair together when adding cases.
TEST_F(VariableStoreTest, ValidationRunReportsAndGoesOn) {
    AddTyped(L"big", L"LONGLONG", L"0x1122334455667788");
    AddTyped(L"d", L"LONG", L"7", true);
    AddTyped(L"dByte", L"BYTE", L"7", true);
    CVariable& d = CVariableList::GetVariable(L"d");
    for (std::uint8_t flag : {1, 2}) { // any non-zero flag is a validation run
        SCOPED_TRACE(static_cast<int>(flag));
        SetValidation(flag);

        // The read continues past the mismatch and delivers the low four bytes of the stored
        // value.
        EXPECT_EQ(CVariableList::GetLong(L"big"), 0x55667788u);
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'big' not of type 'LONG'.\r\n"});

        EXPECT_EQ(CVariableList::GetPVoidRef(L"big"), CVariableList::GetVariable(L"big").ValueSlot());
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'big' not of type 'PVOID'\r\n"});

        EXPECT_EQ(CVariableList::GetLongRef(L"d"), d.ValueSlot());
        EXPECT_EQ(PaneLines(),
                  std::vector<std::wstring>{L"Can't take a reference to a DEFINE variable: d\r\n"});

        // A mismatched define: one line, the type's.
        EXPECT_EQ(CVariableList::GetShortRef(L"d"), d.ValueSlot());
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'd' not of type 'SHORT'\r\n"});

        EXPECT_EQ(CVariableList::ExtractValue(L"big"), 0x55667788u);
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'big' not of type 'LONG'.\r\n"});

        // A missing name is reported and still ends in an exception.
        EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetBool(L"missing"); }),
                  "Variable does not exist:  missing");
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"No such variable: missing\r\n"});
        EXPECT_EQ(MessageOf<CTestSuiteException>([] { CVariableList::GetByteRef(L"missing"); }),
                  "Variable does not exist:  missing");
        EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"No such variable: missing\r\n"});

        // Compatible reads write nothing.
        EXPECT_EQ(CVariableList::GetLong(L"dByte"), 7u);
        EXPECT_EQ(CVariableList::GetLonglongRef(L"big"), CVariableList::GetVariable(L"big").ValueSlot());
        EXPECT_TRUE(PaneLines().empty());
    }
}

// The write covers eight bytes of a variable declared as BYTE, which works because the slot is
// that wide for every type. Reading 0x1FF back as BYTE gives 0xFF, while SHORT still sees the
// ninth bit.
TEST_F(VariableStoreTest, WritesThroughAReferenceKeepTheType) {
    AddTyped(L"b", L"BYTE", L"1");
    *CVariableList::GetLonglongRef(L"b") = 0x1FF;
    EXPECT_EQ(CVariableList::GetVariable(L"b").GetType(), eByte);
    EXPECT_EQ(CVariableList::GetByte(L"b"), 0xFF);
    EXPECT_EQ(CVariableList::GetShort(L"b"), 0x1FF);
}

// Reference getters hand out raw pointers into the store, and callers may hold them while further
// variables are declared. A container that relocates its elements as it grows would break this.
TEST_F(VariableStoreTest, EntriesNeverMoveWhileOthersAreAdded) {
    AddTyped(L"anchor", L"LONG", L"1");
    CVariable* variable = &CVariableList::GetVariable(L"anchor");
    std::uint32_t* slot = CVariableList::GetLongRef(L"anchor");
    for (int i = 0; i < 10000; ++i)
        AddTyped(L"v" + std::to_wstring(i), L"LONGLONG", std::to_wstring(i));
    // Names that sort before and after the anchor, so the tree rebalances around it.
    for (int i = 0; i < 1000; ++i)
        AddTyped(L"a" + std::to_wstring(i), L"BYTE", L"1");

    EXPECT_EQ(&CVariableList::GetVariable(L"anchor"), variable);
    EXPECT_EQ(CVariableList::GetLongRef(L"anchor"), slot);
    *slot = 0xCAFE;
    // The write went through the pointer taken before the 11000 additions; finding it by name
    // shows that the pointer still leads to the live entry.
    EXPECT_EQ(CVariableList::GetLong(L"anchor"), 0xCAFEu);
    EXPECT_EQ(CVariableList::GetLonglong(L"v9999"), 9999u);
}

} // namespace
