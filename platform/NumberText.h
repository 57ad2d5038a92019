// Whole numbers written as text, read the one way every setting is read: INI values, the settings
// store's environment values and the runner's command line, so that "0x10" means 16 wherever it is given.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class ENumberText { eNumber, eNotANumber, eTooLarge };

// Optional blanks and tabs, then digits with a C base prefix (0x hexadecimal, 0 octal, else decimal),
// then optional blanks, tabs and line breaks, and nothing else; no sign. out is written only for
// eNumber; eTooLarge is a number that does not fit in 32 bits.
ENumberText ReadUnsigned32(const std::string& text, std::uint32_t& out);

} // namespace platform
