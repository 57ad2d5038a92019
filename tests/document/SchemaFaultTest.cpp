// A document the schema refuses, said in the reference's words: the element as it names it, what is
// allowed there, the nearest known name, and a missing or wrong namespace with the one to use.
#include "DocumentTestSupport.h"

using namespace document_test;

namespace {

// Starts with a space because the cases append it straight after a closing question mark or full
// stop. The messages are compared whole, so the order of the names counts as much as the names.
const std::string kGroupAllows =
    " Allowed in Group: NextIteration, Condition, LoopTerminate, Group, Function, Set, InfoPopup or BooleanPopup.";
// Carries no full stop, since the root cases go on in two ways: with ", and every element in it is
// in that namespace." when the namespace is wrong, or with a plain "." when only the name is.
const std::string kStart = "A suite document starts with <TestSuite xmlns=\"" + kNamespace + "\">";

} // namespace

// Each case is written to a file and loaded, and the load must fail. Only the first error is
// compared, by line and full text, so further errors after it do not fail the test.
TEST_F(DocumentTest, SchemaErrorsNameTheElementWhatIsAllowedThereAndTheNearestName) {
    const struct {
        const char* what;
        std::string document;
        int line;
        // The text without path or line. Quoted text has its runs of whitespace folded to one
        // space, and 100 letters are cut to 40 plus "...". A root in no namespace is reported as
        // that even when its name is wrong too, as with html.
        std::string message;
    } cases[] = {
        {"a misspelt element", GroupSuite("<Fuction name=\"F\" type=\"Action\"/>"), 6,
         "Unknown element 'Fuction' in Group. Did you mean Function?" + kGroupAllows},
        {"a name in other letters",
         SuiteText("<Variables/>\n<InitGroup>\n<function name=\"F\"/>\n</InitGroup>"), 5,
         "Unknown element 'function' in InitGroup. Did you mean Function? (names are case-sensitive) Allowed in "
         "InitGroup: Function, Set, InfoPopup or BooleanPopup."},
        // Nothing allowed here is near: the nearest of all the names, for an element put in the wrong place.
        {"a misspelt element that belongs elsewhere", GroupSuite("<Paramter/>"), 6,
         "Unknown element 'Paramter' in Group. Did you mean Parameter?" + kGroupAllows},
        {"nothing near", GroupSuite("<Function name=\"F\"><Frobnicate/></Function>"), 6,
         "Unknown element 'Frobnicate' in Function. Allowed in Function: Condition or Parameter."},
        {"inside an element that holds none",
         GroupSuite("<Function name=\"F\"><Parameter name=\"p\"><Extra/></Parameter></Function>"), 6,
         "Unknown element 'Extra' in Parameter. Parameter holds no elements."},
        {"a known element out of the namespace", GroupSuite("<Function xmlns=\"\" name=\"F\"/>"), 6,
         "Element Function in Group is in no namespace, not in the suite namespace \"" + kNamespace +
             "\": write it as <Function> in that namespace (an xmlns=\"\" on it or around it takes it out)."},
        {"a known element in another namespace", GroupSuite("<o:Function xmlns:o=\"urn:other\" name=\"F\"/>"), 6,
         "Element o:Function in Group is in the namespace \"urn:other\", not in the suite namespace \"" + kNamespace +
             "\": write it as <Function> in that namespace, without a prefix."},
        {"an unknown element in another namespace", GroupSuite("<o:Gadget xmlns:o=\"urn:other\"/>"), 6,
         "Unknown element 'o:Gadget' in Group (in the namespace \"urn:other\"; suite elements are in \"" + kNamespace +
             "\")." + kGroupAllows},
        {"no namespace at all", "<TestSuite name=\"s\" dll=\"d\">\n<Variables/>\n</TestSuite>\n", 1,
         "The root element TestSuite is in no namespace. " + kStart + ", and every element in it is in that namespace."},
        {"last year's namespace",
         "<TestSuite xmlns=\"http://schemas.ztsuite.org/2025/ZTTestSuiteSchema.xsd\" name=\"s\" dll=\"d\"/>\n", 1,
         "The root element TestSuite is in the namespace \"http://schemas.ztsuite.org/2025/ZTTestSuiteSchema.xsd\", "
         "not in the suite namespace. " + kStart + ", and every element in it is in that namespace."},
        {"a misspelt root", "<testsuite xmlns=\"" + kNamespace + "\" name=\"s\" dll=\"d\"/>\n", 1,
         "The root element 'testsuite' is not TestSuite. Did you mean TestSuite? (names are case-sensitive) " + kStart +
             "."},
        {"another document altogether", "<html><body/></html>\n", 1,
         "The root element 'html' is in no namespace. " + kStart + ", and every element in it is in that namespace."},
        {"text where elements go", SuiteText("<Variables>\n  some   words\n  here\n</Variables>"), 3,
         "Variables holds text (\"some words here\"), where only elements and comments may stand: give the value as "
         "an attribute, or make the text a comment (<!-- ... -->). Allowed in Variables: Local or Define."},
        {"a long text is cut", GroupSuite("<Function name=\"F\">" + std::string(100, 'x') + "</Function>"), 6,
         "Function holds text (\"" + std::string(40, 'x') + "...\"), where only elements and comments may stand: "
         "give the value as an attribute, or make the text a comment (<!-- ... -->). Allowed in Function: Condition "
         "or Parameter."},
    };
    for (const auto& c : cases) {
        // All cases share the checks below, so this label is what tells which one failed.
        SCOPED_TRACE(c.what);
        const std::string path = WriteFile(c.document);
        EXPECT_FALSE(LoadFile(path, L""));
        // Must be an ASSERT: front() on an empty list is undefined. A failure here ends the test,
        // leaving the later cases unrun.
        ASSERT_FALSE(m_Doc->GetErrors().empty());
        const CDOMDocError& first = m_Doc->GetErrors().front();
        EXPECT_EQ(first.line, c.line);
        EXPECT_EQ(Narrow(first.message), c.message);
        EXPECT_EQ(Narrow(m_Doc->LastError()), "Cannot load '" + path + "': " + path + ":" + std::to_string(c.line) +
                                                  ": " + c.message);
    }
}
