// Whole numbers written as text, read in one place. ReadNumberText is the one reading of digits, sign
// and base prefix, exact and unsaturated: a variable's value text saturates and cuts it to a type's
// width (values/ValueText.h), the suite check compares it with what the run will use, and the
// settings (INI values, the settings store's environment values, the runner's command line) take it
// under stricter rules of their own, ReadUnsigned32, so that "0x10" means 16 wherever it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What a number written as text stands for, before any reader saturates it or cuts it to a width.
struct CNumberReading {
    bool negative = false;
    bool overflow = false;  // the magnitude is beyond 64 bits; `magnitude` then means nothing
    std::uint64_t magnitude = 0;
    std::size_t end = 0;    // where the number stops in the text
    bool octalStop = false; // it stopped at an 8 or a 9 after a leading 0
};

// Optional white space (blank, tab, line feed, vertical tab, form feed, carriage return), an optional
// sign, then "0x"/"0X" and hexadecimal digits, "0" and octal digits, or decimal digits, up to the first
// character that does not belong to the number. False when the text does not begin with a number (a
// sign, or a "0x", not followed by a digit of its base is none); `number` holds what was read so far.
// Written out by hand rather than with strtoul, whose reading depends on the locale, reports
// overflow through errno and reads "0x" as the number 0. Inline: every literal of a run is read here.
template <class Char>
bool ReadNumberText(std::basic_string_view<Char> text, CNumberReading& number) {
    number = CNumberReading{};
    const auto blank = [](Char c) {
        return c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('\f') ||
               c == Char('\r');
    };
    const auto digitValue = [](Char c) -> unsigned {
        if (c >= Char('0') && c <= Char('9'))
            return static_cast<unsigned>(c - Char('0'));
        if (c >= Char('a') && c <= Char('f'))
            return static_cast<unsigned>(c - Char('a')) + 10;
        if (c >= Char('A') && c <= Char('F'))
            return static_cast<unsigned>(c - Char('A')) + 10;
        return 99;
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && blank(text[i]))
        ++i;
    if (i < n && (text[i] == Char('+') || text[i] == Char('-')))
        number.negative = text[i++] == Char('-');
    unsigned base = 10;
    if (i + 1 < n && text[i] == Char('0') && (text[i + 1] == Char('x') || text[i + 1] == Char('X'))) {
        base = 16;
        i += 2;
    } else if (i < n && text[i] == Char('0')) {
        // The leading 0 is itself the first octal digit, so "0" alone is the number 0.
        base = 8;
    }
    const std::size_t first = i;
    for (; i < n; ++i) {
        const unsigned digit = digitValue(text[i]);
        if (digit >= base) {
            number.octalStop = base == 8 && (text[i] == Char('8') || text[i] == Char('9'));
            break;
        }
        if (__builtin_mul_overflow(number.magnitude, base, &number.magnitude) ||
            __builtin_add_overflow(number.magnitude, digit, &number.magnitude))
            number.overflow = true;
    }
    number.end = i;
    return i > first;
}

enum class ENumberText { eNumber, eNotANumber, eTooLarge };

// A setting's number: optional blanks and tabs, then digits with a C base prefix (0x hexadecimal, 0
// octal, else decimal), then optional blanks, tabs and line breaks, and nothing else; no sign. The
// text ends at its first NUL. out is written only for eNumber; eTooLarge is a number that does not fit
// in 32 bits. Stricter than a value text on purpose: a setting is the whole text, and a sign or a word
// after the number is a mistake to refuse rather than a value to cut.
ENumberText ReadUnsigned32(const std::string& text, std::uint32_t& out);

} // namespace platform
