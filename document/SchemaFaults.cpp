// The schema only checks the vocabulary, so its errors are few in kind: an element it does not know
// (or one outside the suite's namespace), a root it has no declaration for, and text where only
// elements may stand. Each is said with what the author can change.
#include "document/SchemaFaults.h"

#include "document/SuiteVocabulary.h"
#include "platform/EditDistance.h"
#include "services/DOMDoc.h"

#include <cwctype>

namespace {

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

std::wstring InQuotes(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// " Did you mean Function?" (with a word on letter case when that is the only difference), or "".
std::wstring Suggestion(const std::wstring& typed, const std::vector<std::wstring>& known) {
    const std::wstring nearest = NearestSuiteName(typed, known);
    if (nearest.empty() || nearest == typed)
        return {};
    std::wstring text = L" Did you mean " + nearest + L"?";
    if (EditDistance(typed, nearest) == 0)
        text += L" (names are case-sensitive)";
    return text;
}

// " Allowed in Group: NextIteration, Condition, ... or BooleanPopup." / " Parameter holds no elements."
std::wstring AllowedIn(const std::wstring& parent) {
    const CSuiteElement* container = FindSuiteElement(parent);
    if (container == nullptr)
        return {};
    if (container->children.empty())
        return L" " + parent + L" holds no elements.";
    return L" Allowed in " + parent + L": " + JoinNames(container->children) + L".";
}

std::wstring WhichNamespace(const std::wstring& ns) {
    return ns.empty() ? std::wstring(L"no namespace") : L"the namespace " + InQuotes(ns);
}

std::wstring Root(const CDOMDocError& e, const std::wstring& suite) {
    const std::wstring start = L"<TestSuite xmlns=" + InQuotes(suite) + L">";
    if (e.elementNamespace == suite)
        return L"The root element " + Quoted(e.writtenName) + L" is not TestSuite." +
               Suggestion(e.element, {L"TestSuite"}) + L" A suite document starts with " + start + L".";
    const bool isSuite = e.element == L"TestSuite";
    std::wstring text = L"The root element " + (isSuite ? e.writtenName : Quoted(e.writtenName)) + L" is in " +
                        WhichNamespace(e.elementNamespace) +
                        (e.elementNamespace.empty() ? L"" : L", not in the suite namespace") + L".";
    if (!isSuite)
        text += Suggestion(e.element, {L"TestSuite"});
    return text + L" A suite document starts with " + start + L", and every element in it is in that namespace.";
}

std::wstring Unexpected(const CDOMDocError& e, const std::wstring& suite) {
    const std::wstring in = e.parent.empty() ? std::wstring() : L" in " + e.parent;
    const CSuiteElement* known = FindSuiteElement(e.element);
    if (e.elementNamespace != suite && known != nullptr)
        return L"Element " + e.writtenName + in + L" is in " + WhichNamespace(e.elementNamespace) +
               L", not in the suite namespace " + InQuotes(suite) + L": write it as <" + e.element +
               L"> in that namespace" +
               (e.elementNamespace.empty() ? L" (an xmlns=\"\" on it or around it takes it out)." : L", without a prefix.");
    // Among the names allowed here first: that is nearly always what was meant.
    const CSuiteElement* container = FindSuiteElement(e.parent);
    std::wstring suggestion = container != nullptr ? Suggestion(e.element, container->children) : std::wstring();
    if (suggestion.empty())
        suggestion = Suggestion(e.element, SuiteElementNames());
    std::wstring text = L"Unknown element " + Quoted(e.writtenName) + in;
    if (e.elementNamespace != suite)
        text += L" (in " + WhichNamespace(e.elementNamespace) + L"; suite elements are in " + InQuotes(suite) + L")";
    return text + L"." + suggestion + AllowedIn(e.parent);
}

// The text as one line, cut to what is enough to find it by.
std::wstring Excerpt(const std::wstring& text) {
    constexpr std::size_t kShown = 40;
    std::wstring line;
    for (const wchar_t c : text) {
        const bool blank = std::iswspace(static_cast<wint_t>(c)) != 0;
        if (blank && (line.empty() || line.back() == L' '))
            continue;
        line += blank ? L' ' : c;
    }
    while (!line.empty() && line.back() == L' ')
        line.pop_back();
    return line.size() > kShown ? line.substr(0, kShown) + L"..." : line;
}

std::wstring Text(const CDOMDocError& e) {
    return e.element + L" holds text (" + InQuotes(Excerpt(e.text)) +
           L"), where only elements and comments may stand: give the value as an attribute, or make the text "
           L"a comment (<!-- ... -->)." +
           AllowedIn(e.element);
}

} // namespace

std::wstring DescribeSchemaFault(const CDOMDocError& error, const std::wstring& suiteNamespace) {
    switch (error.fault) {
    case EDOMDocFault::eUndeclaredRoot:
        return Root(error, suiteNamespace);
    case EDOMDocFault::eUnexpectedElement:
        return Unexpected(error, suiteNamespace);
    case EDOMDocFault::eTextContent:
        return Text(error);
    case EDOMDocFault::eNone:
        break;
    }
    return error.message;
}
