/*
 * Checks function nodes built in memory from an attribute map, an optional condition tree and a
 * list of parameter nodes; no test function is called. Table-driven cases cover the pass/fail
 * marking, the argument slot count and the diagnostic text, and each row gets a fresh node so that
 * no cached text carries over. The last two tests change one node step by step, so the order of
 * their calls matters. Only the executing test writes to the application state shared by the whole
 * process.
 */
#include "calls/FunctionNodeInfo.h"

#include "services/AppState.h"
#include "values/BoolTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An empty `passed` leaves the attribute out altogether, which lets a case tell a missing
// attribute from one with an unrecognised value.
CNodeInfo Param(const std::wstring& type, const std::wstring& passed) {
    CNodeInfo::AttributeMap attributes{{L"type", type}, {L"value", L"0"}, {L"name", L"p"}};
    if (!passed.empty())
        attributes[L"passed"] = passed;
    return CNodeInfo(attributes, nullptr, L"Parameter");
}

TEST(FunctionNode, IsBuiltNotYetRunAndMarkedAsPassFailTestOnlyByExactType) {
    struct Case {
        const wchar_t* type; // null: no "type" attribute
        bool passFail;
    } cases[] = {
        {L"PassFailTest", true}, {L"passfailtest", false}, {L"PassFailTest ", false},
        {L"Action", false},      {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type == nullptr ? L"(none)" : c.type);
        CNodeInfo::AttributeMap attributes{{L"name", L"F"}};
        if (c.type != nullptr)
            attributes[L"type"] = c.type;
        CFunctionNodeInfo node(attributes, nullptr, {Param(L"LONG", L"byVal")});
        EXPECT_EQ(node.IsPassFailTest(), c.passFail);
        // The node's own type stays "Function" whatever the "type" attribute says; that attribute
        // only decides the pass/fail marking.
        EXPECT_EQ(node.GetType(), L"Function");
        EXPECT_EQ(node.GetResultStatus(), 1u);
        EXPECT_FALSE(node.CanDisplayResult());
        EXPECT_FALSE(node.IsExecuting());
        // Must be an ASSERT: with an empty list the index on the next line would be out of bounds.
        ASSERT_EQ(node.GetParameters().size(), 1u);
        EXPECT_EQ(node.GetParameters()[0].GetType(), L"Parameter");
    }
}

// A parameter takes one slot or two, and matching is by exact case: "byval" counts like a missing
// attribute, and "pvoid" like an unknown type. The last row, 25 * 2 = 50, shows that the count is
// not capped.
TEST(FunctionNode, ArgumentSlotCount) {
    struct Case {
        const char* what;
        std::vector<CNodeInfo> parameters;
        std::size_t slots;
    } cases[] = {
        {"no parameters", {}, 0},
        {"LONGLONG byVal, LONGLONG byRef, PVOID byRef, BYTE byVal",
         {Param(L"LONGLONG", L"byVal"), Param(L"LONGLONG", L"byRef"), Param(L"PVOID", L"byRef"),
          Param(L"BYTE", L"byVal")},
         6},
        {"LONGLONG without passed", {Param(L"LONGLONG", L"")}, 1},
        {"LONGLONG with passed in another case", {Param(L"LONGLONG", L"byval")}, 1},
        {"PVOID byVal", {Param(L"PVOID", L"byVal")}, 2},
        {"one slot types", {Param(L"BOOL", L"byVal"), Param(L"SHORT", L"byRef"), Param(L"LONG", L"byVal")}, 3},
        {"unknown and lower-case types", {Param(L"DOUBLE", L"byVal"), Param(L"pvoid", L"byVal")}, 2},
        {"25 two-slot parameters", std::vector<CNodeInfo>(25, Param(L"PVOID", L"byVal")), 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFunctionNodeInfo node({{L"name", L"F"}}, nullptr, c.parameters);
        EXPECT_EQ(node.GetArgumentSlotCount(), c.slots);
        EXPECT_GE(node.GetArgumentSlotCount(), c.parameters.size());
    }
}

// Absent attributes print as empty text but keep their separators: without a type the line starts
// with two spaces, and without a label it still ends in "()".
TEST(FunctionNode, DiagnosticLine) {
    struct Case {
        CNodeInfo::AttributeMap attributes;
        bool condition;
        std::wstring line;
    } cases[] = {
        {{{L"type", L"PassFailTest"}, {L"name", L"Add"}, {L"label", L"Adds two"}}, false,
         L" PassFailTest Function:  Add (Adds two)\n"},
        {{{L"name", L"Add"}}, false, L"  Function:  Add ()\n"},
        {{{L"type", L"Action"}, {L"name", L"Add"}}, true, L" Action Function:  Add ()\n    Has Condition\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CFunctionNodeInfo node(c.attributes, c.condition ? new CBoolTree(L"eq") : nullptr, {});
        wchar_t* text = nullptr;
        node.GetDiagnosticString(&text, false);
        // Stops here on null, since building a wstring from a null pointer is undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::wstring(text), c.line);
    }
}

TEST(FunctionNode, DiagnosticLineIsCachedUntilRefreshed) {
    CFunctionNodeInfo node({{L"type", L"Action"}, {L"name", L"F"}}, nullptr, {});
    wchar_t* first = nullptr;
    node.GetDiagnosticString(&first, false);
    // Adding a condition does not drop the cached line, so the next call with false still returns
    // the text without it.
    node.AddCondition(new CBoolTree(L"eq"));
    wchar_t* cached = nullptr;
    node.GetDiagnosticString(&cached, false);
    EXPECT_EQ(std::wstring(cached), L" Action Function:  F ()\n");
    wchar_t* rebuilt = nullptr;
    node.GetDiagnosticString(&rebuilt, true);
    EXPECT_EQ(std::wstring(rebuilt), L" Action Function:  F ()\n    Has Condition\n");
    // Null takes the condition away again, and the forced rebuild loses its second line.
    node.AddCondition(nullptr);
    node.GetDiagnosticString(&rebuilt, true);
    EXPECT_EQ(std::wstring(rebuilt), L" Action Function:  F ()\n");
}

TEST(FunctionNode, SetExecutingDrivesBothFlags) {
    CAppState& app = *CAppState::m_sTheApp;
    // The flag outlives this test, so it is put back at the end. The checks between are EXPECTs,
    // which do not return early and skip that.
    const std::uint8_t saved = app.m_FunctionExecuting;
    CFunctionNodeInfo node({{L"name", L"F"}}, nullptr, {});
    node.SetExecuting(true);
    EXPECT_TRUE(node.IsExecuting());
    EXPECT_EQ(app.m_FunctionExecuting, 1);
    node.SetExecuting(false);
    EXPECT_FALSE(node.IsExecuting());
    EXPECT_EQ(app.m_FunctionExecuting, 0);
    app.m_FunctionExecuting = saved;
}

} // namespace
