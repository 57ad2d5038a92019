// Next-iteration expressions and conditions: the trees they become, the condition grammar's messages,
// and broken conditions dropped while the parse goes on.
#include "DocumentTestSupport.h"

#include "calls/FunctionNodeInfo.h"
#include "nodes/GroupNodeInfo.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"

#include <functional>

using namespace document_test;

namespace {

// Trees as text: a node's text, then its children in parentheses; a comparison's operands in brackets.
std::string Render(const CParseTree* tree) {
    // A missing tree renders as "<null>", while a tree without content renders as empty text, so a
    // dropped condition and an empty one stay distinguishable in the tables below.
    if (tree == nullptr)
        return "<null>";
    std::string out = Narrow(tree->GetText());
    // A comparison keeps its operands apart from the children that GetChildren returns, so they
    // are reached through the cast. With both parts in one format, a comparison inside a Not reads
    // "Not(eq[1,2])".
    if (const auto* condition = dynamic_cast<const CBoolTree*>(tree);
        condition && !condition->GetOperands().empty()) {
        out += "[";
        // Operands are rendered by the same recursion, so an arithmetic operand shows its own
        // structure, as in "lt[add(a,1),3]".
        for (std::size_t i = 0; i < condition->GetOperands().size(); ++i)
            out += (i ? "," : "") + Render(condition->GetOperands()[i]);
        out += "]";
    }
    if (!tree->GetChildren().empty()) {
        out += "(";
        for (std::size_t i = 0; i < tree->GetChildren().size(); ++i)
            out += (i ? "," : "") + Render(tree->GetChildren()[i]);
        out += ")";
    }
    return out;
}

// The arguments go into the markup unescaped, so they must not hold quotes or other markup
// characters. With the defaults, Compare("eq") is the element that renders as "eq[1,2]".
std::string Compare(const std::string& op, const std::string& left = "1", const std::string& right = "2") {
    return "<Comparison operator=\"" + op + "\"><Value value=\"" + left + "\"/><Value value=\"" + right +
           "\"/></Comparison>";
}

} // namespace

// FirstGroup reads the tree that a parse has built, while Find walks the loaded document and needs
// no parse before it.
class ExpressionTest : public DocumentTest {
protected:
    // The at() call throws when the root has no items, so a parse that ended before the group
    // fails the test here instead of reading past the end.
    CGroupNodeInfo* FirstGroup() const { return NodeAs<CGroupNodeInfo>(Children(Root()).at(0)); }

    // The first element of the loaded document with this name, in document order.
    XmlElement Find(const std::wstring& name) const {
        // A lambda cannot name itself through auto, so the recursion goes through a std::function
        // captured by reference. That is sound because it is called only while Find runs.
        std::function<XmlElement(XmlElement)> search = [&](XmlElement element) -> XmlElement {
            // An element is tested before its children, which gives document order: for a Not
            // inside an And, the And is met first.
            if (m_Doc->ConfirmElementName(element, name))
                return element;
            XmlNodeList list;
            long length = 0;
            m_Doc->GetChildList(element, list, length);
            // A null result from one subtree moves the search on to the next sibling, and the
            // first hit is passed up through all levels.
            for (long i = 0; i < length; ++i)
                if (XmlElement found = search(m_Doc->AsElement(m_Doc->GetChildNode(i, list))))
                    return found;
            return nullptr;
        };
        // The root itself can match. Null means that no element has the name, which the caller has
        // to check before using the result.
        return search(m_Doc->GetRootElement());
    }
};

