// An arithmetic expression tree: leaves are value texts (literals or variable names), inner nodes apply
// "add", "sub", "mul", "div" or "mod" to their children from left to right on unsigned 32-bit values.
#pragma once

#include "values/ParseTree.h"

#include <cstdint>

class CArithTree : public CParseTree {
public:
    enum EOperator : std::int32_t { eAdd = 0, eSub, eMul, eDiv, eMod };

    explicit CArithTree(const std::wstring& text, CParseTree* parent = nullptr);
    ~CArithTree() override;

    CArithTree* AddChild(const std::wstring& text) override;
    // Returns the child as an arithmetic tree; null when it is not one (it is owned all the same and
    // skipped by Evaluate).
    CArithTree* AttachChild(CParseTree* child) override;

    // The value of this (sub)tree, with wrap-around. In a validation run (flag exactly 1) each inner node
    // writes a trace line. Throws CZTParseTreeException for an inner node with one child, an unknown
    // operator and a division or remainder by zero; exceptions of the variable store pass through.
    std::uint32_t Evaluate() const;
    // The operator of an inner node. Throws CZTParseTreeException for a leaf or an unknown operator text.
    EOperator GetOperator() const;
};
