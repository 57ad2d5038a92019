// The executable elements of a suite (Function, Set, InfoPopup, BooleanPopup): each becomes one node,
// which goes to the init list, the displayed tree or the exit list by where the element stands.
// Until a node is handed over, everything built for it is held here and released if the element fails.
#include "document/DOMDocTestSuite.h"

#include "calls/FunctionNodeInfo.h"
#include "engine/CallTree.h"
#include "nodes/BoolPopupNodeInfo.h"
#include "nodes/InfoPopupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "nodes/SetNodeInfo.h"
#include "platform/Utf.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "values/ValueText.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {
// The popups share the group's wording although they take neither.
const wchar_t* const kPopupSuffix = L"'.  Expecting 'Expression' or 'Value'.";
const CString kParameterType = L"Parameter";

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}
} // namespace

void CDOMDocTestSuite::Place(XmlElement element, EFunctionType type, std::unique_ptr<CNodeInfo> node) {
    // For the run's messages that name the node at fault.
    m_callTree.SetNodeLine(node.get(), LineOf(element));
    switch (type) {
    case eInit:
        m_callTree.AddInitNode(node.get());
        break;
    case eMainSequence: {
        node->SetTotalDescendents(1);
        const std::wstring text = DisplayString(element, *node);
        m_callTree.AddToTree(m_NestingLevel, text.c_str(), reinterpret_cast<std::uintptr_t>(node.get()));
        break;
    }
    case eExit:
        m_callTree.AddExitNode(node.get());
        break;
    default:
        Raise(element, L"Unexpected function type '" + GetElementName(element) +
                           L"'.  Expecting 'eInit', 'eMainSequence', 'eExit'.");
    }
    // Released only once the engine has it: a hand-over that failed leaves the node to be deleted here.
    node.release();
}

CNodeInfo::AttributeList CDOMDocTestSuite::NodeAttributes(XmlElement element) {
    CNodeInfo::AttributeList attributes;
    if (!GetPlainAttributes(element, m_plainAttributes)) {
        for (auto& [name, value] : GetAllAttributes(element))
            attributes.push_back({CNodeInfo::InternName(name), std::move(value)});
        return attributes;
    }
    attributes.reserve(m_plainAttributes.size());
    for (auto& [name, value] : m_plainAttributes) {
        auto found = m_internedNames.find(std::string_view(name));
        if (found == m_internedNames.end())
            found = m_internedNames.emplace(name, CNodeInfo::InternName(Utf8ToUtf16(name))).first;
        attributes.push_back({found->second, std::move(value)});
    }
    return attributes;
}

void CDOMDocTestSuite::CheckParameter(XmlElement function, XmlElement parameter, const CNodeInfo& node) {
    // Built only for a message: nearly every parameter passes both checks.
    const auto where = [&] {
        return L"Parameter '" + GetAttribute(parameter, L"name") + L"' of Function '" +
               GetAttribute(function, L"name") + L"': ";
    };
    const std::wstring& passed = node.Known(CNodeInfo::EKnown::Passed);
    if (passed != L"byVal" && (EqualsIgnoringAsciiCase(passed, L"byVal") || EqualsIgnoringAsciiCase(passed, L"byValue")))
        Raise(parameter, where() + L"passed=\"" + passed + L"\" is not \"byVal\" and would pass the variable's " +
                             L"address instead of its value; the accepted values are \"byVal\" (the value is " +
                             L"passed) and \"byRef\" (the variable's address is passed).");
    const std::wstring& type = node.Known(CNodeInfo::EKnown::Type);
    EDataType known{};
    if (CValueText::FindType(type, known))
        return;
    for (int t = ePVoid; t <= eLonglong; ++t)
        if (EqualsIgnoringAsciiCase(type, GetTypeName(static_cast<EDataType>(t))))
            Raise(parameter, where() + L"type=\"" + type + L"\" is not a parameter type, and would pass 0; the " +
                                 L"accepted types are PVOID, BOOL, BYTE, SHORT, LONG and LONGLONG, in capitals.");
}

