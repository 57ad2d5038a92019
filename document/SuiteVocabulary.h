// The vocabulary of a suite document as docs/suite-format.md names it: every element, the elements each
// may hold and the attributes each has a meaning for. The load's messages and `check` read this one table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CSuiteElement {
    std::wstring name;
    std::vector<std::wstring> children;   // the elements it may hold, in the reference's order
    std::vector<std::wstring> attributes; // the attributes it has a meaning for
};

// Every element of the format, TestSuite first. Lives as long as the process.
const std::vector<CSuiteElement>& SuiteElements();
// The element of that name (case-sensitive, no prefix); null for a name the format does not have.
const CSuiteElement* FindSuiteElement(std::wstring_view name);
// The names of all the elements, in the order of SuiteElements.
const std::vector<std::wstring>& SuiteElementNames();

// The name in `known` nearest to a mistyped one (edits without regard to letter case), when it is within
// a third of the longer name's length; empty when none is that near or `known` is empty.
std::wstring NearestSuiteName(std::wstring_view typed, const std::vector<std::wstring>& known);

// "A, B or C"; "" for none.
std::wstring JoinNames(const std::vector<std::wstring>& names, const wchar_t* last = L" or ");
