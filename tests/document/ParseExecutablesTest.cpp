// Function, Set, InfoPopup and BooleanPopup elements: their child rules and limits, the nodes they
// build, and where those nodes go.
#include "DocumentTestSupport.h"

#include "calls/FunctionNodeInfo.h"
#include "nodes/BoolPopupNodeInfo.h"
#include "nodes/InfoPopupNodeInfo.h"
#include "nodes/SetNodeInfo.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"

using namespace document_test;

namespace {

// Name and value both carry the index, so a test can tell from parameter i holding the value i
// that none was lost or moved. A count of 0 gives an empty text.
std::string Parameters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<Parameter name=\"p" + std::to_string(i) + "\" type=\"LONG\" passed=\"byVal\" value=\"" +
                std::to_string(i) + "\"/>";
    return text;
}

// A complete condition, comparing 1 with 1, for tests that care whether a condition is held and
// not what it evaluates to.
const std::string kCondition =
    "<Condition><Comparison operator=\"eq\"><Value value=\"1\"/><Value value=\"1\"/>"
    "</Comparison></Condition>";
// The comparison has no operands. Such a condition does not fail the parse but is dropped, and the
// cases below rely on the element then counting as having none.
const std::string kBrokenCondition = "<Condition><Or><Comparison operator=\"eq\"/></Or></Condition>";

} // namespace

// The limit is on child nodes of any kind, not on parameters: 24 parameters and a condition make
// 25 and pass, while a 26th node of whatever sort is refused.
TEST_F(DocumentTest, FunctionTakesAtMostTwentyFiveChildNodes) {
    const struct {
        std::string children;
        std::string error;
        std::size_t parameters;
    } cases[] = {
        {Parameters(25), "", 25},
        {Parameters(24) + kCondition, "", 24},
        // Comments count too: 24 parameters, a condition and a comment are 26 child nodes.
        {Parameters(24) + kCondition + "<!-- one too many -->", "Function has too many parameters: Probe", 0},
        {Parameters(26), "Function has too many parameters: Probe", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.empty() ? "accepted" : c.error);
        ASSERT_EQ(Parse(GroupSuite("<Function name=\"Probe\">" + c.children + "</Function>")), c.error);
        if (!c.error.empty()) {
            // The accepted cases before this one did put a function here, so an empty place also
            // shows that the tree was started anew for this parse.
            EXPECT_EQ(GroupChild(0), nullptr) << "a failing function adds nothing to the tree";
            continue;
        }
        auto* function = dynamic_cast<CFunctionNodeInfo*>(GroupChild(0));
        ASSERT_NE(function, nullptr);
        ASSERT_EQ(function->GetParameters().size(), c.parameters);
        // Parameter i was written with the value i, so this loop checks the document order as well
        // as the number.
        for (std::size_t i = 0; i < c.parameters; ++i) {
            EXPECT_EQ(function->GetParameters()[i].GetType(), L"Parameter");
            EXPECT_EQ(function->GetParameters()[i].GetAttribute(L"value"), std::to_wstring(i));
        }
    }
}

// The second condition is refused only if the first was held. That is why two good ones fail with
// an error that offers just 'Parameter', while a broken one followed by a good one is accepted.
TEST_F(DocumentTest, FunctionConditionMayStandAnywhereButOnlyOnce) {
    const struct {
        std::string children;
        std::string error;
        bool hasCondition;
    } cases[] = {
        {Parameters(2) + kCondition, "", true},
        {kCondition + Parameters(2), "", true},
        {kCondition + Parameters(1) + kCondition, "Unexpected element 'Condition'.  Expecting 'Parameter'.",
         false},
        // A broken condition is dropped, so a later one is read in its place.
        {kBrokenCondition + Parameters(1) + kCondition, "", true},
        {kBrokenCondition + Parameters(2), "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        ASSERT_EQ(Parse(GroupSuite("<Function name=\"f\">" + c.children + "</Function>")), c.error);
        if (!c.error.empty())
            continue;
        auto* function = dynamic_cast<CFunctionNodeInfo*>(GroupChild(0));
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->HasCondition(), c.hasCondition);
        // The first parameter is p0 even where the condition stands before it: the condition takes
        // no place in the parameter list.
        EXPECT_EQ(function->GetParameters().at(0).GetAttribute(L"name"), L"p0");
    }
}

