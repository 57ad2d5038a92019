// What the services helper's endless run writes into its test i, so that a test can tell each record
// that reached the run log whole from one that did not.
#pragma once

#include <cstdint>
#include <string>

// From a few bytes to about 70 KB, so that records cross the run log's mapped windows and growth steps.
inline std::string EndlessMessages(std::uint64_t i) {
    const std::size_t size = (i * 7919) % 9 == 0 ? 70000 + i % 1000 : 10 + (i * 31) % 500;
    std::string text = "message " + std::to_string(i) + ":";
    for (std::size_t k = 0; text.size() < size; ++k)
        text += static_cast<char>('a' + (i + k) % 26);
    return text;
}