TEST_F(ExpressionTest, NextIterationBecomesAnArithmeticTree) {
    // A comment beside a value is skipped, but a comment alone is reported like two values,
    // whereas an element with no content at all gives an empty tree. In the row expecting "()",
    // both operator and value are absent, and the parentheses show that one child was still built.
    const struct {
        std::string content;
        // Rows that expect an error also have empty text here, but for them it is not compared.
        std::string tree;  // rendered; empty text for the empty tree
        std::string error; // the parse's error
    } cases[] = {
        {"<Value value=\"5\"/>", "5", ""},
        {"<!-- doubled --><Value value=\"5\"/>", "5", ""},
        {"", "", ""},
        {"<Expression operator=\"add\"><Value value=\"a\"/><Value value=\"b\"/><Value "
         "value=\"c\"/></Expression>",
         "add(a,b,c)", ""},
        {"<Expression operator=\"mul\"><Expression operator=\"add\"><Value value=\"i\"/><Value value=\"1\"/>"
         "</Expression><Value value=\"2\"/></Expression>",
         "mul(add(i,1),2)", ""},
        {"<Expression><Value/></Expression>", "()", ""},
        {"<Value value=\"1\"/><Value value=\"2\"/>", "", "NextIterator with more than one expression."},
        {"<!-- only a comment -->", "", "NextIterator with more than one expression."},
        {"<Condition/>", "", "Unexpected element 'Condition'.  Expecting 'Expression' or 'Value'."},
        {"<Expression operator=\"add\"><Value/><Not/></Expression>", "",
         "Unexpected element 'Not'.  Expecting 'Expression' or 'Value'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // A mismatch leaves the whole test, not just this row, because the tree checks below rely
        // on the parse having ended as expected.
        ASSERT_EQ(Parse(GroupSuite("<NextIteration>" + c.content + "</NextIteration>")), c.error);
        if (c.error.empty()) {
            ASSERT_NE(FirstGroup(), nullptr);
            EXPECT_EQ(Render(FirstGroup()->GetNextIteration()), c.tree);
        }
    }
}

// In contrast to a bad next iteration, a bad condition does not surface as the parse's error:
// every row expects an empty message, and the loss shows only as a null tree.
TEST_F(ExpressionTest, ConditionsBecomeTreesOrAreDroppedWhileTheParseGoesOn) {
    const std::string kDropped = "<null>";
    // An operator's case matters by position: "EQ" is kept directly under the condition but makes
    // an enclosing Not fail. Comments do not count as operands, so an Or holding one comparison
    // and a comment is dropped like an Or holding one comparison.
    const struct {
        std::string content;
        std::string tree;
    } cases[] = {
        {Compare("eq"), "eq[1,2]"},
        {"<!-- c -->" + Compare("eq"), "eq[1,2]"},
        {"", ""},
        // Directly under the condition the operator is looked at only when evaluated.
        {Compare("EQ"), "EQ[1,2]"},
        {"<Comparison operator=\"lt\"><Expression operator=\"add\"><Value value=\"a\"/><Value value=\"1\"/>"
         "</Expression><!-- c --><Value value=\"3\"/></Comparison>",
         "lt[add(a,1),3]"},
        {"<Not>" + Compare("eq") + "</Not>", "Not(eq[1,2])"},
        {"<Or>" + Compare("eq") + Compare("lt") + Compare("gt") + "</Or>", "Or(eq[1,2],lt[1,2],gt[1,2])"},
        {"<And><Or>" + Compare("gte") + Compare("lte") + "</Or><Not>" + Compare("ne") + "</Not></And>",
         "And(Or(gte[1,2],lte[1,2]),Not(ne[1,2]))"},
        {"<Not>" + Compare("EQ") + "</Not>", kDropped},
        {"<Or>" + Compare("eq") + "</Or>", kDropped},
        {"<Or>" + Compare("eq") + "<!-- c --></Or>", kDropped},
        {"<And/>", kDropped},
        {"<Not/>", kDropped},
        {"<Not>" + Compare("eq") + Compare("eq") + "</Not>", kDropped},
        {"<Comparison operator=\"eq\"><Group/><Value/></Comparison>", kDropped},
        {"<Comparison operator=\"eq\"><Value/></Comparison>", kDropped},
        {"<Comparison operator=\"eq\"/>", kDropped},
        {"<Comparison operator=\"eq\"><Value/><Value/><Value/></Comparison>", kDropped},
        {Compare("eq") + Compare("ne"), kDropped},
        {"<Value value=\"1\"/>", kDropped},
        {"<And><Value/><Value/></And>", kDropped},
        {"<And>" + Compare("eq") + "<?pi?>" + "</And>", kDropped},
        {"<And>" + Compare("eq") +
             "<Comparison operator=\"eq\"><Value/><Expression operator=\"add\"><Not/>"
             "</Expression></Comparison></And>",
         kDropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The function behind the condition is a probe: it can become a tree item only if the
        // parse got past the condition.
        ASSERT_EQ(Parse(GroupSuite("<Condition>" + c.content + "</Condition><Function name=\"after\"/>")),
                  "");
        ASSERT_NE(FirstGroup(), nullptr);
        // An empty condition is expected as "", meaning a tree exists without text, and not as
        // "<null>".
        EXPECT_EQ(Render(FirstGroup()->GetCondition()), c.tree);
        // Index 0 is the function, because a condition belongs to its group and takes no place
        // among the group's items.
        EXPECT_NE(dynamic_cast<CFunctionNodeInfo*>(GroupChild(0)), nullptr) << "the parse went on";
    }
}

TEST_F(ExpressionTest, ABrokenConditionLeavesItsOwnerWithoutOne) {
    // An Or needs at least two operands, so one comparison is enough to break it while the markup
    // stays well formed.
    const std::string broken = "<Or>" + Compare("eq") + "</Or>";
    // The good condition and terminator come before the broken ones of the same kind. In the
    // opposite order the test could not tell discarding an earlier tree from ignoring a broken
    // one.
    ASSERT_EQ(Parse(GroupSuite("<Condition>" + Compare("eq") +
                               "</Condition>"
                               "<LoopTerminate>" +
                               Compare("gt") +
                               "</LoopTerminate>"
                               "<Condition>" +
                               broken +
                               "</Condition>"
                               "<LoopTerminate>" +
                               broken +
                               "</LoopTerminate>"
                               "<Function name=\"f\"><Condition>" +
                               broken +
                               "</Condition></Function>"
                               "<InfoPopup><Condition>" +
                               broken + "</Condition></InfoPopup>")),
              "");
    CGroupNodeInfo* group = FirstGroup();
    // The four elements for conditions and terminators directly in the group add no items, so the
    // function and the popup are items 0 and 1.
    CNodeInfo* function = GroupChild(0);
    CNodeInfo* popup = GroupChild(1);
    ASSERT_TRUE(group != nullptr && function != nullptr && popup != nullptr);
    // A later broken condition discards the earlier good one.
    EXPECT_EQ(group->GetCondition(), nullptr);
    EXPECT_EQ(group->GetLoopTerminate(), nullptr);
    EXPECT_FALSE(function->HasCondition());
    EXPECT_FALSE(popup->HasCondition());
}

// A full parse drops broken conditions without passing their messages on, so the grammar methods
// are called directly to see what they throw.
TEST_F(ExpressionTest, ConditionGrammarMessages) {
    using Method = void (CDOMDocTestSuite::*)(XmlElement, CBoolTree* const);
    const struct {
        std::string content;
        const wchar_t* element;
        // The member pointer picks the grammar method for the row, so comparisons, unary and
        // binary operators share one loop.
        Method method;
        std::string error;
    } cases[] = {
        {"<Comparison operator=\"eq\"/>", L"Comparison", &CDOMDocTestSuite::ParseComparison,
         "Comparison operator must take arguments."},
        {"<Comparison operator=\"eq\"><Value/></Comparison>", L"Comparison",
         &CDOMDocTestSuite::ParseComparison, "Comparison operator must take two arguments."},
        {"<Comparison operator=\"eq\"><Value/><Group/></Comparison>", L"Comparison",
         &CDOMDocTestSuite::ParseComparison, "Unexpected element 'Group'.  Expecting arithmetic expression"},
        {"<Not/>", L"Not", &CDOMDocTestSuite::ParseUnaryBool, "Unary operator must take an argument."},
        {"<Not>" + Compare("eq") + Compare("eq") + "</Not>", L"Not", &CDOMDocTestSuite::ParseUnaryBool,
         "Unary operator with more than one parameter."},
        {"<Not><!-- nothing --></Not>", L"Not", &CDOMDocTestSuite::ParseUnaryBool,
         "Unary operator with more than one parameter."},
        {"<Not>" + Compare("Eq") + "</Not>", L"Not", &CDOMDocTestSuite::ParseUnaryBool,
         "Invalid Comparison operator: Eq"},
        {"<And/>", L"And", &CDOMDocTestSuite::ParseBinaryBool, "Binary operator with zero parameters."},
        {"<Or>" + Compare("eq") + "</Or>", L"Or", &CDOMDocTestSuite::ParseBinaryBool,
         "Binary operator must take at least two parameters."},
        {"<And>" + Compare("eq") + "<Comparison/></And>", L"And", &CDOMDocTestSuite::ParseBinaryBool,
         "Invalid Comparison operator: "},
        {"<And><Value/><Value/></And>", L"And", &CDOMDocTestSuite::ParseBinaryBool,
         "Unexpected element 'Value'.  Expecting boolean operator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // The document is loaded but not parsed, so the method under test is the first to
        // interpret the condition.
        ASSERT_TRUE(Load(GroupSuite("<Condition>" + c.content + "</Condition>")));
        XmlElement element = Find(c.element);
        ASSERT_NE(element, nullptr);
        // A new tree for each row keeps whatever a failed call had already added out of the next
        // row.
        CBoolTree tree(L"");
        // Without the failure after the call, a method that accepted the bad input would pass
        // unnoticed. An exception of another type is not caught here and fails the test as well.
        try {
            (m_Doc.get()->*c.method)(element, &tree);
            ADD_FAILURE() << "no error";
        } catch (const CTestSuiteException& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

// The tolerance for broken conditions does not extend to arithmetic: the same kind of misplaced
// element under a Set becomes the parse's result.
TEST_F(ExpressionTest, ArithmeticErrorsInASetEndTheParse) {
    // The second argument declares v, so the Set refers to an existing variable. The first Value
    // is accepted, and the error names the Comparison after it.
    EXPECT_EQ(Parse(GroupSuite(
                  "<Set variable=\"v\"><Expression operator=\"add\"><Value/><Comparison/></Expression></Set>",
                  "<Local name=\"v\" type=\"LONG\"/>")),
              "Unexpected element 'Comparison'.  Expecting 'Expression' or 'Value'.");
}
