// Arithmetic expressions and conditions of a suite document, read into expression and condition trees.
// The root of a tree stands for its container element and is filled by the container's single child.
#include "document/DOMDocTestSuite.h"

#include "values/ArithTree.h"
#include "values/BoolTree.h"

#include <memory>
#include <new>

namespace {
// Reads the XML under a condition, an iterator or an arithmetic element into a tree by recursive
// descent: the caller supplies a node, and the method chosen by the child's element name sets its
// text and hangs further nodes below it. Conditions descend through the boolean methods to
// ParseComparison, which crosses over to the arithmetic ones. A fault is raised as an exception
// that unwinds through whoever owns the root; of these methods only ParseCondition stops it.
const wchar_t* const kArithmeticSuffix = L"'.  Expecting 'Expression' or 'Value'.";
} // namespace

CArithTree* CDOMDocTestSuite::ParseNextIterator(XmlElement element) {
    CurrentNode current(*this, element);
    auto root = std::make_unique<CArithTree>(L"");
    if (HasChildren(element)) {
        if (CountChildren(element) != 1)
            Raise(element, L"NextIterator with more than one expression.");
        ForEachChild(element, [&](XmlNode node, XmlElement child) {
            if (ConfirmElementName(child, L"Expression"))
                ParseExpression(child, root.get());
            else if (ConfirmElementName(child, L"Value"))
                ParseValue(child, root.get());
            else
                RaiseUnexpected(node, child, kArithmeticSuffix);
        });
    }
    // The caller owns the result. An element without children still gives a tree, a lone root with
    // empty text, and not null.
    return root.release();
}

void CDOMDocTestSuite::ParseExpression(XmlElement element, CArithTree* const node) {
    CurrentNode current(*this, element);
    node->SetText(GetAttribute(element, L"operator"));
    // An operator over the values 1 and 2 leaves the operator as this node's text and two
    // children, "1" then "2"; a nested Expression repeats this one level down.
    ForEachChild(element, [&](XmlNode childNode, XmlElement child) {
        // Attached before it is filled, as the operands' order is the document's; held here until the
        // node has taken it.
        auto owned = std::make_unique<CArithTree>(L"");
        // Kept because release() empties the owner. From then on the operand belongs to the tree,
        // so a failure while filling it is cleaned up through the root.
        CArithTree* const operand = owned.get();
        node->AttachChild(owned.get());
        owned.release();
        if (ConfirmElementName(child, L"Expression"))
            ParseExpression(child, operand);
        else if (ConfirmElementName(child, L"Value"))
            ParseValue(child, operand);
        else
            RaiseUnexpected(childNode, child, kArithmeticSuffix);
    });
}

// Fills the given node and adds none, so a Value standing alone in its container becomes the root
// itself.
void CDOMDocTestSuite::ParseValue(XmlElement element, CArithTree* const node) {
    node->SetText(GetAttribute(element, L"value"));
    node->SetLine(LineOf(element));
}

CBoolTree* CDOMDocTestSuite::ParseCondition(XmlElement element) {
    // Saved before CurrentNode is constructed, so that the handler can put back the node the
    // caller was at.
    const XmlNode outside = m_errorNode;
    try {
        CurrentNode current(*this, element);
        auto root = std::make_unique<CBoolTree>(L"");
        if (HasChildren(element)) {
            if (CountChildren(element) != 1)
                Raise(element, L"Condition with more than one expression.");
            ForEachChild(element, [&](XmlNode node, XmlElement child) {
                if (ConfirmElementName(child, L"Comparison"))
                    ParseComparison(child, root.get());
                else if (ConfirmElementName(child, L"And") || ConfirmElementName(child, L"Or"))
                    ParseBinaryBool(child, root.get());
                else if (ConfirmElementName(child, L"Not"))
                    ParseUnaryBool(child, root.get());
                else
                    RaiseUnexpected(
                        node, child,
                        L"'.  Expecting 'Comparison' or a boolean operator ('And', 'Or', 'Not').");
            });
        }
        // An empty Condition arrives here as a root with empty text, which callers can tell from
        // the null of a broken one.
        return root.release();
    } catch (const std::bad_alloc&) {
        // Running out of memory is no fault of the condition, so it must not pass for a broken one
        // and be dropped.
        throw;
    } catch (...) {
        // A broken condition ends only itself: its owner goes on without one, and the parse goes on.
        m_errorNode = outside;
        return nullptr;
    }
}

void CDOMDocTestSuite::ParseComparison(XmlElement element, CBoolTree* const node) {
    CurrentNode current(*this, element);
    node->SetText(GetAttribute(element, L"operator"));
    if (!HasChildren(element))
        Raise(element, L"Comparison operator must take arguments.");
    if (CountChildren(element) != 2)
        Raise(element, L"Comparison operator must take two arguments.");
    ForEachChild(element, [&](XmlNode childNode, XmlElement child) {
        // Unlike in ParseExpression, the operand is filled before it is added, so until then a
        // failure frees it here and the comparison never holds a half-read operand.
        auto operand = std::make_unique<CArithTree>(L"");
        if (ConfirmElementName(child, L"Expression"))
            ParseExpression(child, operand.get());
        else if (ConfirmElementName(child, L"Value"))
            ParseValue(child, operand.get());
        else
            RaiseUnexpected(childNode, child, L"'.  Expecting arithmetic expression");
        node->AddOperand(operand.get());
        operand.release();
    });
}

namespace {

bool IsComparisonOperator(const std::wstring& text) {
    return text == L"gt" || text == L"gte" || text == L"lt" || text == L"lte" || text == L"eq" ||
           text == L"ne";
}

} // namespace

void CDOMDocTestSuite::ParseUnaryBool(XmlElement element, CBoolTree* const node) {
    CurrentNode current(*this, element);
    node->SetText(GetElementName(element));
    if (!HasChildren(element))
        Raise(element, L"Unary operator must take an argument.");
    if (CountChildren(element) != 1)
        Raise(element, L"Unary operator with more than one parameter.");
    ParseBoolOperands(element, node);
}

void CDOMDocTestSuite::ParseBinaryBool(XmlElement element, CBoolTree* const node) {
    CurrentNode current(*this, element);
    node->SetText(GetElementName(element));
    if (!HasChildren(element))
        Raise(element, L"Binary operator with zero parameters.");
    // Two is only the lower limit: an And with three children becomes one node with three
    // operands, not nested pairs.
    if (CountChildren(element) < 2)
        Raise(element, L"Binary operator must take at least two parameters.");
    ParseBoolOperands(element, node);
}

// Gives each child its own node and recurses by name. An And over a Comparison and a Not ends with
// two children, the second holding the Not's single operand.
void CDOMDocTestSuite::ParseBoolOperands(XmlElement element, CBoolTree* const node) {
    ForEachChild(element, [&](XmlNode childNode, XmlElement child) {
        auto owned = std::make_unique<CBoolTree>(L"");
        CBoolTree* const operand = owned.get();
        node->AttachChild(owned.get());
        owned.release();
        const std::wstring name = GetElementName(child);
        if (name == L"Not") {
            ParseUnaryBool(child, operand);
        } else if (name == L"And" || name == L"Or") {
            ParseBinaryBool(child, operand);
        } else if (name == L"Comparison") {
            // Checked before descending, by exact spelling: "gte" passes, "GTE" raises.
            const std::wstring op = GetAttribute(child, L"operator");
            if (!IsComparisonOperator(op))
                Raise(childNode, L"Invalid Comparison operator: " + op);
            ParseComparison(child, operand);
        } else {
            RaiseUnexpected(childNode, child, L"'.  Expecting boolean operator");
        }
    });
}
