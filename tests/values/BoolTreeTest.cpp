// Conditions: the six comparisons, Not/And/Or without short cut, the order of operand evaluation,
// the errors and the validation run.
#include "values/BoolTree.h"

#include "platform/Utf.h"
#include "values/ArithTree.h"
#include "ValuesFixture.h"
#include "ztsuite/Exceptions.h"

#include <memory>

namespace {

using BoolTreeTest = ValuesTest;

// A comparison of two leaves.
CBoolTree* Compare(CBoolTree* node, const wchar_t* left, const wchar_t* right) {
    // The call order sets the sides: the operand added first is the left one, so gt with "2" and
    // "1" asks 2 > 1. The node is returned so that a call can wrap AddChild or new and still use
    // the result.
    node->AddOperand(new CArithTree(left));
    node->AddOperand(new CArithTree(right));
    return node;
}

std::unique_ptr<CBoolTree> Comparison(const wchar_t* op, const wchar_t* left, const wchar_t* right) {
    auto node = std::make_unique<CBoolTree>(op);
    Compare(node.get(), left, right);
    return node;
}

// An operand whose evaluation divides by zero.
CArithTree* Failing() {
    // Building the node raises nothing; the exception comes when the tree is evaluated. A test
    // that meets "Division by zero in 'div'." therefore knows that this operand was really
    // reached.
    auto* node = new CArithTree(L"div");
    node->AddChild(L"1");
    node->AddChild(L"0");
    return node;
}

TEST_F(BoolTreeTest, ComparisonsAreUnsigned) {
    // The rows with 0xFFFFFFFF tell unsigned from signed: as a signed number it would be -1, so gt
    // against 1 would turn false and lt true. The text "-1" wraps to 0xFFFFFFFF, so eq holds for
    // that pair. Each operator also gets a row with equal operands, its boundary.
    struct {
        const wchar_t* op;
        const wchar_t* left;
        const wchar_t* right;
        bool value;
    } cases[] = {
        {L"gt", L"2", L"1", true},   {L"gt", L"1", L"1", false},  {L"gt", L"0xFFFFFFFF", L"1", true},
        {L"gte", L"1", L"1", true},  {L"gte", L"0", L"1", false}, {L"lt", L"0xFFFFFFFF", L"1", false},
        {L"lt", L"1", L"2", true},   {L"lt", L"1", L"1", false},  {L"lte", L"1", L"1", true},
        {L"lte", L"2", L"1", false}, {L"eq", L"3", L"3", true},   {L"eq", L"-1", L"0xFFFFFFFF", true},
        {L"eq", L"3", L"4", false},  {L"ne", L"3", L"4", true},   {L"ne", L"3", L"3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(std::wstring(c.op) + L" " + c.left + L" " + c.right));
        EXPECT_EQ(Comparison(c.op, c.left, c.right)->Evaluate(), c.value);
    }
    EXPECT_TRUE(VerboseLines().empty()); // no trace outside a validation run
}

TEST_F(BoolTreeTest, NotAndOr) {
    auto notEqual = std::make_unique<CBoolTree>(L"Not");
    // AddChild creates the child from its operator text and returns it, which lets Compare fill it
    // in place. 3 eq 3 is true, so Not gives false.
    Compare(notEqual->AddChild(L"eq"), L"3", L"3");
    EXPECT_FALSE(notEqual->Evaluate());

    auto anyOf = std::make_unique<CBoolTree>(L"Or");
    Compare(anyOf->AddChild(L"eq"), L"1", L"1");
    Compare(anyOf->AddChild(L"eq"), L"1", L"2");
    Compare(anyOf->AddChild(L"eq"), L"1", L"3");
    EXPECT_TRUE(anyOf->Evaluate());

    auto allOf = std::make_unique<CBoolTree>(L"And");
    Compare(allOf->AddChild(L"eq"), L"1", L"1");
    Compare(allOf->AddChild(L"eq"), L"2", L"2");
    EXPECT_TRUE(allOf->Evaluate());
    // The tree that was just evaluated as true gets a third child and is asked again: the result
    // must be worked out anew, and the false child turns it.
    Compare(allOf->AddChild(L"eq"), L"1", L"2");
    EXPECT_FALSE(allOf->Evaluate());

    // Nested: Not(Or(false, false)).
    auto nested = std::make_unique<CBoolTree>(L"Not");
    CBoolTree* inner = nested->AddChild(L"Or");
    Compare(inner->AddChild(L"gt"), L"1", L"2");
    Compare(inner->AddChild(L"lt"), L"2", L"1");
    EXPECT_TRUE(nested->Evaluate());
    EXPECT_EQ(inner->GetParent(), nested.get());
}

TEST_F(BoolTreeTest, NoShortCut) {
    // The result is known after the first child; the second still runs and its error still escapes.
    auto allOf = std::make_unique<CBoolTree>(L"And");
    // 1 eq 2 is false and settles And. If evaluation stopped there, the division in the next child
    // would not run and no exception would reach MessageOf.
    Compare(allOf->AddChild(L"eq"), L"1", L"2");
    CBoolTree* failing = allOf->AddChild(L"eq");
    failing->AddOperand(Failing());
    failing->AddOperand(new CArithTree(L"1"));
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { allOf->Evaluate(); }), "Division by zero in 'div'.");

