// The set, information and question nodes: their actions, their conditions and the dialog service.
#include "nodes/BoolPopupNodeInfo.h"
#include "nodes/InfoPopupNodeInfo.h"
#include "nodes/SetNodeInfo.h"

#include "NodesTestSupport.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class CallableNodesTest : public NodesTest {
protected:
    void SetUp() override {
        NodesTest::SetUp();
        CMainWinState::ResetForTesting();
        Verbose().Clear();
        // Each request is copied into m_Requests and answered with the value m_Answer has at that
        // moment, so a test sets the answer before it calls Execute.
        platform::SetDialogHandler([this](const CDialogRequest& request) {
            m_Requests.push_back(request);
            return m_Answer;
        });
    }
    void TearDown() override {
        Verbose().Clear();
        NodesTest::TearDown();
    }
    static COutputBuffer& Verbose() { return *CUIUpdate::GetBuffer(); }
    static std::vector<COutputEntry> TakeVerbose() {
        // The table must be freed through DeleteDataTable, which the unique_ptr does once the
        // entries are copied into the return value. The tests count on GetText emptying the
        // buffer, as they expect just the output since the last call.
        std::unique_ptr<COutputDataTable, void (*)(COutputDataTable*)> table(Verbose().GetText(),
                                                                             &COutputBuffer::DeleteDataTable);
        return *table;
    }

    int m_Answer = IDOK;
    std::vector<CDialogRequest> m_Requests;
};

