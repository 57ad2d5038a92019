// The frame of a suite: the order of the TestSuite children, the root's attributes, revision texts,
// variables, groups and their counts and levels, and what a reparse does.
#include "DocumentTestSupport.h"

#include "nodes/GroupNodeInfo.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"

using namespace document_test;

// The children act as a sequence of states, and the expected names in a message tell which state
// the parse had reached when it met the wrong element.
TEST_F(DocumentTest, TestSuiteChildrenFollowTheirOrder) {
    // One piece per kind of child lets a row spell its order as a sum, such as V + I + G + E for a
    // complete suite.
    const std::string V = "<Variables/>", I = "<InitGroup/>", G = "<Group name=\"g\"/>", E = "<ExitGroup/>";
    // An empty body is accepted, but once a Version is present the Variables become required.
    // Running out of children there is reported with an empty element name. Groups may repeat,
    // while a second Variables or InitGroup is judged against the element expected next, so V + V
    // asks for 'InitGroup'.
    const struct {
        std::string body;
        std::string error; // empty: accepted
    } cases[] = {
        {"", ""},
        {V, ""},
        {V + I, ""},
        {"<Version RevisionNumber=\"1\"/><!-- between -->" + V + I + G, ""},
        {"<Version/><DllLoadError/>" + V + I + G + G + E + "<!-- after -->", ""},
        {"<DllLoadError/>" + V, ""},
        {"<Version/>", "Unexpected element ''.  Expecting 'Variables'."},
        {"<Version/><!-- only a comment follows -->", "Unexpected element ''.  Expecting 'Variables'."},
        {"<DllLoadError/><Version/>" + V, "Unexpected element 'Version'.  Expecting 'Variables'."},
        {I, "Unexpected element 'InitGroup'.  Expecting 'Variables'."},
        {V + V, "Unexpected element 'Variables'.  Expecting 'InitGroup'."},
        {V + G, "Unexpected element 'Group'.  Expecting 'InitGroup'."},
        {V + I + E,
         "Unexpected element 'ExitGroup'.  There must be at least one 'Group' before 'ExitGroup'."},
        {V + I + I, "Unexpected element 'InitGroup'.  Expecting 'Group'."},
        {V + I + G + "<Version/>", "Unexpected element 'Version'.  Expecting 'Group' or 'ExitGroup'."},
        {V + I + G + E + G, "Unexpected element 'Group'.  Non-comment item after 'ExitGroup'."},
        {V + I + G + E + E, "Unexpected element 'ExitGroup'.  Non-comment item after 'ExitGroup'."},
        // A processing instruction is a node but no element: it has no name to quote.
        {V + I + G + E + "<?note after the end?>",
         "Unexpected element ''.  Non-comment item after 'ExitGroup'."},
        {V + "<?note?>", "Unexpected element ''.  Expecting 'InitGroup'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A non-fatal check lets the remaining rows run after a mismatch, which is possible
        // because no row depends on the result of another.
        EXPECT_EQ(Parse(SuiteText(c.body)), c.error);
    }
}

TEST_F(DocumentTest, SuiteWithOnlyVariablesIsTheRootAlone) {
    ASSERT_EQ(Parse(SuiteText("<Variables><Local name=\"x\" type=\"LONG\"/></Variables>")), "");
    // The outline has one line although a variable is declared: variables go to their own store
    // and add no items to the tree.
    EXPECT_EQ(Outline(), "TestSuite \"suite\"\n");
    EXPECT_EQ(Node(Root())->GetType(), L"Root");
    // A node counts itself among its total descendants, so a root without children has 1 and not
    // 0.
    EXPECT_EQ(Node(Root())->GetTotalDescendents(), 1u);
}

// The failing rows cover what is refused, and the single parse after the loop follows accepted
// attributes to the engine, the document and the root node.
TEST_F(DocumentTest, RootAttributesAreRequiredAndReachTheEngine) {
    // An empty attribute is treated like an absent one. With both missing, the message is about
    // the DLL, so that attribute is checked before the name.
    const struct {
        const char* attributes;
        const char* error;
    } cases[] = {
        {"", "TestSuite missing required DLL attribute."},
        {"name=\"s\"", "TestSuite missing required DLL attribute."},
        {"name=\"s\" dll=\"\"", "TestSuite missing required DLL attribute."},
        {"dll=\"d.so\"", "TestSuite missing required name attribute."},
        {"dll=\"d.so\" name=\"\"", "TestSuite missing required name attribute."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_EQ(Parse(SuiteText("<Variables/>", c.attributes)), c.error);
    }

    // The name holds a colon and a slash on purpose, so that the log file name and the suite name
    // have to differ.
    ASSERT_EQ(
        Parse(SuiteText("<Variables/>", "name=\"Bench: a/b\" dll=\"d.so\" owner=\"lab 4\" station=\"x\"")),
        "");
    EXPECT_EQ(m_Engine->GetDLLName(), L"d.so");
    // The colon and the slash each become an underscore while the blank stays, turning "Bench:
    // a/b" into "Bench_ a_b". Wrapping the result in std::wstring makes the comparison one of
    // contents.
    EXPECT_EQ(std::wstring(m_Engine->GetLogFileName()), L"Bench_ a_b");
    // The document keeps the name as written; the replacement affects just the name of the log
    // file.
    EXPECT_EQ(m_Doc->GetSuiteName(), L"Bench: a/b");
    EXPECT_EQ(m_Doc->GetDLLName(), L"d.so");
    // The root node keeps every attribute of its element; the namespace declaration is none.
    const CNodeInfo::AttributeMap expected = {
        {L"dll", L"d.so"}, {L"name", L"Bench: a/b"}, {L"owner", L"lab 4"}, {L"station", L"x"}};
    // Comparing the whole map also fails on a surplus entry, which checking the four names one by
    // one would miss.
    EXPECT_EQ(Node(Root())->GetAttributes(), expected);
}

TEST_F(DocumentTest, VersionAndDllLoadErrorAcceptOnlyTheirAttributes) {
    // A refused attribute ends the parse but does not undo what was stored before it. With
    // RevisionNumber="7" and Zeta the number stays "7", because Zeta sorts after it.
    const struct {
        std::string element;
        std::string error;
        // These are the engine's values after the parse, and they are compared for failing rows
        // too.
        std::string number, date, loadError;
    } cases[] = {
        {"<Version RevisionNumber=\"1.2\" RevisionDate=\"2026-02-01\"/>", "", "1.2", "2026-02-01", ""},
        {"<Version RevisionNumber=\"r\xC3\xA9v\"/>", "", "r\xC3\xA9v", "", ""},
        {"<DllLoadError ErrorText=\"Install the bench drivers.\"/>", "", "", "",
         "Install the bench drivers."},
        // Attributes are read in name order: Author comes before the date is stored.
        {"<Version RevisionDate=\"d\" Author=\"me\"/>",
         "Unexpected Revision Type: 'Author'.  Expected values 'RevisionNumber', 'RevisionDate'.", "", "",
         ""},
        {"<Version RevisionNumber=\"7\" Zeta=\"z\"/>",
         "Unexpected Revision Type: 'Zeta'.  Expected values 'RevisionNumber', 'RevisionDate'.", "7", "", ""},
        {"<DllLoadError ErrorText=\"t\" Extra=\"y\"/>",
         "Unexpected DllLoadError Type: 'Extra'.  Expected values 'ErrorText'.", "", "", "t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The load error text is reset by hand, since the third row sets one and the fourth
        // expects none. The revision number and date get no such reset, so the rows also rely on
        // those being empty again at each parse: the second row leaves a number and the third
        // expects "".
        m_Engine->SetDLLLoadErrorText(L"");
        EXPECT_EQ(Parse(SuiteText(c.element + "<Variables/>")), c.error);
        // The revision number is compared as narrow text, so the accented letter of the second row
        // must come back as the same two UTF-8 bytes, C3 A9.
        EXPECT_EQ(m_Engine->GetRevisionNumber(), c.number);
        EXPECT_EQ(m_Engine->GetRevisionDate(), c.date);
        EXPECT_EQ(Narrow(m_Engine->GetDLLLoadErrorText()), c.loadError);
    }
}

TEST_F(DocumentTest, EveryContainerNamesWhatItExpects) {
    // The suffixes begin with the closing quote, so a row supplies the text up to the element's
    // name. For the processing instruction the name is empty, and the joined message starts with
    // "Unexpected element ''.".
    const std::string groupSuffix =
        "'.  Expecting 'NextIteration', 'Condition', 'LoopTerminate', 'Group', 'Set', "
        "'InfoPopup', 'BooleanPopup' or 'Function'.";
    // InitGroup and ExitGroup share this list. It lacks 'Group' and the loop elements, so their
    // contents are flat.
    const std::string initSuffix = "'.  Expecting 'Set', 'InfoPopup', 'BooleanPopup' or 'Function'.";
    // One wording serves Set, both popups, NextIteration and a nested Expression, so a change to
    // it shows up in the rows of all of these.
    const std::string arithmeticSuffix = "'.  Expecting 'Expression' or 'Value'.";
    // The Set and BooleanPopup rows name the variable v, so they pass this declaration along and
    // the misplaced child is what gets reported.
    const std::string variables = "<Local name=\"v\" type=\"LONG\"/>";
    // Each row holds a complete document, because the container under test sits in a different
    // place of the suite from row to row.
    const struct {
        std::string document;
        std::string error;
    } cases[] = {
        {SuiteText("<Variables><Local name=\"a\" type=\"LONG\"/><Group/></Variables>"),
         "Unexpected element 'Group'.  Expecting 'Local' or 'Define'."},
        {SuiteText("<Variables/><InitGroup><Group/></InitGroup>"), "Unexpected element 'Group" + initSuffix},
        {SuiteText("<Variables/><InitGroup/><Group/><ExitGroup><Function/><Variables/></ExitGroup>"),
         "Unexpected element 'Variables" + initSuffix},
        {GroupSuite("<Function name=\"f\"/><Parameter/>"), "Unexpected element 'Parameter" + groupSuffix},
        {GroupSuite("<Group name=\"inner\"><Expression/></Group>"),
         "Unexpected element 'Expression" + groupSuffix},
        {GroupSuite("<?pi inside a group?>"), "Unexpected element '" + groupSuffix},
        {GroupSuite("<Function name=\"f\"><Parameter/><Value/></Function>"),
         "Unexpected element 'Value'.  Expecting 'Parameter'."},
        {GroupSuite("<Set variable=\"v\"><Parameter/></Set>", variables),
         "Unexpected element 'Parameter" + arithmeticSuffix},
        {GroupSuite("<InfoPopup text=\"t\"><Value value=\"1\"/></InfoPopup>"),
         "Unexpected element 'Value" + arithmeticSuffix},
        {GroupSuite("<BooleanPopup variable=\"v\"><Parameter/></BooleanPopup>", variables),
         "Unexpected element 'Parameter" + arithmeticSuffix},
        {GroupSuite("<NextIteration><Comparison/></NextIteration>"),
         "Unexpected element 'Comparison" + arithmeticSuffix},
        {GroupSuite(
             "<Set variable=\"v\"><Expression operator=\"add\"><Value/><Condition/></Expression></Set>",
             variables),
         "Unexpected element 'Condition" + arithmeticSuffix},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_EQ(Parse(c.document), c.error);
    }
}

// The declarations are checked in the static variable list, which outlives a single document; the
// second parse shows what happens to its contents.
TEST_F(DocumentTest, VariablesAreDeclaredWithTheirConfiguration) {
    ASSERT_EQ(
        Parse(SuiteText("<Variables>"
                        "<Local name=\"count\" type=\"LONG\"/>"
                        "<Define name=\"LIMIT\" type=\"SHORT\" value=\"0x20\"/>"
                        "<Local name=\"prompt\" type=\"BOOL\" value=\"true\" ZTconfig=\"PROMPT_FOR_PARAMS\"/>"
                        "<Local name=\"log\" type=\"LONG\" value=\"3\" ZTconfig=\"LOG_TYPE\"/>"
                        "</Variables>")),
        "");
    EXPECT_EQ(CVariableList::GetVariable(L"count").GetType(), eLong);
    // A Local declared without a value starts at zero.
    EXPECT_EQ(CVariableList::GetVariable(L"count").GetRawValue(), 0u);
    EXPECT_FALSE(CVariableList::GetVariable(L"count").IsDefine());
    EXPECT_TRUE(CVariableList::GetVariable(L"LIMIT").IsDefine());
    // The text "0x20" is read as hexadecimal, giving 32; reading it as decimal digits would not.
    EXPECT_EQ(CVariableList::GetVariable(L"LIMIT").GetRawValue(), 0x20u);
    // The addresses are compared, so the configuration entry must refer to the stored variable
    // itself. A copy with an equal value would fail.
    EXPECT_EQ(CVariableList::GetConfig(L"LOG_TYPE"), &CVariableList::GetVariable(L"log"));
    // The variable carrying PROMPT_FOR_PARAMS has the value "true", which reaches the
    // application's flag as 1 during the parse.
    EXPECT_EQ(CAppState::m_sTheApp->m_PromptForParams, 1);

    // The next document starts from an empty store and a cleared prompt flag.
    ASSERT_EQ(Parse(SuiteText("<Variables><Local name=\"other\" type=\"BYTE\"/></Variables>")), "");
    EXPECT_FALSE(CVariableList::VariableExists(L"count"));
    EXPECT_EQ(CAppState::m_sTheApp->m_PromptForParams, 0);
}

TEST_F(DocumentTest, VariableErrorsEndTheParse) {
    // Locals and defines share one set of names, so a Define cannot repeat a Local's name. Type
    // and configuration names are matched with their case: "LONG" is a type and "long" is not. An
    // empty ZTconfig is looked up and refused, unlike an absent one.
    const struct {
        const char* variables;
        const char* error;
    } cases[] = {
        {"<Local name=\"x\" type=\"LONG\"/><Define name=\"x\" type=\"LONG\"/>",
         "Variable already exists:  x"},
        {"<Local name=\"x\" type=\"FLOAT\"/>", "Unrecognized Variable Type: FLOAT"},
        {"<Local name=\"x\" type=\"long\"/>", "Unrecognized Variable Type: long"},
        {"<Local name=\"x\" type=\"LONG\" ZTconfig=\"debug_mode\"/>",
         "Invalid test suite special configuration variable type: debug_mode"},
        {"<Local name=\"x\" type=\"LONG\" ZTconfig=\"\"/>",
         "Invalid test suite special configuration variable type: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variables);
        EXPECT_EQ(
            Parse(SuiteText(std::string("<Variables>") + c.variables + "</Variables><InitGroup/><Group/>")),
            c.error);
        // The suite has a group after the variables, so an empty root shows that the error stopped
        // the parse before it.
        EXPECT_EQ(Children(Root()).size(), 0u) << "nothing after the variables is read";
    }
}

namespace {

// A group holding two functions and an inner group with one set; the init and exit groups beside it.
const std::string kExampleSuite = SuiteText(R"(<Variables><Local name="n" type="LONG" value="0"/></Variables>
<InitGroup><Function name="Init"/><Set variable="n"><Value value="1"/></Set></InitGroup>
<Group name="Outer">
  <Function name="First" label="First test"/>
  <Function name="Second"/>
  <Group name="Inner"><Set variable="n"><Value value="2"/></Set></Group>
</Group>
<ExitGroup><InfoPopup text="bye"/><Function name="Last"/></ExitGroup>)");

// Two blanks stand for one level. An item with a label shows the label first and its name in
// parentheses, as for First, and an item without one shows just its name. The init and exit
// contents are absent.
const char* const kExampleOutline = "TestSuite \"suite\"\n"
                                    "  Group \"Outer\"\n"
                                    "    Function \"First test\" (First)\n"
                                    "    Function \"Second\"\n"
                                    "    Group \"Inner\"\n"
                                    "      Set \"n\"\n";

} // namespace

TEST_F(DocumentTest, ExampleSuiteHasItsCountsAndLevels) {
    ASSERT_EQ(Parse(kExampleSuite), "");
    // Indentation shows the levels the items were added at: 1, 2, 3, 3, 3, 4.
    EXPECT_EQ(Outline(), kExampleOutline);

    // The handles are taken by position in document order: Inner is the third child of Outer,
    // after the two functions.
    const HTREEITEM outer = Children(Root()).at(0);
    const HTREEITEM inner = Children(outer).at(2);
    const HTREEITEM set = Children(inner).at(0);
    // Each total is the node itself plus its children's totals: Inner is 1 + 1 = 2, Outer is 1 + 1
    // + 1 + 2 = 5, and the root is 1 + 5 = 6.
    EXPECT_EQ(Node(Root())->GetTotalDescendents(), 6u);
    EXPECT_EQ(Node(outer)->GetTotalDescendents(), 5u);
    EXPECT_EQ(Node(inner)->GetTotalDescendents(), 2u);
    for (HTREEITEM leaf : {Children(outer)[0], Children(outer)[1], set})
        EXPECT_EQ(Node(leaf)->GetTotalDescendents(), 1u);
    EXPECT_NE(NodeAs<CGroupNodeInfo>(outer), nullptr);
    // The parent links are checked apart from the outline, which shows the nesting of the tree
    // items and not the pointers between the nodes.
    EXPECT_EQ(Node(set)->ParentNode(), Node(inner));
    EXPECT_EQ(Node(inner)->ParentNode(), Node(outer));
    // What the display shows checked, the counts say checked, so that a run right after loading runs it.
    EXPECT_EQ(Node(Root())->GetCheckedDescendents(), 6u);
    EXPECT_EQ(Node(inner)->GetCheckedDescendents(), 2u);

    // Init and exit contents go to the engine's lists, in document order, and count nothing in the tree.
    ASSERT_EQ(m_Engine->GetInitNodes().size(), 2u);
    EXPECT_EQ(m_Engine->GetInitNodes()[0]->GetType(), L"Function");
    EXPECT_EQ(m_Engine->GetInitNodes()[1]->GetType(), L"Set");
    ASSERT_EQ(m_Engine->GetExitNodes().size(), 2u);
    EXPECT_EQ(m_Engine->GetExitNodes()[0]->GetType(), L"InfoPopup");
    EXPECT_EQ(m_Engine->GetExitNodes()[1]->GetAttribute(L"name"), L"Last");
}

// The document is loaded once and parsed twice, so the second parse has to clear the tree, the
// engine's lists and the variables itself, without help from a load.
TEST_F(DocumentTest, ParsingOneDocumentTwiceBuildsTheSameContents) {
    ASSERT_TRUE(Load(kExampleSuite));
    ASSERT_EQ(ParseError(), "");
    // With the variables of the first parse still in the store, this one would end with "Variable
    // already exists" for n.
    ASSERT_EQ(ParseError(), "");
    EXPECT_EQ(Outline(), kExampleOutline);
    // Counting the items of the whole control also catches leftovers outside the root that the
    // outline starts from. Six items are right; keeping the old ones would give twelve.
    EXPECT_EQ(m_Tree->GetCount(), 6u);
    EXPECT_EQ(Node(Root())->GetTotalDescendents(), 6u);
    EXPECT_EQ(m_Engine->GetInitNodes().size(), 2u);
    EXPECT_EQ(m_Engine->GetExitNodes().size(), 2u);
    EXPECT_TRUE(CVariableList::VariableExists(L"n"));
}

TEST_F(DocumentTest, ReloadingADocumentRestoresItsRememberedRunType) {
    // The value "false" asks for a normal run, so a debug run seen later cannot come from the
    // document.
    const std::string debugVariable =
        "<Local name=\"dbg\" type=\"BOOL\" value=\"false\" ZTconfig=\"DEBUG_MODE\"/>";
    // Only this document has a group, which the last checks need to read an item's check mark.
    const std::string x =
        WriteFile(SuiteText("<Variables>" + debugVariable + "</Variables><InitGroup/><Group name=\"g\"/>"));
    const std::string y = WriteFile(SuiteText("<Variables>" + debugVariable + "</Variables>"));

    ASSERT_TRUE(LoadFile(x));
    ASSERT_EQ(ParseError(), "");
    EXPECT_EQ(m_Engine->GetRunType(), eNormalRun) << "the document's own DEBUG_MODE says false";
    // The run type is changed while x is the loaded document, and that ties the remembered value
    // to x.
    m_Engine->SetDebugMode(eDebugRun);

    // Loading y in between tells a value remembered per file from one that merely stays set in the
    // engine.
    ASSERT_TRUE(LoadFile(y));
    ASSERT_EQ(ParseError(), "");
    EXPECT_EQ(m_Engine->GetRunType(), eNormalRun) << "nothing is remembered for another file";

    // The same path is loaded again with unchanged contents, so the different run type can come
    // only from what was remembered.
    ASSERT_TRUE(LoadFile(x));
    ASSERT_EQ(ParseError(), "");
    EXPECT_EQ(m_Engine->GetRunType(), eDebugRun)
        << "the remembered run type outranks the document's variable";
    // Items added once the debug run is known start unchecked, and count so.
    const HTREEITEM group = Children(Root()).at(0);
    // The check mark and the node's count are kept separately, so both are read. In a normal run a
    // childless item would be checked and count 1.
    EXPECT_EQ(m_Tree->GetCheck(group), 0);
    EXPECT_EQ(Node(group)->GetCheckedDescendents(), 0u);
}

TEST_F(DocumentTest, GroupKeepsTheLastOfEachLoopElementAndAllItsAttributes) {
    // The "%s" is a plain marker replaced as text, not a printf format.
    const std::string comparison =
        "<Comparison operator=\"%s\"><Value value=\"1\"/><Value value=\"2\"/></Comparison>";
    // The template is copied before the replacement, so it can be filled in again for the next
    // operator. The 2 is the length of the marker.
    const auto withOperator = [&](const std::string& op) {
        std::string text = comparison;
        return text.replace(text.find("%s"), 2, op);
    };
    // Both occurrences of each loop element differ, and the kinds are interleaved. This shows that
    // the last one wins within its own kind: "ne" replaces "lt" and "gte" replaces "gt", whatever
    // stands between them.
    ASSERT_EQ(Parse(GroupSuite("<NextIteration><Value value=\"1\"/></NextIteration>"
                               "<Condition>" +
                               withOperator("lt") +
                               "</Condition>"
                               "<LoopTerminate>" +
                               withOperator("gt") +
                               "</LoopTerminate>"
                               "<Condition>" +
                               withOperator("ne") +
                               "</Condition>"
                               "<NextIteration><Value value=\"step\"/></NextIteration>"
                               "<LoopTerminate>" +
                               withOperator("gte") + "</LoopTerminate>")),
              "");
    auto* group = NodeAs<CGroupNodeInfo>(Children(Root()).at(0));
    ASSERT_NE(group, nullptr);
    // The getters can return null, as they do for dropped conditions, so each tree is asserted
    // before its text is read.
    ASSERT_NE(group->GetCondition(), nullptr);
    EXPECT_EQ(group->GetCondition()->GetText(), L"ne");
    ASSERT_NE(group->GetNextIteration(), nullptr);
    EXPECT_EQ(group->GetNextIteration()->GetText(), L"step");
    ASSERT_NE(group->GetLoopTerminate(), nullptr);
    EXPECT_EQ(group->GetLoopTerminate()->GetText(), L"gte");

    // A second parse builds new nodes, so the earlier group pointer must not be used after this
    // point.
    ASSERT_EQ(Parse(SuiteText("<Variables/><InitGroup/><Group name=\"g\" iterator=\"i\" from=\"1\" to=\"5\" "
                              "iterType=\"Decr\" breakConditionType=\"NonStrict\" owner=\"lab\"/>")),
              "");
    // The pointer is fetched again from the new tree before the attribute checks.
    group = NodeAs<CGroupNodeInfo>(Children(Root()).at(0));
    ASSERT_NE(group, nullptr);
    // Here iterType "Decr" makes the group count down, and breakConditionType "NonStrict" turns
    // the strict end off.
    EXPECT_FALSE(group->IsCountingUp());
    EXPECT_FALSE(group->IsStrictEnd());
    // The seven are name, iterator, from, to, iterType, breakConditionType and owner: attributes
    // the loop uses stay in the map beside one that is merely carried along.
    EXPECT_EQ(group->GetAttributes().size(), 7u);
    EXPECT_EQ(group->GetAttribute(L"owner"), L"lab");
}