    auto anyOf = std::make_unique<CBoolTree>(L"Or");
    Compare(anyOf->AddChild(L"eq"), L"1", L"1");
    Compare(anyOf->AddChild(L"eq"), L"1", L"2");
    // The first child already makes Or true. This third child has neither operands nor a known
    // operator, so the exception shows that evaluation went on to the end of the list.
    anyOf->AddChild(L"bogus");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { anyOf->Evaluate(); }),
              "Invalid comparison operator:  bogus");
}

TEST_F(BoolTreeTest, EveryChildIsEvaluatedInOrder) {
    // With a validation flag other than 1 conditions are evaluated, and each type mismatch in an
    // operand leaves a line in the output pane: the lines show which children ran, and when.
    AddTyped(L"a", L"LONGLONG", L"0");
    AddTyped(L"b", L"LONGLONG", L"0");
    AddTyped(L"c", L"LONGLONG", L"0");
    SetValidation(2);

    auto anyOf = std::make_unique<CBoolTree>(L"Or");
    Compare(anyOf->AddChild(L"eq"), L"a", L"0"); // true
    Compare(anyOf->AddChild(L"eq"), L"b", L"1"); // false
    Compare(anyOf->AddChild(L"eq"), L"c", L"1"); // false
    EXPECT_TRUE(anyOf->Evaluate());
    // The leaves read these LONGLONG variables as LONG, which gives one line for each read. The
    // order a, b, c is thus the order of the children, and the single line for each shows that
    // none ran twice.
    EXPECT_EQ(PaneLines(), (std::vector<std::wstring>{L"Variable 'a' not of type 'LONG'.\r\n",
                                                      L"Variable 'b' not of type 'LONG'.\r\n",
                                                      L"Variable 'c' not of type 'LONG'.\r\n"}));

    auto allOf = std::make_unique<CBoolTree>(L"And");
    Compare(allOf->AddChild(L"eq"), L"1", L"2"); // false
    Compare(allOf->AddChild(L"eq"), L"b", L"0");
    EXPECT_FALSE(allOf->Evaluate());
    // Just b is expected although three lines were written before, so this check relies on the
    // earlier PaneLines call having taken those lines away. The first child has literals alone and
    // leaves no line; b's line shows that the second child ran after a false result.
    EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'b' not of type 'LONG'.\r\n"});
    EXPECT_TRUE(VerboseLines().empty());
}

TEST_F(BoolTreeTest, RightOperandFirst) {
    AddTyped(L"r", L"LONGLONG", L"0");
    SetValidation(2);
    auto node = std::make_unique<CBoolTree>(L"eq");
    node->AddOperand(Failing());
    node->AddOperand(new CArithTree(L"r"));
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { node->Evaluate(); }), "Division by zero in 'div'.");
    // r stands on the right and the division on the left. The line for r exists although the
    // division ended the evaluation, so r was read first; in the other order the exception would
    // have come before the line.
    EXPECT_EQ(PaneLines(), std::vector<std::wstring>{L"Variable 'r' not of type 'LONG'.\r\n"});

    // Both fail: the right operand's error is the one that escapes.
    SetValidation(0);
    auto both = std::make_unique<CBoolTree>(L"ne");
    // The left operand fails for its own reason, an operator spelled Add, so its message would not
    // name 'div'. Getting the division's message shows that the right side was evaluated first.
    auto* badOperator = new CArithTree(L"Add");
    badOperator->AddChild(L"1");
    badOperator->AddChild(L"2");
    both->AddOperand(badOperator);
    both->AddOperand(Failing());
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { both->Evaluate(); }), "Division by zero in 'div'.");
}

