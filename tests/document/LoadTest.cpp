// Loading a suite file: validation against the real schema, the root check, the product filter, and
// what a host can tell its operator when a document is refused or fails to parse.
#include "DocumentTestSupport.h"

#include "nodes/NodeInfo.h"

using namespace document_test;

namespace {

// A valid, complete suite with the given extra attributes on its root.
std::string ProductSuite(const std::string& extraAttributes) {
    return SuiteText("<Variables/>", "name=\"s\" dll=\"lib.so\" " + extraAttributes);
}

} // namespace

TEST_F(DocumentTest, ProductListAndAlwaysLoadDecideWhetherTheSuiteApplies) {
    const struct {
        const char* attributes;
        const wchar_t* product;
        bool loads;
    } cases[] = {
        {"", L"anything", true},
        {"products=\"   \"", L"anything", true},
        {"products=\" Alpha ; beta;;GAMMA \"", L"alpha", true},
        {"products=\" Alpha ; beta;;GAMMA \"", L"  BETA ", true},
        {"products=\" Alpha ; beta;;GAMMA \"", L"gamma", true},
        {"products=\" Alpha ; beta;;GAMMA \"", L"delta", false},
        {"products=\" Alpha ; beta;;GAMMA \"", L"", false},
        {"products=\" Alpha ; beta;;GAMMA \"", nullptr, false},
        {"products=\";;\"", L"", false},
        {"products=\";;\"", L"alpha", false},
        // A name of blanks only is an empty entry, which the empty product matches.
        {"products=\"alpha; ;beta\"", L"", true},
        {"products=\"alpha; ;beta\"", nullptr, true},
        {"products=\"Bench A\"", L"bench a", true},
        {"products=\"Bench A\"", L"bencha", false},
        {"products=\"alpha\" alwaysload=\"TRUE\"", L"delta", true},
        {"products=\"alpha\" alwaysload=\" true \"", L"delta", true},
        {"products=\"alpha\" alwaysload=\"1\"", L"delta", true},
        {"products=\"alpha\" alwaysload=\"2abc\"", L"delta", true},
        {"products=\"alpha\" alwaysload=\"0x10\"", L"delta", true},
        {"products=\"alpha\" alwaysload=\"010\"", L"delta", true},
        {"products=\"alpha\" alwaysload=\"0\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"0x0\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"false\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"NULL\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"abc\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"\"", L"delta", false},
        {"products=\"alpha\" alwaysload=\"0\"", L"alpha", true},
        {"products=\"alpha\" alwaysload=\"abc\"", L"Alpha", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " / " + (c.product ? Narrow(c.product) : "(null)"));
        EXPECT_EQ(Load(ProductSuite(c.attributes), c.product), c.loads);
        // A suite refused for its product was valid: it stays loaded and says why it was refused.
        EXPECT_NE(m_Doc->GetRootElement(), nullptr);
        EXPECT_TRUE(m_Doc->GetErrors().empty());
        EXPECT_EQ(m_Doc->LastError().empty(), c.loads) << Narrow(m_Doc->LastError());
    }
}

