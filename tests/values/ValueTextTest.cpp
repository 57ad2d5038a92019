// Value text: number readings, the value a type text and value text give, type texts and the display.
#include "values/ValueText.h"

#include "platform/Utf.h"
#include "ValuesFixture.h"
#include "ztsuite/Exceptions.h"

#include <cstdio>

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax64 = 0xFFFFFFFFFFFFFFFFull;

TEST(ValueTextReading, NumbersIn32And64BitReadings) {
    // The consumed count covers blanks, sign and prefix: "  +0x10" gives 2 + 1 + 4 = 7. A minus
    // sign wraps the value at the reading's width, so "-4294967295" is 1 in 32 bits. Too large a
    // number saturates and drops the sign: "-5000000000" is the maximum in 32 bits, but in 64 bits
    // it fits and wraps to 2^64 - 5000000000.
    struct {
        const wchar_t* text;
        std::size_t consumed; // 0: not a number
        std::uint32_t value32;
        std::uint64_t value64;
    } cases[] = {
        {L"0", 1, 0, 0},
        {L"42", 2, 42, 42},
        {L"  +0x10", 7, 16, 16},
        {L"0XfF", 4, 255, 255},
        {L"010", 3, 8, 8},
        {L"0777", 4, 511, 511},
        {L"08", 1, 0, 0}, // octal stops at the 8
        {L"0778", 3, 63, 63},
        {L"00x5", 2, 0, 0}, // "0" then octal "0", stops at the x
        {L"12abc", 2, 12, 12},
        {L"\t\n\v\f\r 7", 7, 7, 7},
        {L"-1", 2, kMax32, kMax64},
        {L"-0x10", 5, 0xFFFFFFF0u, 0xFFFFFFFFFFFFFFF0ull},
        {L"4294967295", 10, kMax32, 4294967295ull},
        {L"4294967296", 10, kMax32, 4294967296ull},
        {L"5000000000", 10, kMax32, 5000000000ull},
        {L"0x1FFFFFFFF", 11, kMax32, 0x1FFFFFFFFull},
        {L"18446744073709551615", 20, kMax32, kMax64},
        {L"18446744073709551616", 20, kMax32, kMax64},
        {L"-4294967295", 11, 1, 18446744069414584321ull},
        // Beyond the range the largest value wins over the sign.
        {L"-5000000000", 11, kMax32, 18446744068709551616ull},
        {L"-99999999999999999999999", 24, kMax32, kMax64},
        // Digits past the overflow are still part of the number.
        {L"99999999999999999999999zz", 23, kMax32, kMax64},
        // No digit where the number must begin.
        {L"", 0, 0, 0},
        {L"   ", 0, 0, 0},
        {L"+", 0, 0, 0},
        {L"-", 0, 0, 0},
        {L"+ 5", 0, 0, 0},
        {L"--5", 0, 0, 0},
        {L"0x", 0, 0, 0},
        {L"0X", 0, 0, 0},
        {L"0xg", 0, 0, 0},
        {L"-0x", 0, 0, 0},
        {L"abc", 0, 0, 0},
        {L"x10", 0, 0, 0},
        {L"\uFF11", 0, 0, 0}, // a full-width digit is not a digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        // The start value 123 is no expected result, so the rows without a number also prove that
        // a failed reading sets the output to 0. Both widths must consume the same length, even
        // where the 32-bit value has overflowed.
        std::uint32_t value32 = 123;
        std::uint64_t value64 = 123;
        EXPECT_EQ(CValueText::Read32(c.text, value32), c.consumed);
        EXPECT_EQ(value32, c.value32);
        EXPECT_EQ(CValueText::Read64(c.text, value64), c.consumed);
        EXPECT_EQ(value64, c.value64);
    }
}