// The value is cut to the variable's width: SHORT turns 0x12345 into 0x2345 (9029), and BOOL
// stores 1 for 2. The LONGLONG starts with all bits set by -1, so its result 0x00000000FFFFFFFF
// shows that the upper half is overwritten with zeros and not sign-extended.
TEST_F(CallableNodesTest, SetStoresByTheVariablesOwnTypeZeroExtended) {
    const struct {
        const wchar_t* type;
        const wchar_t* initial;
        const wchar_t* expression;
        std::uint64_t expected;
        const wchar_t* shown;
    } cases[] = {
        {L"BYTE", L"0", L"0x1FF", 0xFF, L"BYTE: 0xFF (255)\n"},
        {L"BOOL", L"0", L"2", 1, L"BOOL: TRUE\n"},
        {L"BOOL", L"1", L"0", 0, L"BOOL: FALSE\n"},
        {L"SHORT", L"0", L"0x12345", 0x2345, L"SHORT: 0x2345 (9029)\n"},
        {L"LONG", L"0", L"0xFFFFFFFF", 0xFFFFFFFF, L"LONG: 0xFFFFFFFF (4294967295)\n"},
        {L"LONGLONG", L"-1", L"0xFFFFFFFF", 0xFFFFFFFF, L"LONGLONG: 0x00000000FFFFFFFF (4294967295)\n"},
        {L"PVOID", L"0", L"0x80000000", 0x80000000, L"PVOID: 0000000080000000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Each case declares v anew, so the one before is removed first. The node comes after
        // Declare because its constructor looks the variable up.
        CVariableList::Clear();
        CVariable& target = Declare(L"v", c.type, c.initial);
        CSetNodeInfo node({{L"variable", L"v"}}, nullptr, new CArithTree(c.expression));
        node.Execute();
        EXPECT_EQ(target.GetRawValue(), c.expected);
        const std::vector<COutputEntry> verbose = TakeVerbose();
        ASSERT_EQ(verbose.size(), 1u);
        EXPECT_EQ(verbose[0].text, c.shown);
        EXPECT_EQ(verbose[0].format.m_Format.crTextColor, 0x7F007Fu);
    }
}

TEST_F(CallableNodesTest, SetExecutionStepsAndValidationRuns) {
    CVariable& target = Declare(L"v", L"LONG", L"1");
    // The expression adds 1 to v, so v counts the assignments: a run that assigns raises it, and a
    // value that stays at 3 shows a run that did not.
    CSetNodeInfo node({{L"variable", L"v"}}, Condition(true), Expression(L"add", L"v", L"1"));
    EXPECT_FALSE(node.CanDisplayResult());
    node.Execute();
    EXPECT_EQ(target.GetRawValue(), 2u);
    EXPECT_TRUE(node.CanDisplayResult());
    EXPECT_FALSE(node.IsExecuting());
    EXPECT_EQ(node.GetOutputLocs().size(), 1u);
    TakeVerbose();

    // Validation: assigned, the value not written (the expression traces itself, which is its own
    // business).
    CAppState::m_sTheApp->m_Validation = 1;
    node.Execute();
    EXPECT_EQ(target.GetRawValue(), 3u);
    for (const COutputEntry& entry : TakeVerbose())
        EXPECT_EQ(entry.text.find(L"LONG:"), std::wstring::npos)
            << std::string(entry.text.begin(), entry.text.end());

    // Validation in a debug run: neither.
    CAppState::m_sTheApp->m_RunType = eDebugRun;
    // It takes both settings to stop the assignment: validation alone raised v to 3 above, and a
    // debug run alone still assigns, as the next test shows.
    node.Execute();
    EXPECT_EQ(target.GetRawValue(), 3u);
    EXPECT_TRUE(TakeVerbose().empty());

    // Without an expression nothing is assigned, but the value is still written.
    CAppState::m_sTheApp->m_Validation = 0;
    CAppState::m_sTheApp->m_RunType = eNormalRun;
    CSetNodeInfo bare({{L"variable", L"v"}}, nullptr, nullptr);
    bare.Execute();
    EXPECT_EQ(target.GetRawValue(), 3u);
    const std::vector<COutputEntry> verbose = TakeVerbose();
    ASSERT_EQ(verbose.size(), 1u);
    EXPECT_EQ(verbose[0].text, L"LONG: 0x00000003 (3)\n");
}

// The question would turn v into a BOOL, so the type is checked as well as the value. Afterwards
// the nodes must look as if they had never run: no result, no output location, no dialog and no
// text.
TEST_F(CallableNodesTest, AFalseConditionDoesNothingAtAll) {
    CVariable& target = Declare(L"v", L"LONG", L"7");
    CSetNodeInfo set({{L"variable", L"v"}}, Condition(false), new CArithTree(L"1"));
    CInfoPopupNodeInfo info({{L"text", L"hello"}}, Condition(false));
    CBoolPopupNodeInfo question({{L"variable", L"v"}, {L"text", L"sure?"}}, Condition(false));
    for (CCallableNode* node : std::vector<CCallableNode*>{&set, &info, &question}) {
        const CString type = node->GetType();
        SCOPED_TRACE(std::string(type.begin(), type.end()));
        node->Execute();
        EXPECT_FALSE(node->CanDisplayResult());
        EXPECT_TRUE(node->GetOutputLocs().empty());
    }
    EXPECT_TRUE(m_Requests.empty());
    EXPECT_EQ(target.GetRawValue(), 7u);
    EXPECT_EQ(target.GetType(), eLong);
    EXPECT_TRUE(TakeVerbose().empty());

    // A debug run does not look at conditions.
    CAppState::m_sTheApp->m_RunType = eDebugRun;
    set.Execute();
    EXPECT_EQ(target.GetRawValue(), 1u);
}

TEST_F(CallableNodesTest, FailuresPassThroughAndLeaveTheVariableAlone) {
    CVariable& target = Declare(L"v", L"LONG", L"7");
    CSetNodeInfo badExpression({{L"variable", L"v"}}, nullptr, Expression(L"div", L"1", L"0"));
    // The division by zero throws while the expression is evaluated, before anything is stored, so
    // v keeps its 7. The executing mark must be cleared on the way out, and the failed run leaves
    // no result to display.
    EXPECT_THROW(badExpression.Execute(), CZTParseTreeException);
    EXPECT_EQ(target.GetRawValue(), 7u);
    EXPECT_FALSE(badExpression.IsExecuting());
    EXPECT_FALSE(badExpression.CanDisplayResult());

    // The condition is evaluated before the dialog opens, so its exception leaves m_Requests
    // empty.
    CInfoPopupNodeInfo badCondition({}, FailingCondition());
    EXPECT_THROW(badCondition.Execute(), CZTParseTreeException);
    EXPECT_TRUE(m_Requests.empty());
}

// The constructor must find the variable before any part of the node owns a tree. When a
// constructor throws, C++ still destroys the bases and members already built, and one that held
// the condition would delete it.
TEST_F(CallableNodesTest, AMissingVariableFailsTheBuildAndLeavesTheTreesWithTheCaller) {
    std::unique_ptr<CBoolTree> condition(Condition(true));
    std::unique_ptr<CArithTree> expression(new CArithTree(L"1"));
    try {
        CSetNodeInfo node({{L"variable", L"nope"}}, condition.get(), expression.get());
        ADD_FAILURE() << "no exception";
    } catch (const CTestSuiteException& error) {
        EXPECT_STREQ(error.what(), "Variable does not exist:  nope");
    }
    try {
        CBoolPopupNodeInfo node({{L"variable", L"gone"}}, condition.get());
        ADD_FAILURE() << "no exception";
    } catch (const CTestSuiteException& error) {
        EXPECT_STREQ(error.what(), "Variable does not exist:  gone");
    }
    // The unique pointers delete both trees once; a node that had taken them would delete them again.
}

TEST_F(CallableNodesTest, InformationShowsTheTextUnlessValidating) {
    CInfoPopupNodeInfo node({{L"text", L"Plug in the %s cable"}}, nullptr);
    EXPECT_EQ(node.GetType(), L"InfoPopup");
    EXPECT_EQ(node.GetButton(), L"OK");
    node.Execute();
    ASSERT_EQ(m_Requests.size(), 1u);
    EXPECT_EQ(m_Requests[0].kind, EDialogKind::MessageBox);
    EXPECT_EQ(m_Requests[0].text, L"Plug in the %s cable");
    EXPECT_EQ(m_Requests[0].icon, EDialogIcon::Information);
    EXPECT_FALSE(m_Requests[0].yesNo);
    EXPECT_TRUE(node.CanDisplayResult());

    CInfoPopupNodeInfo quiet({}, nullptr, L"text", L"Continue");
    EXPECT_EQ(quiet.GetButton(), L"Continue");
    // Validation skips the dialog, so the count stays at the 1 from the node above, but the node
    // still counts as run.
    CAppState::m_sTheApp->m_Validation = 1;
    quiet.Execute();
    EXPECT_EQ(m_Requests.size(), 1u);
    EXPECT_TRUE(quiet.CanDisplayResult());
}

// Yes stores a single byte. On a little-endian machine that is the lowest one, so 0x12345600
// becomes 0x12345601; writing the whole slot would leave just 1.
TEST_F(CallableNodesTest, QuestionTurnsItsVariableIntoABoolWritingOnlyTheFirstByte) {
    CVariable& answer = Declare(L"a", L"LONG", L"0x12345600");
    CBoolPopupNodeInfo node({{L"variable", L"a"}, {L"text", L"Is the lamp on?"}}, nullptr);
    EXPECT_EQ(node.GetType(), L"BooleanPopup");
    EXPECT_EQ(node.GetYesButton(), L"Yes");
    EXPECT_EQ(node.GetNoButton(), L"No");

    m_Answer = IDYES;
    node.Execute();
    ASSERT_EQ(m_Requests.size(), 1u);
    EXPECT_EQ(m_Requests[0].text, L"Is the lamp on?");
    EXPECT_EQ(m_Requests[0].icon, EDialogIcon::Question);
    EXPECT_TRUE(m_Requests[0].yesNo);
    EXPECT_EQ(answer.GetType(), eBool);
    EXPECT_EQ(answer.GetRawValue(), 0x12345601u);
    EXPECT_TRUE(node.CanDisplayResult());

    // No writes 0 over the byte that holds 7. The other bytes are zero already, so the whole slot
    // reads 0.
    CVariable& seven = Declare(L"s", L"LONG", L"7");
    CBoolPopupNodeInfo no({{L"variable", L"s"}, {L"yesButton", L"Ja"}, {L"noButton", L"Nein"}}, nullptr);
    EXPECT_EQ(no.GetYesButton(), L"Ja");
    EXPECT_EQ(no.GetNoButton(), L"Nein");
    m_Answer = IDNO;
    no.Execute();
    EXPECT_EQ(seven.GetType(), eBool);
    EXPECT_EQ(seven.GetRawValue(), 0u);

    CAppState::m_sTheApp->m_Validation = 1;
    CVariable& untouched = Declare(L"u", L"LONG", L"5");
    CBoolPopupNodeInfo validating({{L"variable", L"u"}}, nullptr);
    validating.Execute();
    // The two requests are the Yes and No dialogs above. Validation adds none, and without an
    // answer the variable keeps its type as well as its value.
    EXPECT_EQ(m_Requests.size(), 2u);
    EXPECT_EQ(untouched.GetType(), eLong);
    EXPECT_EQ(untouched.GetRawValue(), 5u);
    EXPECT_TRUE(validating.CanDisplayResult());
}

// The text lists the attributes in name order, so text comes before variable although it is given
// second, and the condition and expression do not appear. The second call points the same variable
// at the other node's text.
TEST_F(CallableNodesTest, DiagnosticTextsAreTheBaseFormBuiltAfresh) {
    Declare(L"v", L"LONG", L"0");
    CSetNodeInfo set({{L"variable", L"v"}}, Condition(true), new CArithTree(L"1"));
    wchar_t* text = nullptr;
    set.GetDiagnosticString(&text, true);
    EXPECT_STREQ(text, L"Type=Set\nvariable=v\n");
    CBoolPopupNodeInfo question({{L"variable", L"v"}, {L"text", L"q"}}, nullptr);
    question.GetDiagnosticString(&text, true);
    EXPECT_STREQ(text, L"Type=BooleanPopup\ntext=q; variable=v\n");
}

} // namespace
