// The names a report gives its test cases, unique within it: the JUnit readers fold test cases with the
// same (classname, name) into one and hide all but one result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// A pair met before gets " #2", " #3", ... (the first of them not taken yet).
//
// What it remembers stays small however long a loop runs: the names of a loop's passes, "Step [i=3,
// j=7]", are remembered per step and group path as the arithmetic progressions the pass numbers run
// through, so a loop that counts costs the same after a thousand passes as after a billion. Only
// numbers that break the pattern (an iterator set back, a next-iteration expression) are remembered one
// by one, as are names without pass numbers, whose number the suite's nodes bound.
class CUniqueNames {
public:
    CUniqueNames();
    ~CUniqueNames();
    CUniqueNames(CUniqueNames&&) noexcept;
    CUniqueNames& operator=(CUniqueNames&&) noexcept;

    // name becomes the first of name, "name #2", "name #3", ... not taken yet under classname, and is
    // taken.
    void Take(std::string_view classname, std::string& name);
    // How many entries remember the names taken so far: what a long run costs.
    std::size_t Remembered() const;

private:
    struct CPasses;

    // True when the pair was not taken before; it is taken now.
    bool Insert(std::string_view classname, std::string_view name);

    std::unordered_set<std::uint64_t> m_Plain; // 64-bit hashes of names without pass numbers
    std::unordered_map<std::string, CPasses> m_Passes;
    // Per (classname, name) that came again: the suffix number to try first. Names once taken stay
    // taken, so every number below it is still taken, and a name repeated n times costs n tries in all
    // rather than n * n / 2.
    std::unordered_map<std::uint64_t, unsigned> m_NextSuffix;
    std::string m_Key; // reused
};