TEST_F(BoolTreeTest, StructureErrors) {
    // Operator texts are case-sensitive: gt is accepted, GT is not. The message has two blanks
    // before the operator text, and the comparison is exact.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { Comparison(L"GT", L"1", L"2")->Evaluate(); }),
              "Invalid comparison operator:  GT");
    // An empty condition, as an empty Condition element gives.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { CBoolTree(L"").Evaluate(); }),
              "Invalid comparison operator:  ");
    // The operator text is checked before the operands are counted.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { CBoolTree(L"Not").Evaluate(); }),
              "Invalid comparison operator:  Not");

    auto one = std::make_unique<CBoolTree>(L"eq");
    one->AddOperand(new CArithTree(L"1"));
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { one->Evaluate(); }),
              "A comparison operator must take two arguments.");
    one->AddOperand(new CArithTree(L"1"));
    one->AddOperand(new CArithTree(L"1"));
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { one->Evaluate(); }),
              "A comparison operator must take two arguments.");

    // With child conditions present the node is judged as a boolean operator and not as a
    // comparison: Not with two children gives the message about unary operators, whereas Not
    // without children above gave the comparison message.
    auto notTwo = std::make_unique<CBoolTree>(L"Not");
    Compare(notTwo->AddChild(L"eq"), L"1", L"1");
    Compare(notTwo->AddChild(L"eq"), L"1", L"1");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { notTwo->Evaluate(); }),
              "A unary operator must take a single argument.");

    for (const wchar_t* op : {L"And", L"Or"}) {
        SCOPED_TRACE(Utf16ToUtf8(op));
        auto lone = std::make_unique<CBoolTree>(op);
        Compare(lone->AddChild(L"eq"), L"1", L"1");
        EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { lone->Evaluate(); }),
                  "Each binary boolean operator must take at least two arguments.");
    }

    struct {
        const wchar_t* text;
        CBoolTree::EComparison comparison;
    } comparisons[] = {{L"gt", CBoolTree::eGt},   {L"gte", CBoolTree::eGte}, {L"lt", CBoolTree::eLt},
                       {L"lte", CBoolTree::eLte}, {L"eq", CBoolTree::eEq},   {L"ne", CBoolTree::eNe}};
    for (const auto& c : comparisons)
        EXPECT_EQ(CBoolTree(c.text).GetComparison(), c.comparison);
}

TEST_F(BoolTreeTest, UnknownInnerOperatorsAreRejected) {
    // Accepting them would make the condition silently true.
    auto unary = std::make_unique<CBoolTree>(L"not");
    // The number of children picks the message: one child makes "not" an unknown unary operator,
    // while two children below make Xor an unknown boolean operator. The children are valid
    // comparisons, so the operator text is the sole cause.
    Compare(unary->AddChild(L"eq"), L"1", L"2");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { unary->Evaluate(); }),
              "Invalid unary boolean operator:  not");

    auto binary = std::make_unique<CBoolTree>(L"Xor");
    Compare(binary->AddChild(L"eq"), L"1", L"2");
    Compare(binary->AddChild(L"eq"), L"1", L"2");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { binary->Evaluate(); }),
              "Invalid boolean operator:  Xor");

    // A child that is not a condition cannot be combined.
    auto mixed = std::make_unique<CBoolTree>(L"Not");
    // The null return says that the child is no condition, yet the node has it: Evaluate then
    // reports the wrong kind of child. Had it been dropped, Not would be childless and fail as an
    // invalid comparison operator.
    EXPECT_EQ(mixed->AttachChild(new CArithTree(L"1")), nullptr);
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { mixed->Evaluate(); }),
              "A boolean operator can only combine conditions.");
}

TEST_F(BoolTreeTest, ValidationRunHoldsEveryConditionWithOneTraceLine) {
    CAppState::m_sTheApp->m_LogVerbosity = 0; // the line is written at level 0
    SetValidation(1);
    const std::vector<std::wstring> trueLine{L"      Condition executed:  returned TRUE\n"};

    EXPECT_TRUE(CBoolTree(L"bogus").Evaluate());
    EXPECT_EQ(VerboseLines(), trueLine);

    // Nothing below the asked node is evaluated: no operand errors, no further lines.
    auto tree = std::make_unique<CBoolTree>(L"And");
    Compare(tree->AddChild(L"eq"), L"1", L"2");
    CBoolTree* failing = tree->AddChild(L"Not")->AddChild(L"eq");
    // Evaluated normally, this tree would throw from the divisions, and without them 1 eq 2 would
    // still make And false. The TRUE result shows that the flag is handled at the asked node
    // before its children are touched.
    failing->AddOperand(Failing());
    failing->AddOperand(Failing());
    EXPECT_TRUE(tree->Evaluate());
    EXPECT_EQ(VerboseLines(), trueLine);
    EXPECT_TRUE(PaneLines().empty());
}

TEST_F(BoolTreeTest, ValidationFlagOtherThanOneEvaluatesWithoutTrace) {
    SetValidation(2);
    EXPECT_FALSE(Comparison(L"eq", L"1", L"2")->Evaluate());
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { CBoolTree(L"bogus").Evaluate(); }),
              "Invalid comparison operator:  bogus");
    EXPECT_TRUE(VerboseLines().empty());
}

TEST_F(BoolTreeTest, AttachChildSetsTheParent) {
    CBoolTree root(L"And");
    // The subtree is complete before it is attached, unlike a child from AddChild, which is filled
    // afterwards. AttachChild returns the same pointer, sets the parent link and leaves the
    // operands as they were.
    auto* subtree = Compare(new CBoolTree(L"eq"), L"1", L"1");
    EXPECT_EQ(root.AttachChild(subtree), subtree);
    EXPECT_EQ(subtree->GetParent(), &root);
    ASSERT_EQ(subtree->GetOperands().size(), 2u);
    EXPECT_EQ(subtree->GetOperands()[0]->GetText(), L"1");
    Compare(root.AddChild(L"ne"), L"1", L"2");
    EXPECT_TRUE(root.Evaluate());
}

} // namespace