// The type is compared with its case, so "passfailtest" is no test. One such function is enough to
// mark the suite, and the init and exit groups count as much as the main sequence.
TEST_F(DocumentTest, OnlyAnExactPassFailTestTypeMarksTheSuite) {
    const struct {
        const char* group; // where the function stands
        const char* type;
        bool containsTest;
    } cases[] = {
        {"InitGroup", "PassFailTest", true}, {"ExitGroup", "PassFailTest", true},
        {"Group", "PassFailTest", true},     {"Group", "passfailtest", false},
        {"Group", "Action", false},          {"Group", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.type);
        // Cleared before each case, so that a true read afterwards can only have been set by this
        // parse and not by an earlier case.
        m_Engine->SuiteContainsTest(false);
        const std::string function = std::string("<Function name=\"f\" type=\"") + c.type + "\"/>";
        const std::string group = c.group;
        // The function goes into exactly one of the three places. InitGroup and Group are written
        // in every case, empty where unused, while ExitGroup appears only when it holds the
        // function.
        const std::string body =
            "<Variables/><InitGroup>" + std::string(group == "InitGroup" ? function : "") +
            "</InitGroup><Group name=\"g\">" + (group == "Group" ? function : "") + "</Group>" +
            (group == "ExitGroup" ? "<ExitGroup>" + function + "</ExitGroup>" : "");
        ASSERT_EQ(Parse(SuiteText(body)), "");
        EXPECT_EQ(m_Engine->SuiteContainsTest(), c.containsTest);
        // Functions of the init and exit groups are looked up in the engine's own lists, because
        // they have no item in the tree; only one inside a Group can be reached through
        // GroupChild.
        auto* function_node =
            dynamic_cast<CFunctionNodeInfo*>(group == "InitGroup"   ? m_Engine->GetInitNodes().at(0)
                                             : group == "ExitGroup" ? m_Engine->GetExitNodes().at(0)
                                                                    : GroupChild(0));
        ASSERT_NE(function_node, nullptr);
        EXPECT_EQ(function_node->IsPassFailTest(), c.containsTest);
        EXPECT_EQ(function_node->GetTotalDescendents(), 1u) << "in every placement";
        // The root's first child is the group "g": it has one child when the function stands in it
        // and none when the function went to the init or exit list.
        EXPECT_EQ(Children(Children(Root()).at(0)).size(), group == "Group" ? 1u : 0u)
            << "only groups show it";
    }
}

// At most one condition and one arithmetic child are taken, and both are optional. A Value and an
// Expression count as the same kind, so either order of the two is refused.
TEST_F(DocumentTest, SetTakesOneConditionAndOneArithmeticExpression) {
    const std::string variable = "<Local name=\"v\" type=\"LONG\"/>";
    const std::string value = "<Value value=\"3\"/>";
    const std::string expression =
        "<Expression operator=\"add\"><Value value=\"v\"/><Value value=\"1\"/></Expression>";
    const struct {
        std::string children;
        std::string error;
        bool hasCondition;
        // A plain value shows its own text, "3", and an expression the name of its operator,
        // "add", so the text tells which of the two became the root.
        const wchar_t* expression; // text of the expression's root; null: none
    } cases[] = {
        {value, "", false, L"3"},
        {kCondition + expression, "", true, L"add"},
        {kCondition, "", true, nullptr},
        {"", "", false, nullptr},
        {value + expression, "Multiple arithmetic expressions for a single element are not allowed.", false,
         nullptr},
        {expression + value, "Multiple arithmetic expressions for a single element are not allowed.", false,
         nullptr},
        {kCondition + value + kCondition, "Multiple conditions for a single element are not allowed.", false,
         nullptr},
        // The broken first condition counts as none held.
        {kBrokenCondition + kCondition + value, "", true, L"3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        ASSERT_EQ(Parse(GroupSuite("<Set variable=\"v\">" + c.children + "</Set>", variable)), c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(GroupChild(0), nullptr);
            continue;
        }
        auto* set = dynamic_cast<CSetNodeInfo*>(GroupChild(0));
        ASSERT_NE(set, nullptr);
        // The addresses are compared, not the values: the node must refer to the variable in the
        // store itself, or running the set would change a copy.
        EXPECT_EQ(&set->GetTargetVariable(), &CVariableList::GetVariable(L"v"));
        EXPECT_EQ(set->HasCondition(), c.hasCondition);
        // A set without an expression is accepted by the parser and holds a null pointer, so code
        // that uses the expression has to allow for that.
        if (c.expression == nullptr) {
            EXPECT_EQ(set->GetExpression(), nullptr);
        } else {
            ASSERT_NE(set->GetExpression(), nullptr);
            EXPECT_EQ(set->GetExpression()->GetText(), c.expression);
        }
    }
}

