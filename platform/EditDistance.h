// How far a typed name is from a known one, for the "did you mean" of options, commands, elements and
// attributes.
#pragma once

#include <cstddef>
#include <string_view>

// Edits between two names (insert, delete, replace, swap two neighbours; ASCII and other letters compared
// without regard to case): how far a typo is from what was meant.
std::size_t EditDistance(std::wstring_view a, std::wstring_view b);
