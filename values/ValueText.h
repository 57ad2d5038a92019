// How value text becomes a typed value: keywords, numbers with sign and base prefix, saturation and the
// cut to each type's width; and the type texts.
#pragma once

#include "ztsuite/VariableList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CValueText {
public:
    // Reads a number: optional white space, optional sign, then "0x"/"0X" and hexadecimal digits, "0"
    // and octal digits, or decimal digits, up to the first character that does not belong to it (the
    // exact reading is platform::ReadNumberText; these saturate it).
    // Returns the number of characters read, 0 when the text does not begin with a number (value is
    // then 0). A magnitude beyond the range gives the range's largest value; "-" negates modulo 2^32
    // (Read32) or 2^64 (Read64).
    static std::size_t Read32(std::wstring_view text, std::uint32_t& value);
    static std::size_t Read64(std::wstring_view text, std::uint64_t& value);

    // "true", "false" or "NULL" in any letter case, as the whole text: true and value 1 or 0.
    static bool ReadKeyword(std::wstring_view text, bool& value);

    // The value of a text read as `type` (keyword, number cut to the type's width, or 0), zero-extended
    // to 64 bits. LONGLONG uses the 64-bit reading, every other type the 32-bit one; 0 for a type
    // outside 0 to 5.
    static std::uint64_t ValueOf(EDataType type, std::wstring_view text);
    // True when the text is a literal for a getter of `type` (a keyword, or it begins with a number);
    // then value is ValueOf(type, text).
    static bool LiteralValue(EDataType type, std::wstring_view text, std::uint64_t& value);

    // The type a type text names (exact, case-sensitive); false for any other text.
    static bool FindType(std::wstring_view typeText, EDataType& type);

    // The read-compatibility rule: may a value stored as `stored` be read, or passed by reference, as
    // `requested`?
    static bool CanRead(EDataType requested, EDataType stored);
};

// A value text read where a variable name or a literal may stand (an expression's leaf, a group's
// bounds): the variable's value read as LONG, else the literal read as LONG, exactly as
// CVariableList::ExtractValue reads it. A text that is neither reads as 0, and the run's reporter names
// it, once per key in a run (the leaf or the attribute it was read from), at `line` of the suite file.
std::uint32_t ReadValueOrName(const std::wstring& text, const void* key, int line);