TEST(ValueTextReading, KeywordsIgnoreCaseButMustBeTheWholeText) {
    struct {
        const wchar_t* text;
        bool isKeyword;
        bool value;
    } cases[] = {
        {L"true", true, true},   {L"TRUE", true, true},    {L"tRuE", true, true},    {L"false", true, false},
        {L"False", true, false}, {L"NULL", true, false},   {L"null", true, false},   {L"NuLl", true, false},
        {L"yes", false, false},  {L" true", false, false}, {L"true ", false, false}, {L"truex", false, false},
        {L"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        // Starting from the opposite of the expected value shows that ReadKeyword really writes
        // its output. For a text that is no keyword the output is not checked.
        bool value = !c.value;
        EXPECT_EQ(CValueText::ReadKeyword(c.text, value), c.isKeyword);
        if (c.isKeyword) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ValueTextType, TypeTextsAreExactAndCaseSensitive) {
    const wchar_t* names[] = {L"PVOID", L"BOOL", L"BYTE", L"SHORT", L"LONG", L"LONGLONG"};
    // The enum values 0 to 5 follow the order of this array, so moving a name in either place
    // breaks the match. The start value -1 for found is no type, which shows that FindType sets
    // it.
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(GetTypeName(static_cast<EDataType>(t)), names[t]);
        EDataType found = static_cast<EDataType>(-1);
        ASSERT_TRUE(CValueText::FindType(names[t], found));
        EXPECT_EQ(found, static_cast<EDataType>(t));
    }
    // 6 and -1 lie just outside the range on both sides and give an empty name, not an exception.
    EXPECT_EQ(GetTypeName(static_cast<EDataType>(6)), L"");
    EXPECT_EQ(GetTypeName(static_cast<EDataType>(-1)), L"");

    for (const wchar_t* text : {L"long", L"Long", L"bool", L"LONG ", L" LONG", L"", L"DWORD"}) {
        SCOPED_TRACE(Utf16ToUtf8(text));
        EDataType found = eShort;
        EXPECT_FALSE(CValueText::FindType(text, found));
        // The constructor throws for the same texts that FindType refuses and puts the text
        // unchanged at the end of the message; for the empty text the message ends in a blank.
        EXPECT_EQ(MessageOf<CTestSuiteException>([&] { CVariable(text, L"1", false); }),
                  "Unrecognized Variable Type: " + Utf16ToUtf8(text));
    }
}

TEST(ValueTextVariable, ValueTextGivesTheTypedValueInAllEightBytes) {
    // Types other than LONGLONG start from the 32-bit reading and are then narrowed, with zeros
    // above: BYTE "300" is 300 - 256 = 44, and LONG "-1" fills the low four bytes alone. BOOL
    // tests that reading for non-zero, so "0x100000000" is 1 because it saturates; cutting it to
    // 32 bits would have given 0. Keywords give 1 or 0 for number types too.
    struct {
        const wchar_t* type;
        const wchar_t* value;
        std::uint64_t slot;
    } cases[] = {
        {L"LONG", L"  +0x10", 16},
        {L"LONG", L"010", 8},
        {L"LONG", L"08", 0},
        {L"LONG", L"12abc", 12},
        {L"LONG", L"abc", 0},
        {L"LONG", L"", 0},
        {L"LONG", L"true ", 0}, // not a keyword, not a number
        {L"LONG", L"-1", 0xFFFFFFFFull},
        {L"LONG", L"5000000000", 0xFFFFFFFFull},
        {L"BOOL", L"2", 1},
        {L"BOOL", L"0", 0},
        {L"BOOL", L"NuLl", 0},
        {L"BOOL", L"yes", 0},
        {L"BOOL", L"TRUE", 1},
        {L"BOOL", L"0x100000000", 1}, // saturates to a non-zero 32-bit value
        {L"BYTE", L"300", 44},
        {L"BYTE", L"0x1FF", 255},
        {L"BYTE", L"-1", 255},
        {L"SHORT", L"-1", 65535},
        {L"SHORT", L"0x12345", 0x2345},
        {L"SHORT", L"true", 1},
        {L"PVOID", L"-1", 0xFFFFFFFFull},          // the 32-bit reading, widened with zeros
        {L"PVOID", L"0x1FFFFFFFF", 0xFFFFFFFFull}, // no PVOID above 4294967295 by text
        {L"PVOID", L"null", 0},
        {L"LONGLONG", L"-1", kMax64},
        {L"LONGLONG", L"0x1FFFFFFFF", 0x1FFFFFFFFull},
        {L"LONGLONG", L"99999999999999999999", kMax64},
        {L"LONGLONG", L"False", 0},
        {L"LONGLONG", L"True", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(std::wstring(c.type) + L" " + c.value));
        const CVariable variable(c.type, c.value, false);
        EXPECT_EQ(variable.GetRawValue(), c.slot);
        EDataType expectedType = ePVoid;
        ASSERT_TRUE(CValueText::FindType(c.type, expectedType));
        EXPECT_EQ(variable.GetType(), expectedType);
    }
}

TEST(ValueTextVariable, ConstructionSetsFlagsAndLeavesTextsEmpty) {
    const CVariable defined(L"BYTE", L"7", true);
    EXPECT_TRUE(defined.IsDefine());
    EXPECT_TRUE(defined.GetConfigName().empty());
    EXPECT_TRUE(defined.GetDisplayText().empty());
    EXPECT_FALSE(CVariable(L"BYTE", L"7", false).IsDefine());

    const CVariable fresh;
    EXPECT_EQ(fresh.GetType(), ePVoid);
    EXPECT_FALSE(fresh.IsDefine());
    EXPECT_EQ(fresh.GetRawValue(), 0u);
}

TEST(ValueTextVariable, CopiesCarryEveryField) {
    CVariable original(L"SHORT", L"0x1234", true);
    original.SetConfigName(L"LOG_TYPE");
    // The display text stays empty until this call builds it, so without it the copy would have no
    // text to carry. The null out pointer asks for the text to be stored without handing it back.
    original.GetDisplayString(nullptr, false);
    const CVariable copy = original;
    EXPECT_EQ(copy.GetType(), eShort);
    EXPECT_TRUE(copy.IsDefine());
    EXPECT_EQ(copy.GetConfigName(), L"LOG_TYPE");
    EXPECT_EQ(copy.GetRawValue(), 0x1234u);
    EXPECT_EQ(copy.GetDisplayText(), L"SHORT: 0x1234 (4660)");
    // The copy has a slot of its own, so a pointer to the original's slot does not reach the
    // copy's value.
    EXPECT_NE(copy.ValueSlot(), original.ValueSlot());
}

TEST(ValueTextVariable, StoreValueWritesOnlyTheTypesWidth) {
    // The filler shows which bytes StoreValue touched: a BYTE write of 0x1234 puts 34 in the low
    // byte and leaves seven bytes of AA. BOOL is reduced to 0 or 1 before it is stored, so 5
    // becomes 01.
    constexpr std::uint64_t kFilled = 0xAAAAAAAAAAAAAAAAull;
    struct {
        EDataType type;
        std::uint64_t stored;
        std::uint64_t slot;
    } cases[] = {
        {eBool, 5, 0xAAAAAAAAAAAAAA01ull},
        {eBool, 0x100, 0xAAAAAAAAAAAAAA01ull}, // not zero, though its low byte is
        {eBool, 0, 0xAAAAAAAAAAAAAA00ull},
        {eByte, 0x1234, 0xAAAAAAAAAAAAAA34ull},
        {eShort, 0x12345, 0xAAAAAAAAAAAA2345ull},
        {eLong, 0x123456789ull, 0xAAAAAAAA23456789ull},
        {eLonglong, 0x0102030405060708ull, 0x0102030405060708ull},
        {ePVoid, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {static_cast<EDataType>(7), 1, kFilled}, // no type: left alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        CVariable variable;
        // SetRawValue replaces all eight bytes and SetType leaves them alone, so the filler is
        // still complete when StoreValue runs.
        variable.SetRawValue(kFilled);
        variable.SetType(c.type);
        variable.StoreValue(c.stored);
        EXPECT_EQ(variable.GetRawValue(), c.slot);
        EXPECT_EQ(variable.GetType(), c.type);
    }
}

TEST(ValueTextVariable, ReadAsTakesTheLowOrderBytes) {
    CVariable variable;
    // Eight different bytes show which ones each read takes. The width comes from the type passed
    // in and not from the variable's own type, which stays PVOID here. BOOL gives the raw byte
    // 0x88 and not 1, unlike StoreValue, and a value that is no type gives 0.
    variable.SetRawValue(0x1122334455667788ull);
    EXPECT_EQ(variable.ReadAs(ePVoid), 0x1122334455667788ull);
    EXPECT_EQ(variable.ReadAs(eLonglong), 0x1122334455667788ull);
    EXPECT_EQ(variable.ReadAs(eLong), 0x55667788ull);
    EXPECT_EQ(variable.ReadAs(eShort), 0x7788ull);
    EXPECT_EQ(variable.ReadAs(eByte), 0x88ull);
    EXPECT_EQ(variable.ReadAs(eBool), 0x88ull);
    EXPECT_EQ(variable.ReadAs(static_cast<EDataType>(6)), 0u);
}

std::wstring AddressText(const void* address) {
    // Sixteen digits and the terminator need 17 places, so 32 leave room. The format has to match
    // the displayed address: upper-case hex, padded with zeros, without a 0x prefix.
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return buffer;
}

TEST(ValueTextDisplay, ValuePartByType) {
    // The hex part is padded to the type's width, two digits for BYTE up to sixteen for LONGLONG,
    // and is followed by the decimal value. Bytes above the width are ignored: BYTE with 0x1234 in
    // its slot shows 0x34 (52). PVOID has neither prefix nor decimal part, and a value that is no
    // type shows an empty name and <NONE>.
    struct {
        EDataType type;
        std::uint64_t slot;
        const wchar_t* text;
    } cases[] = {
        {ePVoid, 0xFF, L"PVOID: 00000000000000FF"},
        {ePVoid, 0xDEADBEEFCAFEF00Dull, L"PVOID: DEADBEEFCAFEF00D"},
        {eBool, 1, L"BOOL: TRUE"},
        {eBool, 2, L"BOOL: TRUE"},
        {eBool, 0, L"BOOL: FALSE"},
        {eBool, 0x100, L"BOOL: FALSE"}, // only the first byte counts
        {eByte, 7, L"BYTE: 0x07 (7)"},
        {eByte, 0x1234, L"BYTE: 0x34 (52)"},
        {eShort, 65535, L"SHORT: 0xFFFF (65535)"},
        {eShort, 0xFF, L"SHORT: 0x00FF (255)"},
        {eLong, 42, L"LONG: 0x0000002A (42)"},
        {eLong, 0x1FFFFFFFFull, L"LONG: 0xFFFFFFFF (4294967295)"},
        {eLonglong, 0xFF, L"LONGLONG: 0x00000000000000FF (255)"},
        {eLonglong, kMax64, L"LONGLONG: 0xFFFFFFFFFFFFFFFF (18446744073709551615)"},
        {static_cast<EDataType>(6), 5, L": <NONE>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        CVariable variable;
        variable.SetType(c.type);
        variable.SetRawValue(c.slot);
        wchar_t* out = reinterpret_cast<wchar_t*>(&variable); // any non-null value: must be replaced
        variable.GetDisplayString(&out, false);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::wstring(out), c.text);
        // The pointer leads into text held by the variable: the caller has nothing to free and
        // must not use it after the variable is gone.
        EXPECT_EQ(out, variable.GetDisplayText().c_str());
    }
}

TEST(ValueTextDisplay, AddressPartShowsTheValueSlot) {
    CVariable variable(L"BYTE", L"7", false);
    wchar_t* out = nullptr;
    variable.GetDisplayString(&out, true);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::wstring(out), L"BYTE: 0x07 (7), addr=" + AddressText(variable.ValueSlot()));

    // A type without a text has no slot to show.
    variable.SetType(static_cast<EDataType>(9));
    variable.GetDisplayString(&out, true);
    EXPECT_EQ(std::wstring(out), L": <NONE>, addr=0000000000000000");

    // The text is replaced by the next call; the pointer then shows the new text.
    variable.SetType(eLong);
    variable.GetDisplayString(&out, false);
    // The 7 given at construction is still there after two type changes, since SetType does not
    // convert the value; shown as a LONG it gets eight hex digits.
    EXPECT_EQ(std::wstring(out), L"LONG: 0x00000007 (7)");
    variable.GetDisplayString(nullptr, true); // a null out is allowed
    EXPECT_EQ(variable.GetDisplayText(), L"LONG: 0x00000007 (7), addr=" + AddressText(variable.ValueSlot()));
}

} // namespace