TEST_F(DocumentTest, NodesNamingAnUndeclaredVariableFailAndReleaseWhatTheyHeld) {
    // Under the sanitizers a leaked condition or expression would fail these.
    const struct {
        // Most of these elements carry a condition or parameters beside the error, so there is
        // something to release when the parse fails. A Set without the attribute looks up the
        // empty name, which leaves the message ending after its blanks.
        std::string element;
        const char* error;
    } cases[] = {
        {"<Set variable=\"ghost\">" + kCondition + "<Value value=\"1\"/></Set>",
         "Variable does not exist:  ghost"},
        {"<Set/>", "Variable does not exist:  "},
        {"<BooleanPopup variable=\"ghost\" text=\"?\">" + kCondition + "</BooleanPopup>",
         "Variable does not exist:  ghost"},
        {"<Function name=\"f\">" + kCondition + Parameters(2) + "<Value/></Function>",
         "Unexpected element 'Value'.  Expecting 'Parameter'."},
        {"<InfoPopup>" + kCondition + kCondition + "</InfoPopup>",
         "Unexpected element 'Condition'.  Expecting 'Expression' or 'Value'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The same element is tried in the init group and the exit group and, after this loop, in
        // a main group, since a node ends up in a different owner in each.
        for (const char* group : {"InitGroup", "ExitGroup"}) {
            const std::string body = std::string("<Variables/><InitGroup>") +
                                     (std::string(group) == "InitGroup" ? c.element : "") +
                                     "</InitGroup><Group name=\"g\"/><ExitGroup>" +
                                     (std::string(group) == "ExitGroup" ? c.element : "") + "</ExitGroup>";
            EXPECT_EQ(Parse(SuiteText(body)), c.error);
            // A node that failed must not have been handed over: both lists stay empty whichever
            // group it stood in.
            EXPECT_TRUE(m_Engine->GetInitNodes().empty());
            EXPECT_TRUE(m_Engine->GetExitNodes().empty());
        }
        EXPECT_EQ(Parse(GroupSuite(c.element)), c.error);
        EXPECT_EQ(GroupChild(0), nullptr);
    }
}

TEST_F(DocumentTest, PopupsKeepTheirTextsAndDefaultCaptions) {
    // The five popups become children 0 to 4 of the group in document order, the three information
    // popups first; the indexes below depend on that.
    ASSERT_EQ(Parse(GroupSuite(
                  "<InfoPopup text=\"Connect the probe.\" button=\"\"/>"
                  "<InfoPopup text=\"Done\" button=\"Close\"/>"
                  "<InfoPopup/>"
                  "<BooleanPopup variable=\"ok\" text=\"Lit?\"/>"
                  "<BooleanPopup variable=\"ok\" text=\"Again?\" yesButton=\"Again\" noButton=\"Stop\">" +
                      kCondition + "</BooleanPopup>",
                  "<Local name=\"ok\" type=\"BOOL\"/>")),
              "");
    // An empty button attribute and a missing one both give "OK", as entries 0 and 2 show, while a
    // missing text stays empty.
    const struct {
        std::size_t index;
        const wchar_t* text;
        const wchar_t* button;
    } infos[] = {{0, L"Connect the probe.", L"OK"}, {1, L"Done", L"Close"}, {2, L"", L"OK"}};
    for (const auto& c : infos) {
        SCOPED_TRACE(c.index);
        auto* info = dynamic_cast<CInfoPopupNodeInfo*>(GroupChild(c.index));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetText(), c.text);
        EXPECT_EQ(info->GetButton(), c.button);
        EXPECT_FALSE(info->CanDisplayResult());
    }
    // This one has no caption attributes and so shows the defaults; the next one sets both and
    // also holds a condition.
    auto* plain = dynamic_cast<CBoolPopupNodeInfo*>(GroupChild(3));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetText(), L"Lit?");
    EXPECT_EQ(plain->GetYesButton(), L"Yes");
    EXPECT_EQ(plain->GetNoButton(), L"No");
    EXPECT_FALSE(plain->HasCondition());
    auto* captioned = dynamic_cast<CBoolPopupNodeInfo*>(GroupChild(4));
    ASSERT_NE(captioned, nullptr);
    EXPECT_EQ(captioned->GetYesButton(), L"Again");
    EXPECT_EQ(captioned->GetNoButton(), L"Stop");
    EXPECT_TRUE(captioned->HasCondition());
    EXPECT_EQ(&captioned->GetTargetVariable(), &CVariableList::GetVariable(L"ok"));
}

