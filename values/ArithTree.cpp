// Evaluation of arithmetic expressions on unsigned 32-bit values with wrap-around.
#include "values/ArithTree.h"

#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/RunReporter.h"
#include "values/ValueText.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <cstdio>

CArithTree::CArithTree(const std::wstring& text, CParseTree* parent) : CParseTree(text, parent) {}

CArithTree::~CArithTree() = default;

CArithTree* CArithTree::AddChild(const std::wstring& text) {
    auto* child = new CArithTree(text, this);
    AppendChild(child);
    return child;
}

CArithTree* CArithTree::AttachChild(CParseTree* child) {
    AppendChild(child);
    return dynamic_cast<CArithTree*>(child);
}

CArithTree::EOperator CArithTree::GetOperator() const {
    if (IsLeaf())
        throw CZTParseTreeException("Only non-leaf nodes have operators.");
    const std::wstring& text = GetText();
    if (text == L"add")
        return eAdd;
    if (text == L"mul")
        return eMul;
    if (text == L"sub")
        return eSub;
    if (text == L"div")
        return eDiv;
    if (text == L"mod")
        return eMod;
    throw CZTParseTreeException("Invalid Operator: " + Utf16ToUtf8(text));
}

namespace {

std::uint32_t Apply(CArithTree::EOperator op, std::uint32_t left, std::uint32_t right) {
    switch (op) {
    case CArithTree::eAdd:
        return left + right;
    case CArithTree::eSub:
        return left - right;
    case CArithTree::eMul:
        return left * right;
    case CArithTree::eDiv:
        // A suite can compute a zero divisor from its variables; that is an error of the suite, not a
        // reason to bring the process down.
        if (right == 0)
            throw CZTParseTreeException("Division by zero in 'div'.");
        return left / right;
    case CArithTree::eMod:
        if (right == 0)
            throw CZTParseTreeException("Division by zero in 'mod'.");
        return left % right;
    }
    return 0;
}

} // namespace

std::uint32_t CArithTree::Evaluate() const {
    // A leaf is a variable name or a literal, read as the store's ExtractValue reads it.
    if (IsLeaf())
        return ReadValueOrName(GetText(), this, Line());
    if (GetChildCount() < 2)
        throw CZTParseTreeException("Each non-leaf node must have at least two children.");

    std::uint32_t result = 0;
    bool first = true;
    for (const CParseTree* node : GetChildren()) {
        const auto* child = dynamic_cast<const CArithTree*>(node);
        if (child == nullptr)
            continue;
        if (first) {
            result = child->Evaluate();
            first = false;
            continue;
        }
        // The operator is resolved before the operand, so a bad operator is reported before any error
        // of the operand's own evaluation.
        const EOperator op = GetOperator();
        result = Apply(op, result, child->Evaluate());
    }

    if (CAppState::m_sTheApp->m_Validation == 1) {
        char line[64];
        std::snprintf(line, sizeof line, "      Arithmetic action executed:  returned 0x%x\n", result);
        CRunReporter::Current().VerboseAt(0, std::string_view(line), 0x7F007F);
    }
    return result;
}
