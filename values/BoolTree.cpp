// Evaluation of conditions: comparisons of unsigned 32-bit operands combined by Not, And and Or.
#include "values/BoolTree.h"

#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "values/ArithTree.h"
#include "ztsuite/Exceptions.h"

#include <string_view>

CBoolTree::CBoolTree(const std::wstring& text, CParseTree* parent) : CParseTree(text, parent) {}

CBoolTree::~CBoolTree() {
    // Deleting here needs the full CArithTree type, which the header only declares forward. A null
    // operand is harmless to delete.
    for (CArithTree* operand : m_Operands)
        delete operand;
}

CBoolTree* CBoolTree::AddChild(const std::wstring& text) {
    auto* child = new CBoolTree(text, this);
    AppendChild(child);
    return child;
}

CBoolTree* CBoolTree::AttachChild(CParseTree* child) {
    // The append comes before the cast, so even after a null result the caller must not delete the
    // child.
    AppendChild(child);
    return dynamic_cast<CBoolTree*>(child);
}

void CBoolTree::AddOperand(CArithTree* operand) {
    // Nothing is checked here: a missing, extra or null operand shows up only when EvaluateNode
    // reaches this node as a leaf.
    m_Operands.push_back(operand);
}

CBoolTree::EComparison CBoolTree::GetComparison() const {
    const std::wstring& text = GetText();
    if (text == L"gt")
        return eGt;
    if (text == L"gte")
        return eGte;
    if (text == L"lt")
        return eLt;
    if (text == L"lte")
        return eLte;
    if (text == L"eq")
        return eEq;
    if (text == L"ne")
        return eNe;
    throw CZTParseTreeException("Invalid comparison operator:  " + Utf16ToUtf8(text));
}

namespace {

bool ChildValue(const CParseTree* node) {
    // The cast gives null for a null slot as well as for a child of another kind, so both end in
    // the exception.
    const auto* child = dynamic_cast<const CBoolTree*>(node);
    if (child == nullptr)
        throw CZTParseTreeException("A boolean operator can only combine conditions.");
    return child->Evaluate();
}

} // namespace

bool CBoolTree::Evaluate() const {
    // A validation run checks the suite's structure, not its data: every condition holds.
    const bool validating = CAppState::m_sTheApp->m_Validation == 1;
    const bool result = validating ? true : EvaluateNode();
    if (validating)
        CRunReporter::Current().VerboseAt(0,
                                          std::string_view(result ? "      Condition executed:  returned TRUE\n"
                                                                  : "      Condition executed:  returned FALSE\n"),
                                          0x7F007F);
    return result;
}

bool CBoolTree::EvaluateNode() const {
    const std::wstring& text = GetText();
    // Having no children is what makes a node a comparison, so an "And" without children fails in
    // GetComparison as an invalid comparison operator.
    if (IsLeaf()) {
        // The operator is resolved before the operands run, so an unknown one throws before any
        // operand is evaluated.
        const EComparison comparison = GetComparison();
        if (m_Operands.size() != 2 || m_Operands[0] == nullptr || m_Operands[1] == nullptr)
            throw CZTParseTreeException("A comparison operator must take two arguments.");
        // Two separate statements fix the order; when both operands would throw, the right one's
        // exception is the one that gets out.
        const std::uint32_t right = m_Operands[1]->Evaluate();
        const std::uint32_t left = m_Operands[0]->Evaluate();
        // The operands are unsigned: 0 minus 1 wraps to 4294967295, so comparing it with 1 by "gt"
        // gives true.
        switch (comparison) {
        case eGt:
            return left > right;
        case eGte:
            return left >= right;
        case eLt:
            return left < right;
        case eLte:
            return left <= right;
        case eEq:
            return left == right;
        case eNe:
            return left != right;
        }
        return false;
    }

    const auto& children = GetChildren();
    if (text == L"Not") {
        // Null slots count as children here, so a single null child passes this check and throws
        // in ChildValue.
        if (children.size() != 1)
            throw CZTParseTreeException("A unary operator must take a single argument.");
        return !ChildValue(children.front());
    }
    if (text == L"And" || text == L"Or") {
        if (children.size() < 2)
            throw CZTParseTreeException("Each binary boolean operator must take at least two arguments.");
        const bool isAnd = text == L"And";
        // The first child seeds the result and the others are folded in: "And" over true, false,
        // true goes true, false, false.
        bool result = ChildValue(children.front());
        // No short cut: every child runs, with its traces and its errors, whatever the result so far.
        for (std::size_t i = 1; i < children.size(); ++i) {
            // The child is evaluated into a local first; calling it inside the && or || below
            // would skip it once the result is settled.
            const bool value = ChildValue(children[i]);
            result = isAnd ? (result && value) : (result || value);
        }
        return result;
    }
    // An unknown operator would otherwise make the condition silently true.
    if (children.size() == 1)
        throw CZTParseTreeException("Invalid unary boolean operator:  " + Utf16ToUtf8(text));
    throw CZTParseTreeException("Invalid boolean operator:  " + Utf16ToUtf8(text));
}