// Names are read once per distinct name and shared; a prefixed name is kept as written, beside the
// plain ones of the same element, on groups, functions and parameters alike.
TEST_F(DocumentTest, NodesKeepEveryAttributeAsWrittenPrefixedOrNot) {
    // Adds a namespace declaration and one prefixed attribute. Only the second is expected in the
    // maps below: the xmlns:xsi declaration is not kept as an attribute.
    const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                            "xsi:noNamespaceSchemaLocation=\"n.xsd\"";
    ASSERT_EQ(Parse(GroupSuite("<Group name=\"Inner\"" + xsi + "><Function name=\"f\" label=\"L\"" + xsi +
                                   "><Parameter name=\"a\" type=\"LONG\" passed=\"byVal\" value=\"1\"" + xsi +
                                   "/><Parameter name=\"b\" type=\"LONG\" passed=\"byRef\" value=\"v\"/>"
                                   "</Function></Group><Function name=\"g\" type=\"Action\"/>",
                               "<Local name=\"v\" type=\"LONG\" value=\"0\"/>")),
              "");
    using Map = CNodeInfo::AttributeMap;
    const std::wstring hint = L"xsi:noNamespaceSchemaLocation";
    CNodeInfo* inner = GroupChild(0);
    ASSERT_NE(inner, nullptr);
    // The whole map is compared, so an attribute too many fails the test just as a missing one
    // does.
    EXPECT_EQ(inner->GetAttributes(), (Map{{L"name", L"Inner"}, {hint, L"n.xsd"}}));
    // GroupChild reaches only the direct children of the outer group. The function "f" is one
    // level deeper, so the item of "Inner" is found by walking from the root through the first
    // group.
    const HTREEITEM innerItem = Children(Children(Root()).at(0)).at(0);
    auto* f = NodeAs<CFunctionNodeInfo>(Children(innerItem).at(0));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetAttributes(), (Map{{L"label", L"L"}, {L"name", L"f"}, {hint, L"n.xsd"}}));
    ASSERT_EQ(f->GetParameters().size(), 2u);
    EXPECT_EQ(f->GetParameters()[0].GetAttributes(),
              (Map{{L"name", L"a"}, {L"passed", L"byVal"}, {L"type", L"LONG"}, {L"value", L"1"}, {hint, L"n.xsd"}}));
    EXPECT_EQ(f->GetParameters()[1].Known(CNodeInfo::EKnown::Passed), L"byRef");
    EXPECT_EQ(f->GetParameters()[1].GetType(), L"Parameter");
    auto* g = dynamic_cast<CFunctionNodeInfo*>(GroupChild(1));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Known(CNodeInfo::EKnown::Type), L"Action");
    EXPECT_FALSE(g->IsPassFailTest());
}

