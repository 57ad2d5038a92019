// strtoul does the reading; what it would let through besides a plain number (a sign, leading text,
// trailing text, a value past 32 bits) is refused here.
#include "platform/NumberText.h"

#include <cerrno>
#include <cstdlib>

namespace platform {

ENumberText ReadUnsigned32(const std::string& text, std::uint32_t& out) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '9')
        return ENumberText::eNotANumber; // empty, signed or not a number
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(p, &end, 0);
    const bool overflow = errno == ERANGE;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end != '\0')
        return ENumberText::eNotANumber;
    if (overflow || number > 0xFFFFFFFFull)
        return ENumberText::eTooLarge;
    out = static_cast<std::uint32_t>(number);
    return ENumberText::eNumber;
}

} // namespace platform