TEST_F(DocumentTest, RefusalForAProductNamesTheProductAndListsTheSuitesProducts) {
    const struct {
        const char* attributes;
        const wchar_t* product;
        const char* error;
    } cases[] = {
        {"products=\" Bench A; Bench B \"", L"Bench C", "the suite is not for product 'Bench C': it is for Bench A, Bench B"},
        // No product named at all: the list is what the operator needs to choose one.
        {"products=\"Bench A;;bench b; \"", L"", "the suite is for the products Bench A, bench b only, and no product was named"},
        {"products=\"Bench A\"", nullptr, "the suite is for the products Bench A only, and no product was named"},
        {"products=\";;\"", L"alpha", "the suite is not for product 'alpha': it is for no product (products=\";;\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        EXPECT_FALSE(Load(ProductSuite(c.attributes), c.product));
        EXPECT_EQ(Narrow(m_Doc->LastError()), c.error);
    }
}

TEST_F(DocumentTest, ValidDocumentWithAnotherRootLoadsAndFailsInTheParse) {
    const struct {
        std::string document;
        std::string error;
    } cases[] = {
        {"<Group xmlns=\"" + kNamespace + "\" name=\"g\"/>",
         "Unexpected root element 'Group'.  Expecting 'TestSuite'."},
        {"<Variables xmlns=\"" + kNamespace + "\"><Local name=\"x\" type=\"LONG\"/></Variables>",
         "Unexpected root element 'Variables'.  Expecting 'TestSuite'."},
        // Valid in the suite namespace, but names are compared as written, prefix included.
        {"<zt:TestSuite xmlns:zt=\"" + kNamespace + "\" name=\"s\" dll=\"d\"><zt:Variables/></zt:TestSuite>",
         "Unexpected root element 'zt:TestSuite'.  Expecting 'TestSuite'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // The root check does not look at products: the document is the parse's to refuse.
        EXPECT_TRUE(Load(c.document, L"any product"));
        EXPECT_EQ(ParseError(), c.error);
        EXPECT_EQ(Narrow(m_Doc->LastError()), c.error);
        EXPECT_EQ(m_Doc->ErrorLine(), 1);
        // The engine was cleared and received nothing.
        EXPECT_EQ(Root(), nullptr);
    }
}

TEST_F(DocumentTest, ParseWithNothingLoadedFailsAtTheRoot) {
    EXPECT_EQ(ParseError(), "Unexpected root element ''.  Expecting 'TestSuite'.");
    EXPECT_EQ(m_Doc->ErrorLine(), 0);
}

TEST_F(DocumentTest, RefusedDocumentsSayWhyWithFileAndLine) {
    const struct {
        const char* what;
        std::string document;
        int line; // of the first error; 0 when it belongs to no line
        const char* inMessage;
    } cases[] = {
        {"not well-formed", SuiteText("<Variables>\n<Local name=\"x\" type=\"LONG\">\n</Variables>"), 5, ""},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE TestSuite [\n<!ENTITY secret SYSTEM "
         "\"file:///etc/passwd\">\n]>\n"
         "<TestSuite xmlns=\"" +
             kNamespace + "\" name=\"&secret;\" dll=\"d\"><Variables/></TestSuite>\n",
         2, "DOCTYPE"},
        {"unknown element",
         SuiteText("<Variables/>\n<InitGroup/>\n<Group name=\"g\">\n<Frobnicate/>\n</Group>"), 6,
         "Frobnicate"},
        {"text content", SuiteText("<Variables>\n  some words\n</Variables>"), 3, ""},
        {"unknown element past line 65535",
         SuiteText("<Variables/>\n<InitGroup/>\n<Group name=\"g\">" + std::string(70000, '\n') + "<Frobnicate/>\n</Group>"),
         70005, "Frobnicate"},
        {"no namespace", "<TestSuite name=\"s\" dll=\"d\"><Variables/></TestSuite>", 1, "TestSuite"},
        {"misspelt root", "<testsuite xmlns=\"" + kNamespace + "\" name=\"s\" dll=\"d\"/>", 1, "testsuite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteFile(c.document);
        EXPECT_FALSE(LoadFile(path, L""));
        EXPECT_EQ(m_Doc->GetRootElement(), nullptr) << "a refused document is not kept";
        ASSERT_FALSE(m_Doc->GetErrors().empty());
        const CDOMDocError& first = m_Doc->GetErrors().front();
        EXPECT_EQ(Narrow(first.file), path);
        EXPECT_EQ(first.line, c.line) << Narrow(first.message);
        const std::string summary = Narrow(m_Doc->LastError());
        EXPECT_EQ(summary, Narrow(m_Doc->GetErrorSummary()));
        EXPECT_EQ(summary.rfind("Cannot load '" + path + "': ", 0), 0u) << summary;
        EXPECT_NE(summary.find(c.inMessage), std::string::npos) << summary;
    }
    // Nothing of the secret was read, and a parse of the refused document finds nothing to parse.
    EXPECT_EQ(ParseError(), "Unexpected root element ''.  Expecting 'TestSuite'.");
}

TEST_F(DocumentTest, MissingFileIsRefused) {
    EXPECT_FALSE(LoadFile(m_Temp / "absent.xml"));
    EXPECT_NE(Narrow(m_Doc->LastError()).find("absent.xml"), std::string::npos);
}

TEST_F(DocumentTest, ParseErrorsGiveTheLineOfTheElementAtFault) {
    const struct {
        const char* what;
        std::string document;
        std::string error;
        int line;
    } cases[] = {
        {"unexpected child", GroupSuite("<Function name=\"f\"/>\n<Parameter name=\"p\"/>"),
         "Unexpected element 'Parameter'.  Expecting 'NextIteration', 'Condition', 'LoopTerminate', 'Group', "
         "'Set', 'InfoPopup', 'BooleanPopup' or 'Function'.",
         7},
        {"variable store",
         SuiteText("<Variables>\n<Local name=\"x\" type=\"LONG\"/>\n<Local name=\"x\" "
                   "type=\"LONG\"/>\n</Variables>"),
         "Variable already exists:  x", 5},
        // The condition broken on line 7 is dropped; the error that ends the parse is the set's own.
        {"after a dropped condition",
         GroupSuite("<Set variable=\"missing\">\n<Value value=\"1\"/>\n<Condition><Or><Value "
                    "value=\"1\"/></Or></Condition>\n</Set>"),
         "Variable does not exist:  missing", 6},
        // Past the 16 bits the XML parser keeps a line in.
        {"past line 65535", GroupSuite(std::string(70000, '\n') + "<Function name=\"f\"/>\n<Parameter name=\"p\"/>"),
         "Unexpected element 'Parameter'.  Expecting 'NextIteration', 'Condition', 'LoopTerminate', 'Group', "
         "'Set', 'InfoPopup', 'BooleanPopup' or 'Function'.",
         70007},
        {"missing attribute", SuiteText("<Variables/>", "name=\"s\""),
         "TestSuite missing required DLL attribute.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(c.document), c.error);
        EXPECT_EQ(Narrow(m_Doc->LastError()), c.error);
        EXPECT_EQ(m_Doc->ErrorLine(), c.line);
        // Again: the first parse let go of what it had read, the second reads the whole document anew.
        EXPECT_EQ(ParseError(), c.error);
        EXPECT_EQ(m_Doc->ErrorLine(), c.line);
    }
    // A parse that succeeds clears both.
    EXPECT_EQ(Parse(SuiteText("<Variables/>")), "");
    EXPECT_EQ(m_Doc->LastError(), L"");
    EXPECT_EQ(m_Doc->ErrorLine(), 0);
}

TEST_F(DocumentTest, ErrorMessagesQuoteDocumentTextVerbatim) {
    // Format directives and non-ASCII names come back exactly as written.
    EXPECT_EQ(Parse(GroupSuite("<Set variable=\"%s%n%x \xC3\xA9t\xC3\xA9\"/>")),
              "Variable does not exist:  %s%n%x \xC3\xA9t\xC3\xA9");
}

// A parse lets go of the elements it has read, so that a large suite is not held twice; it can be
// repeated, and the whole document can be had again for a walk of it.
TEST_F(DocumentTest, ParseReleasesWhatItReadAndCanBeRepeated) {
    ASSERT_TRUE(Load(SuiteText("<Variables><Local name=\"x\" type=\"LONG\"/></Variables>\n<InitGroup/>\n"
                               "<Group name=\"g\"><Group name=\"h\"><Function name=\"f\"/></Group></Group>")));
    const auto groupChildren = [this] {
        XmlNodeList list;
        long length = 0;
        m_Doc->GetChildList(m_Doc->GetRootElement(), list, length);
        XmlNodeList inner;
        long count = 0;
        m_Doc->GetChildList(m_Doc->GetChildNode(length - 1, list), inner, count);
        return count;
    };
    EXPECT_EQ(groupChildren(), 1);
    EXPECT_TRUE(m_Doc->ParseDoc());
    const std::string outline = Outline();
    EXPECT_EQ(outline, "TestSuite \"suite\"\n  Group \"g\"\n    Group \"h\"\n      Function \"f\"\n");
    EXPECT_EQ(groupChildren(), 0) << "the group's content was released";
    EXPECT_TRUE(m_Doc->ParseDoc());
    EXPECT_EQ(Outline(), outline);
    EXPECT_TRUE(m_Doc->RestoreDocument());
    EXPECT_EQ(groupChildren(), 1);

    // A parse told to keep it, for a walk of the whole document afterwards, does not let go.
    m_Doc->KeepDocumentAfterParse(true);
    EXPECT_TRUE(m_Doc->ParseDoc());
    EXPECT_EQ(groupChildren(), 1);
    m_Doc->KeepDocumentAfterParse(false);

    // A copy shares the document: neither lets go of it.
    CDOMDocTestSuite copy(*m_Doc);
    EXPECT_TRUE(copy.ParseDoc());
    EXPECT_EQ(groupChildren(), 1);
    EXPECT_EQ(Outline(), outline);
}

TEST_F(DocumentTest, CopyFillsTheSameEngineFromTheSameDocument) {
    ASSERT_TRUE(Load(SuiteText("<Variables/>\n<InitGroup/>\n<Group name=\"g\"/>")));
    CDOMDocTestSuite copy(*m_Doc);
    EXPECT_TRUE(copy.ParseDoc());
    EXPECT_EQ(Outline(), "TestSuite \"suite\"\n  Group \"g\"\n");
    EXPECT_EQ(copy.GetDLLName(), L"libbench.so");
    EXPECT_EQ(m_Engine->GetDLLName(), L"libbench.so");
}