std::size_t CDOMDocTestSuite::ParseFunction(XmlElement element, EFunctionType type) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    std::vector<CNodeInfo> parameters;
    if (HasChildren(element)) {
        std::size_t length = 0;
        for (XmlNode node = GetFirstChild(element); node != nullptr; node = GetNextSibling(node))
            ++length;
        if (length > MAX_PARAMETER_COUNT)
            Raise(element, L"Function has too many parameters: " + GetAttribute(element, L"name"));
        // Records are copied when the list grows; at most 25, so room for all of them at once.
        parameters.reserve(length);
    }

    std::unique_ptr<CBoolTree> condition;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        // A malformed condition comes back null, so a later Condition is read in its place.
        if (ConfirmElementName(child, L"Condition") && condition == nullptr)
            condition.reset(ParseCondition(child));
        else if (ConfirmElementName(child, L"Parameter")) {
            parameters.emplace_back(CNodeInfo::CInterned(), NodeAttributes(child), nullptr, kParameterType);
            CheckParameter(element, child, parameters.back());
        }
        else
            RaiseUnexpected(node, child, L"'.  Expecting 'Parameter'.");
    });

    // The node takes the condition only once it exists, so that no failure leaves two owners.
    auto function = std::make_unique<CFunctionNodeInfo>(CNodeInfo::CInterned(), NodeAttributes(element), nullptr,
                                                        std::move(parameters));
    function->AddCondition(condition.release());
    if (function->IsPassFailTest())
        m_callTree.SuiteContainsTest(true);
    function->SetTotalDescendents(1);
    Place(element, type, std::move(function));
    --m_NestingLevel;
    return 1;
}

std::size_t CDOMDocTestSuite::ParseSet(XmlElement element, EFunctionType type) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    std::unique_ptr<CBoolTree> condition;
    std::unique_ptr<CArithTree> expression;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"Condition")) {
            if (condition != nullptr)
                Raise(node, L"Multiple conditions for a single element are not allowed.");
            condition.reset(ParseCondition(child));
        } else if (const bool value = ConfirmElementName(child, L"Value");
                   value || ConfirmElementName(child, L"Expression")) {
            if (expression != nullptr)
                Raise(node, L"Multiple arithmetic expressions for a single element are not allowed.");
            expression = std::make_unique<CArithTree>(L"");
            if (value)
                ParseValue(child, expression.get());
            else
                ParseExpression(child, expression.get());
        } else {
            RaiseUnexpected(node, child, L"'.  Expecting 'Expression' or 'Value'.");
        }
    });

    // The set node looks its variable up first and takes the trees only when the lookup succeeded.
    auto set = std::make_unique<CSetNodeInfo>(GetAllAttributes(element), condition.get(), expression.get());
    condition.release();
    expression.release();
    Place(element, type, std::move(set));
    --m_NestingLevel;
    return 1;
}

std::unique_ptr<CBoolTree> CDOMDocTestSuite::ParsePopupCondition(XmlElement element) {
    std::unique_ptr<CBoolTree> condition;
    ForEachChild(element, [&](XmlNode node, XmlElement child) {
        if (ConfirmElementName(child, L"Condition") && condition == nullptr)
            condition.reset(ParseCondition(child));
        else
            RaiseUnexpected(node, child, kPopupSuffix);
    });
    return condition;
}

std::size_t CDOMDocTestSuite::ParseInfoPopup(XmlElement element, EFunctionType type) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    std::unique_ptr<CBoolTree> condition = ParsePopupCondition(element);

    std::wstring button = GetAttribute(element, L"button");
    if (button.empty())
        button = L"OK";
    auto popup = std::make_unique<CInfoPopupNodeInfo>(GetAllAttributes(element), nullptr,
                                                      GetAttribute(element, L"text"), button);
    popup->AddCondition(condition.release());
    Place(element, type, std::move(popup));
    --m_NestingLevel;
    return 1;
}

std::size_t CDOMDocTestSuite::ParseBoolPopup(XmlElement element, EFunctionType type) {
    CurrentNode current(*this, element);
    ++m_NestingLevel;
    std::unique_ptr<CBoolTree> condition = ParsePopupCondition(element);

    // The question node looks its variable up first and takes the condition only when it was found.
    auto popup = std::make_unique<CBoolPopupNodeInfo>(GetAllAttributes(element), condition.get());
    condition.release();
    Place(element, type, std::move(popup));
    --m_NestingLevel;
    return 1;
}
