// The table below is the reference's "Children of the other containers" and "Attributes" put together;
// the schema itself only checks the vocabulary, so this is where "allowed here" is known.
#include "document/SuiteVocabulary.h"

#include "platform/EditDistance.h"

#include <algorithm>

namespace {

// Holds the suite's vocabulary as one constant table, with the children and attributes of each
// element, and answers questions about it for error messages. FindSuiteElement and
// SuiteElementNames both read the table behind SuiteElements, while NearestSuiteName and JoinNames
// work on whatever list the caller passes, such as one row's children. The lists shared by several
// rows stand first, since the table copies them when it is built.
const std::vector<std::wstring> kExecutables = {L"Function", L"Set", L"InfoPopup", L"BooleanPopup"};
const std::vector<std::wstring> kBooleans = {L"Comparison", L"And", L"Or", L"Not"};
const std::vector<std::wstring> kOperands = {L"Expression", L"Value"};

} // namespace

const std::vector<CSuiteElement>& SuiteElements() {
    // Built on the first call and constant afterwards, so pointers and references into it stay
    // valid until the program's statics are destroyed.
    static const std::vector<CSuiteElement> elements = {
        {L"TestSuite", {L"Version", L"DllLoadError", L"Variables", L"InitGroup", L"Group", L"ExitGroup"},
         {L"name", L"dll", L"products", L"alwaysload"}},
        {L"Version", {}, {L"RevisionNumber", L"RevisionDate"}},
        {L"DllLoadError", {}, {L"ErrorText"}},
        {L"Variables", {L"Local", L"Define"}, {}},
        {L"Local", {}, {L"name", L"type", L"value", L"ZTconfig"}},
        {L"Define", {}, {L"name", L"type", L"value", L"ZTconfig"}},
        {L"InitGroup", kExecutables, {}},
        {L"ExitGroup", kExecutables, {}},
        {L"Group",
         {L"NextIteration", L"Condition", L"LoopTerminate", L"Group", L"Function", L"Set", L"InfoPopup",
          L"BooleanPopup"},
         {L"name", L"iterator", L"from", L"to", L"interval", L"iterType", L"breakConditionType"}},
        {L"Function", {L"Condition", L"Parameter"}, {L"name", L"label", L"type"}},
        {L"Parameter", {}, {L"name", L"type", L"passed", L"value"}},
        {L"Set", {L"Condition", L"Expression", L"Value"}, {L"variable"}},
        {L"InfoPopup", {L"Condition"}, {L"text", L"button"}},
        {L"BooleanPopup", {L"Condition"}, {L"variable", L"text", L"yesButton", L"noButton"}},
        {L"NextIteration", kOperands, {}},
        {L"Condition", kBooleans, {}},
        {L"LoopTerminate", kBooleans, {}},
        {L"Comparison", kOperands, {L"operator"}},
        {L"And", kBooleans, {}},
        {L"Or", kBooleans, {}},
        {L"Not", kBooleans, {}},
        {L"Expression", kOperands, {L"operator"}},
        {L"Value", {}, {L"value"}},
    };
    return elements;
}

// Matches the exact, case-sensitive name. Null means the name is not in the vocabulary, and
// callers must test for it.
const CSuiteElement* FindSuiteElement(std::wstring_view name) {
    const auto& elements = SuiteElements();
    const auto it = std::find_if(elements.begin(), elements.end(), [&](const CSuiteElement& e) { return e.name == name; });
    return it == elements.end() ? nullptr : &*it;
}

const std::vector<std::wstring>& SuiteElementNames() {
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> all;
        for (const CSuiteElement& e : SuiteElements())
            all.push_back(e.name);
        return all;
    }();
    return names;
}

std::wstring NearestSuiteName(std::wstring_view typed, const std::vector<std::wstring>& known) {
    const std::wstring* nearest = nullptr;
    std::size_t best = 0;
    for (const std::wstring& candidate : known) {
        const std::size_t d = EditDistance(typed, candidate);
        // The strict comparison lets the earlier name win a tie, so the order of the list matters.
        if (!nearest || d < best) {
            // Points into the caller's list; the name is copied only on return.
            nearest = &candidate;
            best = d;
        }
    }
    // Further than a third of the name away, a guess would mislead more than it helps.
    if (nearest && best * 3 <= std::max(typed.size(), nearest->size()))
        return *nearest;
    return {};
}

// With " or " as last, three names give "A, B or C", two give "A or B", and one stands alone. An
// empty list gives an empty string. From two names on, last must not be null.
std::wstring JoinNames(const std::vector<std::wstring>& names, const wchar_t* last) {
    std::wstring text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? last : L", ";
        text += names[i];
    }
    return text;
}
