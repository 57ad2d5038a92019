// A condition tree: comparisons ("gt", "gte", "lt", "lte", "eq", "ne") of two arithmetic operands at
// the leaves, combined by "Not", "And" and "Or".
#pragma once

#include "values/ParseTree.h"

#include <cstdint>
#include <vector>

class CArithTree;

class CBoolTree : public CParseTree {
public:
    enum EComparison : std::int32_t { eGt = 0, eGte, eLt, eLte, eEq, eNe };

    explicit CBoolTree(const std::wstring& text, CParseTree* parent = nullptr);
    // Destroys the operands (first to last), then the children.
    ~CBoolTree() override;

    CBoolTree* AddChild(const std::wstring& text) override;
    // Returns the child as a boolean tree; null when it is not one (it is owned all the same, and
    // evaluating this node then fails).
    CBoolTree* AttachChild(CParseTree* child) override;

    // Appends an operand and takes ownership of it. A comparison takes exactly two: left, then right.
    void AddOperand(CArithTree* operand);
    // The operands in order; owned by this node, valid while it lives.
    const std::vector<CArithTree*>& GetOperands() const { return m_Operands; }

    // The truth value of this (sub)tree. Every child and operand is evaluated (no short cut); right
    // operand before left. In a validation run (flag exactly 1) nothing is evaluated: the result is true
    // and one trace line is written. Throws CZTParseTreeException for a malformed node; exceptions of the
    // operands pass through.
    bool Evaluate() const;
    // The comparison of this node's text. Throws CZTParseTreeException for any other text.
    EComparison GetComparison() const;

private:
    bool EvaluateNode() const;

    std::vector<CArithTree*> m_Operands;
};
