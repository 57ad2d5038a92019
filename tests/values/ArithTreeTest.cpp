// Arithmetic expressions: leaves, the five operators with wrap-around, left-to-right order, the errors
// and the validation-run trace.
#include "values/ArithTree.h"

#include "platform/Utf.h"
#include "values/BoolTree.h"
#include "ValuesFixture.h"
#include "ztsuite/Exceptions.h"

#include <memory>

namespace {

using ArithTreeTest = ValuesTest;

// An operator node over leaves with the given texts.
std::unique_ptr<CArithTree> Operation(const std::wstring& op, std::initializer_list<const wchar_t*> leaves) {
    // The operator is the text of the root and each leaf becomes a child in list order, so "sub"
    // over "10" and "3" means 10 - 3. The number of leaves is not checked here, which lets tests
    // build malformed nodes.
    auto node = std::make_unique<CArithTree>(op);
    for (const wchar_t* leaf : leaves)
        node->AddChild(leaf);
    return node;
}

TEST_F(ArithTreeTest, LeavesAreVariablesOrLiterals) {
    AddTyped(L"n", L"BYTE", L"200");
    // A variable whose name starts with a digit: the leaf still evaluates to 12, not 99, so the
    // numeric reading wins over the variable.
    AddTyped(L"12abc", L"LONG", L"99");
    struct {
        const wchar_t* text;
        std::uint32_t value;
    } cases[] = {
        {L"0x10", 16},       {L"010", 8}, {L"TRUE", 1},   {L"null", 0}, {L"abc", 0},
        {L"-1", 0xFFFFFFFF}, {L"n", 200}, {L"12abc", 12}, {L"", 0},
    };
    // Tracing is switched on so that the empty trace at the end says something about leaves; with
    // the flag off it would be empty anyway.
    SetValidation(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.text));
        EXPECT_EQ(CArithTree(c.text).Evaluate(), c.value);
    }
    EXPECT_TRUE(VerboseLines().empty()); // leaves write no trace
}

TEST_F(ArithTreeTest, AVariableLeafIsReadAsLong) {
    // The value 1 would fit in a LONG, so it is the declared type that is refused, not the size of
    // the value.
    AddTyped(L"big", L"LONGLONG", L"1");
    EXPECT_EQ(MessageOf<CTestSuiteException>([] { CArithTree(L"big").Evaluate(); }),
              "Variable 'big' not of type 'LONG'.");
}

TEST_F(ArithTreeTest, OperatorsWrapAroundAndApplyLeftToRight) {
    // Results keep the low 32 bits: 0x10000 * 0x10001 is 0x100010000, which leaves 0x10000, and 1
    // - 2 becomes 0xFFFFFFFF.
    struct {
        const wchar_t* op;
        std::initializer_list<const wchar_t*> leaves;
        std::uint32_t value;
    } cases[] = {
        {L"add", {L"0xFFFFFFFF", L"1"}, 0},
        {L"add", {L"1", L"2", L"3", L"4"}, 10},
        {L"sub", {L"1", L"2"}, 0xFFFFFFFF},
        {L"sub", {L"10", L"3", L"2"}, 5},
        {L"mul", {L"2", L"3", L"4"}, 24},
        {L"mul", {L"0x10000", L"0x10001"}, 0x10000},
        {L"div", {L"7", L"2"}, 3},
        {L"div", {L"100", L"5", L"2"}, 10},
        {L"div", {L"0xFFFFFFFF", L"2"}, 0x7FFFFFFF}, // unsigned
        {L"mod", {L"7", L"2"}, 1},
        {L"mod", {L"0xFFFFFFFF", L"0x10"}, 15},
        {L"mod", {L"100", L"30", L"7"}, 3},
    };
    // The cases with three leaves pin the grouping: 10 - 3 - 2 is 5, where grouping from the right
    // would give 9; 100 / 5 / 2 is 10, not 50; and 100 % 30 % 7 is 10 % 7 = 3, not 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.op));
        EXPECT_EQ(Operation(c.op, c.leaves)->Evaluate(), c.value);
    }
}

