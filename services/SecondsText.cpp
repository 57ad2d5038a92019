// Durations as text, written once per step into the run log and once more per step into each report.
#include "services/SecondsText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// "00" to "99", two characters each.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

} // namespace

void AppendSeconds6(std::string& out, double seconds) {
    // Nearly every duration lies far enough from a tie to round to a whole microsecond here without
    // doubt: below 2^39 microseconds the product is off by less than 2^-14, so an offset up to 0.4999
    // cannot hide one. Any other value takes the general way.
    const double micros = seconds * 1e6;
    if (!std::signbit(seconds) && micros < 549755813888.0) {
        const auto n = static_cast<std::uint64_t>(micros + 0.5);
        if (std::fabs(micros - static_cast<double>(n)) <= 0.4999) {
            char text[32];
            char* end = std::to_chars(text, text + 20, n / 1000000).ptr;
            *end++ = '.';
            const auto fraction = static_cast<std::uint32_t>(n % 1000000);
            std::memcpy(end, kDigitPairs.data() + 2 * (fraction / 10000), 2);
            std::memcpy(end + 2, kDigitPairs.data() + 2 * (fraction / 100 % 100), 2);
            std::memcpy(end + 4, kDigitPairs.data() + 2 * (fraction % 100), 2);
            out.append(text, end + 6);
            return;
        }
    }
    char text[400]; // the longest double in fixed notation with six decimals fits
    out.append(text, std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 6).ptr);
}

double Seconds6Value(double seconds) {
    const double micros = seconds * 1e6;
    if (!std::signbit(seconds) && micros < 549755813888.0) {
        const auto whole = static_cast<double>(static_cast<std::uint64_t>(micros + 0.5));
        // The nearest double to n / 10^6, as reading the six decimals gives it.
        if (std::fabs(micros - whole) <= 0.4999)
            return whole / 1e6;
    }
    std::string text;
    AppendSeconds6(text, seconds);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return value;
}