TEST_F(DocumentTest, AnUnknownPlacementIsRefusedAndTheNodeDiscarded) {
    // The document is loaded but not parsed, so the engine is still empty and whatever is found in
    // it later can only come from the direct call below.
    ASSERT_TRUE(Load(GroupSuite("<Function name=\"f\">" + kCondition + "</Function>")));
    XmlElement function = nullptr;
    {
        // TestSuite > Group > Function, walked with the base's own operations.
        XmlNodeList rootChildren, groupChildren;
        long length = 0;
        m_Doc->GetChildList(m_Doc->GetRootElement(), rootChildren, length);
        // The group is the last child of the root, whatever stands before it, hence length - 1.
        // The same variable is then overwritten with the number of the group's children.
        XmlElement group = m_Doc->AsElement(m_Doc->GetChildNode(length - 1, rootChildren));
        m_Doc->GetChildList(group, groupChildren, length);
        function = m_Doc->AsElement(m_Doc->GetChildNode(0, groupChildren));
    }
    ASSERT_TRUE(m_Doc->ConfirmElementName(function, L"Function"));
    try {
        // The value 3 matches none of the three placements named in the message. The function
        // itself is well-formed and has a condition, so the placement is the only thing to refuse,
        // and there is a finished node to discard.
        m_Doc->ParseFunction(function, static_cast<EFunctionType>(3));
        ADD_FAILURE() << "no error";
    } catch (const CTestSuiteException& error) {
        EXPECT_STREQ(error.what(),
                     "Unexpected function type 'Function'.  Expecting 'eInit', 'eMainSequence', 'eExit'.");
    }
    EXPECT_TRUE(m_Engine->GetInitNodes().empty());
    EXPECT_TRUE(m_Engine->GetExitNodes().empty());
    // The tree has no root, because no parse ran and the refused function did not create one.
    EXPECT_EQ(Root(), nullptr);
}

TEST_F(DocumentTest, AMisspeltPassingModeOrParameterTypeIsRefusedWithItsLine) {
    const std::string variables = "<Local name=\"v\" type=\"LONG\" value=\"7\"/>";
    // Only near misses of "byVal", in case or as "byValue", and of a type name are refused. Other
    // unknown words are accepted: "reference", an empty mode and even "byVal" with a blank behind
    // it are read as by reference, and DWORD as a type passing 0.
    const struct {
        const char* passed;
        const char* type;
        const char* error; // empty: read as the document format says
    } cases[] = {
        {"byVal", "LONG", ""},
        {"byRef", "LONG", ""},
        {"byval", "LONG", "passed=\"byval\" is not \"byVal\""},
        {"BYVAL", "LONG", "passed=\"BYVAL\" is not \"byVal\""},
        {"ByValue", "LONG", "passed=\"ByValue\" is not \"byVal\""},
        {"byValue", "LONG", "passed=\"byValue\" is not \"byVal\""},
        {"byRef", "long", "type=\"long\" is not a parameter type"},
        {"byVal", "LongLong", "type=\"LongLong\" is not a parameter type"},
        // Read as they always were: by reference, and one slot passing 0.
        {"", "LONG", ""},
        {"reference", "LONG", ""},
        {"byVal", "DWORD", ""},
        {"byVal ", "LONG", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.passed) + " " + c.type);
        // The Parameter is put on a line of its own, the seventh of the document, so that its line
        // can be told from the Function's on the sixth.
        const std::string document = GroupSuite(
            "<Function name=\"Probe\" type=\"Action\">\n<Parameter name=\"p\" type=\"" + std::string(c.type) +
                "\" passed=\"" + c.passed + "\" value=\"v\"/>\n</Function>",
            variables);
        const std::string error = Parse(document);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_THAT(error, ::testing::StartsWith("Parameter 'p' of Function 'Probe': "));
        EXPECT_THAT(error, ::testing::HasSubstr(c.error));
        // The message lists the permitted words for the attribute at fault. With "byRef" and
        // "long" the mode is right, so the types are listed; with "byval" and "LONG" the two
        // passing modes are explained.
        EXPECT_THAT(error, ::testing::HasSubstr(std::string(c.passed) == "byRef" || std::string(c.passed) == "byVal"
                                                    ? "PVOID, BOOL, BYTE, SHORT, LONG and LONGLONG"
                                                    : "\"byVal\" (the value is passed) and \"byRef\""));
        EXPECT_EQ(m_Doc->ErrorLine(), 7) << "the Parameter's own line";
        // One bad parameter discards the whole function, so the group stays empty.
        EXPECT_EQ(GroupChild(0), nullptr);
    }
}