TEST_F(ArithTreeTest, DivisionAndRemainderByZeroAreErrors) {
    AddTyped(L"zero", L"LONG", L"0");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] {
                  Operation(L"div", {L"5", L"0"})->Evaluate();
              }),
              "Division by zero in 'div'.");
    // The zero comes from a variable this time, so the check has to look at the evaluated divisor
    // and not at the leaf's text.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] {
                  Operation(L"mod", {L"5", L"zero"})->Evaluate();
              }),
              "Division by zero in 'mod'.");
    // A zero dividend is fine.
    EXPECT_EQ(Operation(L"div", {L"0", L"5"})->Evaluate(), 0u);
}

TEST_F(ArithTreeTest, StructureErrors) {
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { Operation(L"add", {L"1"})->Evaluate(); }),
              "Each non-leaf node must have at least two children.");
    // Having children is what makes a node an operator: without them even the text "add" is just a
    // leaf.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] { CArithTree(L"add").GetOperator(); }),
              "Only non-leaf nodes have operators.");
    // Operator names are matched case-sensitively.
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] {
                  Operation(L"Add", {L"1", L"2"})->Evaluate();
              }),
              "Invalid Operator: Add");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([] {
                  Operation(L"", {L"1", L"2"})->Evaluate();
              }),
              "Invalid Operator: ");

    struct {
        const wchar_t* text;
        CArithTree::EOperator op;
    } operators[] = {{L"add", CArithTree::eAdd},
                     {L"sub", CArithTree::eSub},
                     {L"mul", CArithTree::eMul},
                     {L"div", CArithTree::eDiv},
                     {L"mod", CArithTree::eMod}};
    // Two children make each node a non-leaf, without which GetOperator would throw.
    for (const auto& o : operators)
        EXPECT_EQ(Operation(o.text, {L"1", L"1"})->GetOperator(), o.op);
}

TEST_F(ArithTreeTest, FirstChildThenOperatorThenEachFurtherChild) {
    // The first child is evaluated before the operator is looked at...
    auto badFirst = std::make_unique<CArithTree>(L"Add");
    // AddChild returns the new child, so the chained call gives "mul" a single child and makes it
    // fail when evaluated. The root's "Add" is invalid too, and the message shows which of the two
    // errors is met first.
    badFirst->AddChild(L"mul")->AddChild(L"1");
    badFirst->AddChild(L"2");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { badFirst->Evaluate(); }),
              "Each non-leaf node must have at least two children.");

    // ...and the operator before the second child.
    auto badSecond = std::make_unique<CArithTree>(L"Add");
    badSecond->AddChild(L"1");
    // The same two errors, with the broken child now in second place: the invalid operator is
    // reported before that child is evaluated.
    badSecond->AddChild(L"mul")->AddChild(L"1");
    EXPECT_EQ(MessageOf<CZTParseTreeException>([&] { badSecond->Evaluate(); }), "Invalid Operator: Add");
}

TEST_F(ArithTreeTest, ChildrenThatAreNotArithmeticAreSkipped) {
    auto node = std::make_unique<CArithTree>(L"sub");
    auto* condition = new CBoolTree(L"eq");
    // The null result only says that the child is not an arithmetic node; it is attached all the
    // same, as its parent shows.
    EXPECT_EQ(node->AttachChild(condition), nullptr);
    EXPECT_EQ(condition->GetParent(), node.get());
    node->AddChild(L"10");
    node->AddChild(L"3");
    // 10 - 3: the first arithmetic child supplies the starting value, even though it is not the
    // first child attached.
    EXPECT_EQ(node->Evaluate(), 7u);

    // Counted for the two-children rule all the same.
    auto lone = std::make_unique<CArithTree>(L"add");
    lone->AttachChild(new CBoolTree(L"eq"));
    lone->AddChild(L"4");
    // Two children satisfy the count, but only one has a value, so there is nothing to add and the
    // 4 comes back unchanged.
    EXPECT_EQ(lone->Evaluate(), 4u);
}

