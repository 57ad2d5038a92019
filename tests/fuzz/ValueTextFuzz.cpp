// The value reader: every text reads without fault, and the readings keep the properties the engine
// relies on (the count read, saturation, the cut to each type's width, literals versus names).
#include "FuzzSupport.h"

#include "values/ValueText.h"
#include "ztsuite/VariableList.h"

#include <string>

namespace {

constexpr std::uint64_t kWidthMask[] = {~0ull, 1ull, 0xFFull, 0xFFFFull, 0xFFFFFFFFull, ~0ull};

// The input's bytes as wide characters: each byte, or pairs of bytes for characters beyond Latin-1.
std::wstring Widen(fuzz::CInput& in) {
    std::wstring text;
    while (!in.Empty() && text.size() < 64) {
        const std::uint8_t b = in.Byte();
        text += b == 0xFF ? static_cast<wchar_t>(0x100 + in.Byte() * 0x101) : static_cast<wchar_t>(b);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::CInput in(data, size);
    const std::wstring text = Widen(in);

    std::uint32_t v32 = 1;
    std::uint64_t v64 = 1;
    const std::size_t n32 = CValueText::Read32(text, v32);
    const std::size_t n64 = CValueText::Read64(text, v64);
    // One grammar for both widths; only the range differs.
    FUZZ_CHECK(n32 == n64);
    FUZZ_CHECK(n32 <= text.size());
    if (n32 == 0) {
        FUZZ_CHECK(v32 == 0 && v64 == 0);
    } else {
        // What follows the number does not change it, and the number alone reads the same.
        std::uint32_t again = 0;
        FUZZ_CHECK(CValueText::Read32(text.substr(0, n32), again) == n32 && again == v32);
        std::uint64_t again64 = 0;
        FUZZ_CHECK(CValueText::Read64(text.substr(0, n64) + L"z", again64) == n64 && again64 == v64);
        // A 64-bit reading that is not saturated and fits 32 bits unsigned is the 32-bit reading.
        if (v64 != ~0ull && v64 <= 0xFFFFFFFFull && text.find(L'-') == std::wstring::npos)
            FUZZ_CHECK(v32 == v64);
    }

    bool keyword = false;
    const bool isKeyword = CValueText::ReadKeyword(text, keyword);
    for (int t = -1; t <= 6; ++t) {
        const auto type = static_cast<EDataType>(t);
        std::uint64_t literal = 7;
        const bool isLiteral = CValueText::LiteralValue(type, text, literal);
        FUZZ_CHECK(CValueText::ValueOf(type, text) == literal);
        if (t < ePVoid || t > eLonglong) {
            FUZZ_CHECK(!isLiteral && literal == 0);
            continue;
        }
        FUZZ_CHECK(isLiteral == (isKeyword || n32 != 0));
        FUZZ_CHECK((literal & ~kWidthMask[t]) == 0);
        if (isKeyword)
            FUZZ_CHECK(literal == (keyword ? 1u : 0u));
        else if (t == eLonglong)
            FUZZ_CHECK(literal == v64);
        else if (t != eBool)
            FUZZ_CHECK(literal == (v32 & kWidthMask[t]));
        else
            FUZZ_CHECK(literal == (v32 != 0 ? 1u : 0u));
    }

    EDataType found{};
    if (CValueText::FindType(text, found))
        FUZZ_CHECK(GetTypeName(found) == text);

    // With no variable of that name, a text is read as a LONG literal.
    if (!CVariableList::VariableExists(text))
        FUZZ_CHECK(CVariableList::ExtractValue(text) == CValueText::ValueOf(eLong, text));
    return 0;
}
