// A setting's number: the shared reading, and what it would let through besides a plain number (a
// sign, leading or trailing text, a value past 32 bits) refused here.
#include "platform/NumberText.h"

#include <cstring>

namespace platform {

ENumberText ReadUnsigned32(const std::string& text, std::uint32_t& out) {
    // Up to the first NUL, as the C string it always was read as.
    const std::string_view whole(text.c_str(), std::strlen(text.c_str()));
    std::size_t start = 0;
    while (start < whole.size() && (whole[start] == ' ' || whole[start] == '\t'))
        ++start;
    if (start == whole.size() || whole[start] < '0' || whole[start] > '9')
        return ENumberText::eNotANumber; // empty, signed or not a number
    const std::string_view rest = whole.substr(start);
    CNumberReading number;
    if (!ReadNumberText(rest, number))
        return ENumberText::eNotANumber; // a "0x" without a digit after it
    std::size_t end = number.end;
    while (end < rest.size() && (rest[end] == ' ' || rest[end] == '\t' || rest[end] == '\r' || rest[end] == '\n'))
        ++end;
    if (end != rest.size())
        return ENumberText::eNotANumber;
    if (number.overflow || number.magnitude > 0xFFFFFFFFull)
        return ENumberText::eTooLarge;
    out = static_cast<std::uint32_t>(number.magnitude);
    return ENumberText::eNumber;
}

} // namespace platform