TEST_F(ArithTreeTest, BuildingSetsParentsAndOrder) {
    CArithTree root(L"add");
    CArithTree* first = root.AddChild(L"1");
    auto* subtree = new CArithTree(L"mul");
    subtree->AddChild(L"2");
    subtree->AddChild(L"3");
    // For an arithmetic child AttachChild returns the same pointer it was given.
    EXPECT_EQ(root.AttachChild(subtree), subtree);
    EXPECT_EQ(first->GetParent(), &root);
    EXPECT_EQ(subtree->GetParent(), &root);
    EXPECT_EQ(root.GetParent(), nullptr);
    // An assertion that stops the test, because the lines below index both children.
    ASSERT_EQ(root.GetChildCount(), 2u);
    EXPECT_EQ(root.GetChildren()[0], first);
    EXPECT_EQ(root.GetChildren()[1], subtree);
    EXPECT_EQ(first->GetText(), L"1");
    EXPECT_TRUE(first->IsLeaf());
    // 1 + (2 * 3).
    EXPECT_EQ(root.Evaluate(), 7u);
}

// Records its own destruction, to show the order in which an owner destroys its children.
class RecordingLeaf : public CArithTree {
public:
    // Only a reference to the log is kept, so the log must outlive the leaf.
    RecordingLeaf(const std::wstring& text, std::vector<std::wstring>& log) : CArithTree(text), m_Log(log) {}
    // GetText still works here because the base part is destroyed after this body has run.
    ~RecordingLeaf() override { m_Log.push_back(GetText()); }

private:
    std::vector<std::wstring>& m_Log;
};

TEST_F(ArithTreeTest, DestroysChildrenFirstToLast) {
    // Declared outside the block, since the destructors write to it when root goes at the closing
    // brace.
    std::vector<std::wstring> log;
    {
        CArithTree root(L"add");
        root.AttachChild(new RecordingLeaf(L"a", log));
        // A null child is accepted and leaves no mark on the order recorded.
        root.AttachChild(nullptr);
        auto* inner = new RecordingLeaf(L"b", log);
        inner->AttachChild(new RecordingLeaf(L"b1", log));
        root.AttachChild(inner);
        root.AttachChild(new RecordingLeaf(L"c", log));
    }
    // A node records itself before its base part destroys its children.
    EXPECT_EQ(log, (std::vector<std::wstring>{L"a", L"b", L"b1", L"c"}));
}

TEST_F(ArithTreeTest, ValidationRunTracesEveryInnerNodeInnermostFirst) {
    auto root = std::make_unique<CArithTree>(L"add");
    root->AddChild(L"1");
    // The product is evaluated while the root is still adding, so its 0x6 is traced before the
    // root's 0x7.
    CArithTree* product = root->AddChild(L"mul");
    product->AddChild(L"2");
    product->AddChild(L"3");

    CAppState::m_sTheApp->m_LogVerbosity = 0; // the lines are written at level 0
    SetValidation(1);
    EXPECT_EQ(root->Evaluate(), 7u);
    EXPECT_EQ(VerboseLines(),
              (std::vector<std::wstring>{L"      Arithmetic action executed:  returned 0x6\n",
                                         L"      Arithmetic action executed:  returned 0x7\n"}));

    EXPECT_EQ(Operation(L"sub", {L"0", L"1"})->Evaluate(), 0xFFFFFFFFu);
    // Only the new line is expected, so the earlier call to VerboseLines must have emptied the
    // buffer; the loop below relies on that too.
    EXPECT_EQ(VerboseLines(),
              std::vector<std::wstring>{L"      Arithmetic action executed:  returned 0xffffffff\n"});

    // Only a flag of exactly 1 traces.
    for (std::uint8_t flag : {0, 2}) {
        SetValidation(flag);
        // The flag affects the trace alone; the result stays the same.
        EXPECT_EQ(root->Evaluate(), 7u);
        EXPECT_TRUE(VerboseLines().empty()) << static_cast<int>(flag);
    }
}

TEST_F(ArithTreeTest, TraceLinesArePurple) {
    SetValidation(1);
    Operation(L"add", {L"1", L"1"})->Evaluate();
    // Reads the table itself to get at the format of the row. The table then belongs to the test,
    // which has to release it with DeleteDataTable.
    COutputDataTable* table = CUIUpdate::GetBuffer()->GetText();
    ASSERT_EQ(table->size(), 1u);
    // Red and blue are equal and green is zero, so the value is the same whichever of the two
    // comes first.
    EXPECT_EQ((*table)[0].format.m_Format.crTextColor, 0x7F007Fu);
    COutputBuffer::DeleteDataTable(table);
}

} // namespace
