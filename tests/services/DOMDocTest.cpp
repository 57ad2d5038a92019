// The XML document base against real files, the real libxml2 and a small schema of our own: the tree it
// hands out, the errors it reports, and the hostile documents and schemas it must refuse without reading
// anything but the document and the schema.
#include "services/DOMDoc.h"

#include "platform/ModulePath.h"
#include "platform/Utf.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Must equal the target namespace that DOMDocTestSchema.xsd declares: the reader compares the two
// and refuses the schema when they differ. The wide form goes to CDOMDoc, the UTF-8 form below
// into documents and schemas written by the tests, so both literals have to change together.
const std::wstring kNamespace = L"urn:ztsuite-test:DOMDocTestSchema.xsd";
const std::string kNamespaceUtf8 = "urn:ztsuite-test:DOMDocTestSchema.xsd";

// The tests compare this string as it stands with error.file and with the entries of
// GetOpenedFiles, so the reader has to report a path exactly as it was given. Joining the parts
// differently here, say with a doubled slash, is harmless only while expectation and input both
// come from this function.
std::wstring DataFile(const char* name) {
    return Utf8ToUtf16(std::string(ZTSUITE_TEST_DATA_DIR) + "/" + name);
}

std::wstring TestSchema() {
    return DataFile("DOMDocTestSchema.xsd");
}

// The full path of a file of the folder, as the document reader is given it.
std::wstring WidePath(const std::filesystem::path& path) {
    return Utf8ToUtf16(path.string());
}

std::string Suite(const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<Suite xmlns=\"" + kNamespaceUtf8 + "\" name=\"S\">" + body +
           "</Suite>\n";
}

// A line that names the file and the problem, as the host shows it.
bool HasError(const CDOMDoc& doc, const std::wstring& file, int line, const std::wstring& fragment) {
    for (const CDOMDocError& error : doc.GetErrors())
        if (error.file == file && error.line == line && error.message.find(fragment) != std::wstring::npos)
            return true;
    return false;
}

// Streamed into failing assertions, so that a failure shows what the reader complained about and
// not just that a bool was wrong.
std::string Dump(const CDOMDoc& doc) {
    std::string text;
    for (const CDOMDocError& error : doc.GetErrors())
        text += Utf16ToUtf8(FormatDOMDocError(error)) + "\n";
    return text;
}

// Keeps the process-wide settings of the document base as each test found them.
class DOMDocFixture : public testing::Test {
protected:
    // Zero brings back the default size cap and an empty string removes the folder override.
    // GoogleTest runs this after a failed ASSERT as well, so a test that stops halfway does not
    // pass its cap or folder on to the next one.
    void TearDown() override {
        CDOMDoc::SetMaxFileSize(0);
        CDOMDoc::SetSchemaDir(L"");
    }
};

using DOMDocTree = DOMDocFixture;
using DOMDocRefusal = DOMDocFixture;
using DOMDocHostile = DOMDocFixture;
using DOMDocSchema = DOMDocFixture;
using DOMDocSchemaPath = DOMDocFixture;

std::vector<std::wstring> Names(const CDOMDoc& doc, const XmlNodeList& list) {
    std::vector<std::wstring> names;
    // The loop has no length to go by: it ends at the first null, which GetChildNode returns once
    // the index is past the end. Comments get a marker of their own because GetElementName gives
    // an empty string for them.
    for (long i = 0; XmlNode node = doc.GetChildNode(i, list); ++i)
        names.push_back(doc.IsNodeComment(node) ? L"#comment" : doc.GetElementName(doc.AsElement(node)));
    return names;
}

// The expected lists mirror valid.xml node by node, so a change to that file needs the same change
// here. White space between elements must not appear as children, while comments must, since
// callers address children by index.
TEST_F(DOMDocTree, IndentedDocumentWithCommentsGivesChildListsWithoutWhiteSpace) {
    CDOMDoc doc(TestSchema(), kNamespace);
    ASSERT_TRUE(doc.ValidateDoc(DataFile("valid.xml").c_str())) << Dump(doc);
    EXPECT_TRUE(doc.GetErrors().empty()) << Dump(doc);
    EXPECT_TRUE(doc.GetErrorSummary().empty());

    XmlElement root = doc.GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(doc.ConfirmElementName(root, L"Suite"));
    // Names are compared exactly: a different case or a trailing blank is a different name. The
    // attribute lookups below are just as strict about case, and a name that is not there reads as
    // an empty string.
    EXPECT_FALSE(doc.ConfirmElementName(root, L"suite"));
    EXPECT_FALSE(doc.ConfirmElementName(root, L"Suite "));
    EXPECT_EQ(doc.GetAttribute(root, L"products"), L"alpha; beta");
    EXPECT_EQ(doc.GetAttribute(root, L"Products"), L"");
    EXPECT_EQ(doc.GetAttribute(root, L"missing"), L"");
    // The namespace declaration is not one of the element's attributes.
    const CDOMDoc::AttributeMap expected = {{L"name", L"Outer suite"}, {L"products", L"alpha; beta"}};
    EXPECT_EQ(doc.GetAllAttributes(root), expected);

    XmlNodeList top;
    // The values start at -1 so that a call which failed to write one of them would show. The
    // length covers every node in the list and the count leaves comments out: one comment and four
    // elements give 5 and 4.
    long length = -1, count = -1;
    doc.GetChildList(root, top, length, &count);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Names(doc, top),
              (std::vector<std::wstring>{L"#comment", L"Group", L"Item", L"Group", L"Group"}));
    XmlNode comment = doc.GetChildNode(0, top);
    EXPECT_TRUE(doc.IsNodeComment(comment));
    EXPECT_EQ(doc.AsElement(comment), nullptr);
    EXPECT_EQ(doc.GetElementName(comment), L"");
    // Both ends are checked: -1 lies before the list and 5 is the length itself, one past the last
    // valid index 4. Either gives null, which is what index loops such as Names rely on to stop.
    EXPECT_EQ(doc.GetChildNode(-1, top), nullptr);
    EXPECT_EQ(doc.GetChildNode(5, top), nullptr);

    XmlElement outer = doc.AsElement(doc.GetChildNode(1, top));
    ASSERT_TRUE(doc.HasChildren(outer));
    XmlNodeList items;
    doc.GetChildList(outer, items, length); // the count is optional
    EXPECT_EQ(length, 6);
    EXPECT_EQ(Names(doc, items),
              (std::vector<std::wstring>{L"Item", L"#comment", L"Item", L"Item", L"Item", L"Item"}));
    EXPECT_EQ(doc.GetAttribute(doc.AsElement(doc.GetChildNode(2, items)), L"count"), L"3");

    // Text comes back as wide text, character references resolved.
    XmlElement umlaut = doc.AsElement(doc.GetChildNode(2, top));
    EXPECT_EQ(doc.GetAttribute(umlaut, L"name"), L"Prüfung");
    EXPECT_EQ(doc.GetAttribute(umlaut, L"label"), L"Spannung <5 V & ☃");

    // A group holding blank lines only has no children, like one written empty.
    for (long index : {3L, 4L}) {
        SCOPED_TRACE(index);
        XmlElement group = doc.AsElement(doc.GetChildNode(index, top));
        ASSERT_NE(group, nullptr);
        EXPECT_FALSE(doc.HasChildren(group));
        XmlNodeList none;
        // On the first pass length still holds 6 and count holds 4 from the earlier calls, so the
        // zeros show that an empty group writes both results and does not leave old values
        // standing.
        doc.GetChildList(group, none, length, &count);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(DOMDocTree, NullAndNonElementHandlesReadAsNothing) {
    CDOMDoc doc(TestSchema(), kNamespace);
    EXPECT_EQ(doc.GetRootElement(), nullptr);
    // GetElementName gives an empty string for null, so a plain comparison with this empty name
    // would succeed. The answer must still be false, because there is no element whose name could
    // be confirmed.
    EXPECT_FALSE(doc.ConfirmElementName(nullptr, L""));
    EXPECT_EQ(doc.GetElementName(nullptr), L"");
    EXPECT_EQ(doc.GetAttribute(nullptr, L"name"), L"");
    EXPECT_TRUE(doc.GetAllAttributes(nullptr).empty());
    EXPECT_FALSE(doc.HasChildren(nullptr));
    EXPECT_FALSE(doc.IsNodeComment(nullptr));
    EXPECT_EQ(doc.AsElement(nullptr), nullptr);
    EXPECT_EQ(doc.MakeDisplayString(nullptr), L"");
    XmlNodeList list;
    list.nodes.push_back(nullptr); // a list refilled from null is emptied
    long length = -1, count = -1;
    doc.GetChildList(nullptr, list, length, &count);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(doc.GetChildNode(0, list), nullptr);

    // A comment passed where an element is expected is no element either.
    ASSERT_TRUE(doc.ValidateDoc(DataFile("valid.xml").c_str())) << Dump(doc);
    doc.GetChildList(doc.GetRootElement(), list, length);
    XmlNode comment = doc.GetChildNode(0, list);
    ASSERT_TRUE(doc.IsNodeComment(comment));
    // libxml2 itself gives comment nodes the name "comment", so comparing names alone would return
    // true here. The check has to look at the node's type first.
    EXPECT_FALSE(doc.ConfirmElementName(comment, L"comment"));
    EXPECT_FALSE(doc.HasChildren(comment));
    EXPECT_TRUE(doc.GetAllAttributes(comment).empty());
    EXPECT_EQ(doc.MakeDisplayString(comment), L"");
}

// The label comes first, followed by the name in parentheses when the two differ: CheckPower with
// label Check power gives Item "Check power" (CheckPower), while Reset with label Reset gives the
// text once. Without a label the name is shown, then the variable. Empty attributes count as
// missing, which leaves the bare element name.
TEST_F(DOMDocTree, DisplayStringShowsNameAndLabel) {
    CTempFolder folder;
    const std::wstring file = WidePath(
        folder.Write("display.xml", Suite("<Group name='Outer'/><Item name='CheckPower' label='Check power'/>"
                                          "<Item name='Reset' label='Reset'/><Item label='Only a label'/>"
                                          "<Item name='Plain'/><Item variable='counter'/>"
                                          "<Item name='N' variable='v'/><Item name='' label=''/><Group/>")));
    CDOMDoc doc(TestSchema(), kNamespace);
    ASSERT_TRUE(doc.ValidateDoc(file.c_str())) << Dump(doc);
    EXPECT_EQ(doc.MakeDisplayString(doc.GetRootElement()), L"Suite \"S\"");
    const std::wstring expected[] = {
        L"Group \"Outer\"", L"Item \"Check power\" (CheckPower)",
        L"Item \"Reset\"",  L"Item \"Only a label\"",
        L"Item \"Plain\"",  L"Item \"counter\"",
        L"Item \"N\"",      L"Item",
        L"Group",
    };
    XmlNodeList list;
    long length = 0;
    doc.GetChildList(doc.GetRootElement(), list, length);
    // Fatal on purpose: the loop below indexes expected with the list's own length, so a longer
    // list would read past the array.
    ASSERT_EQ(length, static_cast<long>(std::size(expected)));
    for (long i = 0; i < length; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(doc.MakeDisplayString(doc.AsElement(doc.GetChildNode(i, list))), expected[i]);
    }
}

// The names-as-written pairs in document order, values decoded as GetAllAttributes decodes them; a
// prefixed name sends the caller to GetAllAttributes.
TEST_F(DOMDocTree, PlainAttributesInDocumentOrderAndPrefixedNamesRefused) {
    // The third item carries an xsi attribute, which XML Schema lets any element have without a
    // declaration, so the document stays valid although the test schema need not mention it. That
    // gives a prefixed name without having to invent a schema for one.
    CTempFolder folder;
    const std::wstring file = WidePath(folder.Write(
        "plain.xml", Suite("<Item name='Z &amp; A' label='caf\xc3\xa9'/><Item/>"
                           "<Item xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' name='N' "
                           "xsi:noNamespaceSchemaLocation='none.xsd'/>")));
    CDOMDoc doc(TestSchema(), kNamespace);
    ASSERT_TRUE(doc.ValidateDoc(file.c_str())) << Dump(doc);
    XmlNodeList list;
    long length = 0;
    doc.GetChildList(doc.GetRootElement(), list, length);
    ASSERT_EQ(length, 3);
    // The stale entry shows that the call replaces the contents of the vector. If it only
    // appended, the size check below would see 3 instead of 2.
    std::vector<std::pair<const char*, std::wstring>> pairs{{"stale", L"stale"}};

    ASSERT_TRUE(doc.GetPlainAttributes(doc.GetChildNode(0, list), pairs));
    ASSERT_EQ(pairs.size(), 2u);
    // The names are C strings, so they have to be compared by content; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(pairs[0].first, "name");
    EXPECT_EQ(pairs[0].second, L"Z & A");
    EXPECT_STREQ(pairs[1].first, "label");
    EXPECT_EQ(pairs[1].second, L"caf\u00e9");

    EXPECT_TRUE(doc.GetPlainAttributes(doc.GetChildNode(1, list), pairs));
    EXPECT_TRUE(pairs.empty());

    // Filled again so that the refusal is tested on a vector with something in it. A false result
    // must leave it empty too, or a caller could mistake leftovers or half a list for the
    // attributes of this element.
    pairs = {{"stale", L"stale"}};
    XmlElement prefixed = doc.GetChildNode(2, list);
    EXPECT_FALSE(doc.GetPlainAttributes(prefixed, pairs));
    EXPECT_TRUE(pairs.empty());
    // GetAllAttributes is the way out after a refusal: it keeps the prefix as part of the key, so
    // a prefixed attribute cannot be confused with a plain one of the same local name.
    const CDOMDoc::AttributeMap written = {{L"name", L"N"}, {L"xsi:noNamespaceSchemaLocation", L"none.xsd"}};
    EXPECT_EQ(doc.GetAllAttributes(prefixed), written);

    // Null gives true with an empty list, the same as an element without attributes. False
    // therefore only says that the caller must turn to GetAllAttributes.
    EXPECT_TRUE(doc.GetPlainAttributes(nullptr, pairs));
    EXPECT_TRUE(pairs.empty());
}

TEST_F(DOMDocTree, LoadLifecycleAndCopies) {
    CDOMDoc doc(TestSchema(), kNamespace);
    EXPECT_FALSE(doc.ParseDoc()); // nothing loaded yet
    // ValidateDoc is used elsewhere as one call; here the two steps are taken apart. CanLoadDoc
    // has to succeed first, since ParseDoc returns false while nothing is loaded, both before the
    // first load and after FailedLoadCleanup.
    EXPECT_TRUE(doc.CanLoadDoc(DataFile("valid.xml").c_str(), L"any product"));
    EXPECT_TRUE(doc.ParseDoc());
    XmlElement root = doc.GetRootElement();
    ASSERT_NE(root, nullptr);

    // The copy shares the loaded tree: the same handles, alive after the original lets go.
    CDOMDoc copy(doc);
    EXPECT_EQ(copy.GetRootElement(), root);
    EXPECT_EQ(copy.GetSchemaPath(), TestSchema());
    EXPECT_EQ(copy.GetSchemaNamespace(), kNamespace);
    // Lets go of this object's share of the tree only. The handle root stays usable because copy
    // still holds the tree, and the attribute read through copy below proves it. A node handle is
    // good only as long as some document object keeps its tree alive.
    doc.FailedLoadCleanup();
    EXPECT_EQ(doc.GetRootElement(), nullptr);
    EXPECT_FALSE(doc.ParseDoc());
    EXPECT_EQ(copy.GetAttribute(root, L"name"), L"Outer suite");

    // A failed load leaves nothing loaded, even after a good one.
    CDOMDoc assigned(TestSchema(), kNamespace);
    assigned = copy;
    EXPECT_EQ(assigned.GetRootElement(), root);
    // The failing load clears assigned and nothing else: copy shared the same tree a moment ago
    // and must still have it afterwards. A load must therefore swap the object's own hold and not
    // empty the shared tree.
    EXPECT_FALSE(assigned.ValidateDoc(DataFile("malformed.xml").c_str()));
    EXPECT_EQ(assigned.GetRootElement(), nullptr);
    EXPECT_EQ(copy.GetRootElement(), root);

    // The compiled schema is kept: a second load reads the document alone.
    CDOMDoc again(TestSchema(), kNamespace);
    ASSERT_TRUE(again.ValidateDoc(DataFile("valid.xml").c_str()));
    // A new object opens the document first and its schema second, and the order is part of the
    // expectation. The list is started afresh for each load, which is why the second one below
    // holds a single entry and not three.
    EXPECT_EQ(again.GetOpenedFiles(), (std::vector<std::wstring>{DataFile("valid.xml"), TestSchema()}));
    ASSERT_TRUE(again.ValidateDoc(DataFile("valid.xml").c_str()));
    EXPECT_EQ(again.GetOpenedFiles(), (std::vector<std::wstring>{DataFile("valid.xml")}));
}

TEST(DOMDocErrorFormat, OneLinePerError) {
    struct {
        CDOMDocError error;
        const wchar_t* expected;
    } cases[] = {
        {{L"/s/suite.xml", 12, L"Element 'Item': not expected.", false},
         L"/s/suite.xml:12: Element 'Item': not expected."},
        {{L"/s/suite.xml", 0, L"Cannot read the file", false}, L"/s/suite.xml: Cannot read the file"},
        {{L"/s/schema.xsd", 3, L"Skipping the import.", true},
         L"/s/schema.xsd:3: warning: Skipping the import."},
        {{L"", 0, L"No document file was named", false}, L"No document file was named"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.expected));
        EXPECT_EQ(FormatDOMDocError(c.error), c.expected);
    }
}

// Each refused document names the file and, where there is one, the line at fault, in its errors and in
// the summary line; nothing stays loaded and nothing is printed to stderr.
TEST_F(DOMDocRefusal, BrokenOrInvalidDocumentsAreRefusedWithFileAndLine) {
    CTempFolder folder;
    const std::wstring missing = WidePath(folder.Path() / "missing.xml");
    struct {
        std::wstring file;
        int line;
        const wchar_t* fragment;
    } cases[] = {
        {missing, 0, L"No such file or directory"},
        {Utf8ToUtf16(ZTSUITE_TEST_DATA_DIR), 0, L"is not a regular file"},
        {WidePath(folder.Write("empty.xml", "")), 1, L"Document is empty"},
        {DataFile("malformed.xml"), 4, L"mismatch"},
        {DataFile("invalid.xml"), 4, L"'many' is not a valid value"},
        {DataFile("unexpected.xml"), 5, L"Function"},
        {DataFile("wrongnamespace.xml"), 2, L"No matching global declaration"},
        {WidePath(folder.Write("text.xml", Suite("<Item>text</Item>"))), 2, L"Item"},
        {WidePath(folder.Write("undeclared.xml", Suite("<Item name='&unknown;'/>"))), 2, L"unknown"},
    };
    // libxml2 prints errors to stderr unless a handler takes them, so the capture would show an
    // error that slipped past the reader's own collection. It spans all the cases and is compared
    // once after the loop.
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.file));
        CDOMDoc doc(TestSchema(), kNamespace);
        EXPECT_FALSE(doc.ValidateDoc(c.file.c_str()));
        EXPECT_EQ(doc.GetRootElement(), nullptr);
        EXPECT_TRUE(HasError(doc, c.file, c.line, c.fragment)) << Dump(doc);
        const std::wstring summary = doc.GetErrorSummary();
        // With a line the summary must contain file, colon, line, colon, as in suite.xml:4: and so
        // on; without one the bare file name is enough.
        const std::wstring where = c.line > 0 ? c.file + L":" + std::to_wstring(c.line) + L": " : c.file;
        // Searching backwards from position 0 can only match at the very start, so this is a
        // starts-with test. The summary must also stay on one line however many errors were
        // collected.
        EXPECT_EQ(summary.rfind(L"Cannot load '" + c.file + L"': ", 0), 0u) << Utf16ToUtf8(summary);
        EXPECT_NE(summary.find(where), std::wstring::npos) << Utf16ToUtf8(summary);
        EXPECT_EQ(summary.find(L'\n'), std::wstring::npos);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    CDOMDoc unnamed(TestSchema(), kNamespace);
    // A null pointer and an empty name are both accepted as arguments and refused as loads. The
    // summary is read after the second call, so its text belongs to the empty name.
    EXPECT_FALSE(unnamed.ValidateDoc(nullptr));
    EXPECT_FALSE(unnamed.ValidateDoc(L""));
    EXPECT_NE(unnamed.GetErrorSummary().find(L"No document file was named"), std::wstring::npos);
}

// A validity error of a known kind carries the element at fault for a document class to word; this base
// keeps the XML layer's own text, and a class that words it replaces that text alone.
TEST_F(DOMDocRefusal, ValidityErrorsCarryTheElementAtFault) {
    CTempFolder folder;
    // The element's local name, its namespace and the name as written are kept apart: for o:Item
    // they are Item, urn:o and o:Item. A root has no parent, so that field is empty, and text is
    // filled only for the fault about text content.
    struct {
        std::wstring file;
        int line;
        EDOMDocFault fault;
        const wchar_t* element;
        const wchar_t* elementNamespace;
        const wchar_t* writtenName;
        const wchar_t* parent;
        const wchar_t* text;
    } cases[] = {
        {DataFile("unexpected.xml"), 5, EDOMDocFault::eUnexpectedElement, L"Function", kNamespace.c_str(), L"Function",
         L"Suite", L""},
        {DataFile("wrongnamespace.xml"), 2, EDOMDocFault::eUndeclaredRoot, L"Suite", L"urn:somewhere-else", L"Suite",
         L"", L""},
        {WidePath(folder.Write("prefixed.xml", Suite("<o:Item xmlns:o=\"urn:o\"/>"))), 2,
         EDOMDocFault::eUnexpectedElement, L"Item", L"urn:o", L"o:Item", L"Suite", L""},
        {WidePath(folder.Write("text.xml", Suite("<Group>some text</Group>"))), 2, EDOMDocFault::eTextContent,
         L"Group", kNamespace.c_str(), L"Group", L"Suite", L"some text"},
    };
    // Stands for a document class with wording of its own. The hook receives the error with its
    // element fields already filled in, and what it returns becomes the message; the line must
    // come through unchanged.
    struct CWording : CDOMDoc {
        using CDOMDoc::CDOMDoc;
        std::wstring DescribeValidityError(const CDOMDocError& error) const override {
            return L"worded: " + error.writtenName;
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.file));
        CDOMDoc doc(TestSchema(), kNamespace);
        ASSERT_FALSE(doc.ValidateDoc(c.file.c_str()));
        // The first error is the one examined, so the validity error has to come ahead of any that
        // follow from it.
        const CDOMDocError& e = doc.GetErrors().front();
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.fault, c.fault);
        EXPECT_EQ(e.element, c.element);
        EXPECT_EQ(e.elementNamespace, c.elementNamespace);
        EXPECT_EQ(e.writtenName, c.writtenName);
        EXPECT_EQ(e.parent, c.parent);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.message.rfind(L"Element '", 0), 0u) << Utf16ToUtf8(e.message) << ": the XML layer's text";

        CWording worded(TestSchema(), kNamespace);
        ASSERT_FALSE(worded.ValidateDoc(c.file.c_str()));
        EXPECT_EQ(worded.GetErrors().front().message, L"worded: " + std::wstring(c.writtenName));
        EXPECT_EQ(worded.GetErrors().front().line, c.line);
    }
    // Other errors know no element.
    CDOMDoc malformed(TestSchema(), kNamespace);
    ASSERT_FALSE(malformed.ValidateDoc(DataFile("malformed.xml").c_str()));
    EXPECT_EQ(malformed.GetErrors().front().fault, EDOMDocFault::eNone);
}

TEST_F(DOMDocRefusal, DocumentOverTheSizeCapIsRefusedUnread) {
    CTempFolder folder;
    const std::wstring file = WidePath(folder.Write("sized.xml", Suite("<Item name='padding'/>")));
    // Measured rather than written down, so that the caps below sit exactly one byte under the
    // file and exactly on it, whatever the length of the namespace or body.
    const auto size = static_cast<std::uint64_t>(fs::file_size(Utf16ToUtf8(file)));
    EXPECT_EQ(CDOMDoc::GetMaxFileSize(), CDOMDoc::kDefaultMaxFileSize);

    CDOMDoc::SetMaxFileSize(size - 1);
    CDOMDoc doc(TestSchema(), kNamespace);
    EXPECT_FALSE(doc.ValidateDoc(file.c_str()));
    EXPECT_TRUE(doc.GetOpenedFiles().empty()); // refused before it was opened
    EXPECT_TRUE(HasError(doc, file, 0,
                         L"is " + std::to_wstring(size) + L" bytes long; files larger than " +
                             std::to_wstring(size - 1) + L" bytes are refused"))
        << Dump(doc);

    // Exactly at the cap is allowed. The schema is larger than this small document, so it is compiled
    // (and kept) under the default cap first.
    CDOMDoc::SetMaxFileSize(0);
    CDOMDoc capped(TestSchema(), kNamespace);
    ASSERT_TRUE(capped.ValidateDoc(file.c_str())) << Dump(capped);
    CDOMDoc::SetMaxFileSize(size);
    EXPECT_TRUE(capped.ValidateDoc(file.c_str())) << Dump(capped);
    // The same object has just loaded this file, so a refusal now shows that the cap is looked at
    // on every load and not remembered from an earlier one.
    CDOMDoc::SetMaxFileSize(size - 1);
    EXPECT_FALSE(capped.ValidateDoc(file.c_str()));
}

// A hostile document costs nothing: it is refused in well under a second, and the XML layer asks for no
// file or URL at all (the entity loader, which sees every such request, records none).
TEST_F(DOMDocHostile, HostileDocumentsAreRefusedAtOnceAndReadNothing) {
    CTempFolder folder;
    const std::wstring secret = WidePath(folder.Write("secret.txt", "the secret"));
    const std::wstring dtd = WidePath(folder.Write("external.dtd", "<!ENTITY ext 'from the dtd'>"));
    const std::wstring xsi =
        WidePath(folder.Write("xsi.xsd", "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'/>"));

    // Each level refers ten times to the one before, starting from three characters, so lol11
    // would expand to 3 times 10 to the 11th characters from a file of about a kilobyte. The
    // reader must refuse the DOCTYPE itself, before any of it is expanded.
    std::string laughs = "<!DOCTYPE Suite [\n<!ENTITY lol0 'lol'>\n";
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " '" + [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += "&lol" + std::to_string(i - 1) + ";";
            return refs;
        }() + "'>\n";
    laughs += "]>\n";
    // The flat variant: no nesting, but one entity of 100,000 characters used 100,000 times, which
    // makes 10 to the 10th characters. The case uses it in an attribute and again as content, so a
    // limit on entity depth alone would not catch it.
    const std::string blowup = "<!DOCTYPE Suite [<!ENTITY big '" + std::string(100000, 'x') + "'>]>\n";
    std::string manyRefs;
    for (int i = 0; i < 100000; ++i)
        manyRefs += "&big;";
    // No entities here, just 100,000 open elements inside the root, far beyond the 256 levels
    // allowed. It guards against recursion over the tree running out of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<Group>";
    for (int i = 0; i < 100000; ++i)
        deep += "</Group>";

    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string open = "<Suite xmlns=\"" + kNamespaceUtf8 + "\" name=\"S\"";
    struct {
        const char* name;
        std::string content;
        int line;
        const wchar_t* fragment;
    } cases[] = {
        {"laughs.xml", head + laughs + open + " products='&lol11;'/>", 2, L"DOCTYPE ('Suite')"},
        {"blowup.xml", head + blowup + open + " products='" + manyRefs + "'>" + manyRefs + "</Suite>", 2,
         L"DOCTYPE"},
        {"entity.xml",
         head + "<!DOCTYPE Suite [<!ENTITY ext SYSTEM '" + Utf16ToUtf8(L"file://" + secret) + "'>]>\n" +
             open + ">&ext;</Suite>",
         2, L"DOCTYPE"},
        {"dtd.xml", head + "<!DOCTYPE Suite SYSTEM '" + Utf16ToUtf8(dtd) + "'>\n" + open + " name='&ext;'/>",
         2, L"DOCTYPE"},
        {"public.xml",
         head +
             "<!DOCTYPE Suite PUBLIC '-//W3C//DTD XHTML 1.0 Strict//EN' "
             "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd'>\n" +
             open + "/>",
         2, L"DOCTYPE"},
        {"deep.xml", head + open + ">" + deep + "</Suite>", 2, L"nested more than 256 levels deep"},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring file = WidePath(folder.Write(c.name, c.content));
        CDOMDoc doc(TestSchema(), kNamespace);
        // The steady clock is used because a change of the system time during the test cannot
        // disturb it.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(doc.ValidateDoc(file.c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(doc.GetRootElement(), nullptr);
        EXPECT_TRUE(HasError(doc, file, c.line, c.fragment)) << Dump(doc);
        // The schema is absent from the list: a document refused while parsing does not get as far
        // as validation, so the schema is not opened for it.
        EXPECT_EQ(doc.GetOpenedFiles(), std::vector<std::wstring>{file});
        EXPECT_TRUE(doc.GetRefusedResources().empty()) << Dump(doc);
        for (const CDOMDocError& error : doc.GetErrors())
            EXPECT_EQ(error.message.find(L"the secret"), std::wstring::npos);
    }

    // An instance that names its own schema gets ours: the hint is not followed.
    const std::wstring hinted =
        WidePath(folder.Write("hinted.xml", head + "<Suite xmlns=\"" + kNamespaceUtf8 +
                                                "\" xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
                                                "xsi:schemaLocation='" +
                                                kNamespaceUtf8 + " " + Utf16ToUtf8(xsi) + "' name='S'/>"));
    // The hinted schema declares nothing at all, so validating against it alone could not accept
    // the Suite root. Success together with the two opened files shows that the schema given to
    // the constructor was used.
    CDOMDoc doc(TestSchema(), kNamespace);
    EXPECT_TRUE(doc.ValidateDoc(hinted.c_str())) << Dump(doc);
    EXPECT_EQ(doc.GetOpenedFiles(), (std::vector<std::wstring>{hinted, TestSchema()}));
    EXPECT_TRUE(doc.GetRefusedResources().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Nesting up to the parser's limit is fine: suites nest groups, just not hundreds deep.
TEST_F(DOMDocHostile, NestingBelowTheLimitLoads) {
    CTempFolder folder;
    // 250 groups inside the root make 251 levels, just under the limit of 256. Each tag ends its
    // line, so the groups also contain white space, which must not turn up as children in the walk
    // below.
    std::string nested;
    for (int i = 0; i < 250; ++i)
        nested += "<Group>\n";
    for (int i = 0; i < 250; ++i)
        nested += "</Group>\n";
    const std::wstring file = WidePath(folder.Write("nested.xml", Suite(nested)));
    CDOMDoc doc(TestSchema(), kNamespace);
    ASSERT_TRUE(doc.ValidateDoc(file.c_str())) << Dump(doc);
    int depth = 0;
    XmlElement element = doc.GetRootElement();
    XmlNodeList list;
    long length = 0;
    for (;;) {
        // Follows the single child down and counts. The innermost group holds only a line break,
        // so its list is empty and ends the loop; a kept white space node would instead break the
        // check for exactly one child.
        doc.GetChildList(element, list, length);
        if (length == 0)
            break;
        ASSERT_EQ(length, 1);
        element = doc.AsElement(doc.GetChildNode(0, list));
        ASSERT_NE(element, nullptr);
        ++depth;
    }
    EXPECT_EQ(depth, 250);
}

// The head goes between the XML declaration and the root element, the only place where a DOCTYPE
// may stand. The target namespace is also the default one, so an unprefixed type name in the body
// refers to this schema's own types.
std::string Schema(const std::string& head, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n" + head +
           "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='" + kNamespaceUtf8 +
           "' xmlns='" + kNamespaceUtf8 + "' elementFormDefault='qualified'>\n" + body + "\n</xs:schema>\n";
}

// A schema that reaches for other files or URLs is refused and reads none of them. The included file
// exists and declares what the document needs: had it been read, the document would be valid.
TEST_F(DOMDocHostile, SchemaReachingElsewhereIsRefusedAndReadsNothingElse) {
    CTempFolder folder;
    const std::wstring included =
        WidePath(folder.Write("included.xsd", Schema("", "<xs:element name='Suite'><xs:complexType>"
                                                         "<xs:anyAttribute processContents='skip'/>"
                                                         "</xs:complexType></xs:element>")));
    const std::wstring document = WidePath(folder.Write("suite.xml", Suite("")));
    const std::string url = "http://127.0.0.1:9/included.xsd";
    // The refused entry is the location after it was resolved against the schema's folder, so the
    // relative and the absolute include report the same path. The import case declares Suite
    // itself: libxml2 can carry on without an import, and the load must fail all the same. In the
    // last case the DOCTYPE is refused first, so no resource is ever asked for.
    struct {
        const char* name;
        std::string content;
        std::wstring refused;
        const wchar_t* fragment;
    } cases[] = {
        {"include.xsd", Schema("", "<xs:include schemaLocation='included.xsd'/>"), included,
         L"Refused to read"},
        {"absolute.xsd", Schema("", "<xs:include schemaLocation='" + Utf16ToUtf8(included) + "'/>"), included,
         L"Refused to read"},
        {"url.xsd", Schema("", "<xs:include schemaLocation='" + url + "'/>"), Utf8ToUtf16(url),
         L"Refused to read"},
        {"redefine.xsd", Schema("", "<xs:redefine schemaLocation='included.xsd'/>"), included,
         L"Refused to read"},
        {"import.xsd",
         Schema("", "<xs:import namespace='urn:other' schemaLocation='" + url +
                        "'/><xs:element name='Suite'><xs:complexType>"
                        "<xs:anyAttribute processContents='skip'/></xs:complexType></xs:element>"),
         Utf8ToUtf16(url), L"Refused to read"},
        {"entity.xsd",
         Schema("<!DOCTYPE xs:schema [<!ENTITY inc SYSTEM '" + Utf16ToUtf8(included) + "'>]>\n", "&inc;"),
         L"", L"DOCTYPE"},
    };
    // libxml2 keeps one entity loader for the whole process, so a loader left behind by a load
    // would affect every other user of the library. The pointer is compared after all the failing
    // loads, where an early return could most easily skip the restore.
    xmlExternalEntityLoader before = xmlGetExternalEntityLoader();
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring schema = WidePath(folder.Write(c.name, c.content));
        CDOMDoc doc(schema, kNamespace);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(doc.ValidateDoc(document.c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(doc.GetRootElement(), nullptr);
        EXPECT_EQ(doc.GetOpenedFiles(), (std::vector<std::wstring>{document, schema}));
        if (!c.refused.empty())
            EXPECT_EQ(doc.GetRefusedResources(), std::vector<std::wstring>{c.refused}) << Dump(doc);
        else
            EXPECT_TRUE(doc.GetRefusedResources().empty()) << Dump(doc);
        // The line is left out of the comparison here, which is why HasError is not used: it is
        // enough that some error blames the schema file, and not the document, with the expected
        // text.
        bool named = false;
        for (const CDOMDocError& error : doc.GetErrors())
            named = named || (error.file == schema && error.message.find(c.fragment) != std::wstring::npos);
        EXPECT_TRUE(named) << Dump(doc);
        EXPECT_NE(doc.GetErrorSummary().find(schema), std::wstring::npos)
            << Utf16ToUtf8(doc.GetErrorSummary());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The library is left as we found it.
    EXPECT_EQ(xmlGetExternalEntityLoader(), before);
}

// Our loader stands in only while a load runs, and hands back the one that was there before.
int g_countingLoaderCalls = 0;

// Returning null tells libxml2 that nothing could be loaded, so even a call that did come through
// would read no file.
xmlParserInputPtr CountingLoader(const char*, const char*, xmlParserCtxtPtr) {
    ++g_countingLoaderCalls;
    return nullptr;
}

TEST_F(DOMDocHostile, PreviousEntityLoaderIsRestoredAndNotAskedDuringALoad) {
    CTempFolder folder;
    const std::wstring schema =
        WidePath(folder.Write("include.xsd", Schema("", "<xs:include schemaLocation='x.xsd'/>")));
    const std::wstring document = WidePath(folder.Write("suite.xml", Suite("")));
    // Kept so that the test can put it back at the end, since the loader installed next is
    // process-wide. The checks in between are EXPECTs, which do not leave the test, so the last
    // line is reached even when one of them fails.
    const xmlExternalEntityLoader original = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(&CountingLoader);
    CDOMDoc doc(schema, kNamespace);
    EXPECT_FALSE(doc.ValidateDoc(document.c_str()));
    // The file x.xsd does not exist, yet it is reported as refused with its full path: the request
    // is turned down by name, without looking whether there is something to read.
    EXPECT_EQ(doc.GetRefusedResources(), std::vector<std::wstring>{WidePath(folder.Path() / "x.xsd")});
    EXPECT_EQ(g_countingLoaderCalls, 0);
    EXPECT_EQ(xmlGetExternalEntityLoader(), &CountingLoader);
    xmlSetExternalEntityLoader(original);
}

TEST_F(DOMDocSchema, MissingBrokenOrForeignSchemaIsNamedInTheErrors) {
    CTempFolder folder;
    const std::wstring document = DataFile("valid.xml");
    struct {
        std::wstring schema;
        std::wstring schemaNamespace;
        int line;
        std::wstring fragment;
    } cases[] = {
        {WidePath(folder.Path() / "missing.xsd"), kNamespace, 0, L"No such file or directory"},
        {WidePath(folder.Write(
             "malformed.xsd",
             "<?xml version='1.0'?>\n<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>\n</schema>")),
         kNamespace, 3, L"mismatch"},
        {WidePath(folder.Write("notschema.xsd", "<?xml version='1.0'?>\n<Suite/>")), kNamespace, 0,
         L"cannot be used"},
        {WidePath(folder.Write("badtype.xsd", Schema("", "<xs:element name='Suite' type='NoSuchType'/>"))),
         kNamespace, 0, L"cannot be used"},
        {TestSchema(), L"urn:another", 0,
         L"has the target namespace '" + kNamespace + L"', not 'urn:another'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.schema));
        CDOMDoc doc(c.schema, c.schemaNamespace);
        EXPECT_FALSE(doc.ValidateDoc(document.c_str()));
        EXPECT_EQ(doc.GetRootElement(), nullptr);
        EXPECT_TRUE(HasError(doc, c.schema, c.line, c.fragment)) << Dump(doc);
        // The summary opens with the document that was asked for and then names the schema, so the
        // reader of the message learns both what failed to load and which file to repair.
        EXPECT_NE(doc.GetErrorSummary().find(L"Cannot load '" + document + L"': " + c.schema),
                  std::wstring::npos)
            << Utf16ToUtf8(doc.GetErrorSummary());
    }

    // A schema that failed is read again next time, so installing it fixes the next load.
    const std::wstring late = WidePath(folder.Path() / "late.xsd");
    // The same object is used for both loads. Were a failed compilation kept the way a successful
    // one is, the second load would still fail although the file is there by then.
    CDOMDoc doc(late, kNamespace);
    EXPECT_FALSE(doc.ValidateDoc(document.c_str()));
    fs::copy_file(Utf16ToUtf8(TestSchema()), Utf16ToUtf8(late));
    EXPECT_TRUE(doc.ValidateDoc(document.c_str())) << Dump(doc);
}

TEST_F(DOMDocSchemaPath, BesideTheLibraryUnlessOverridden) {
    // Made canonical because the reader's folder is expected with symbolic links resolved; a build
    // folder reached through a link would otherwise compare unequal.
    const std::wstring libraryFolder = Utf8ToUtf16(fs::canonical(ZTSUITE_TEST_LIB_DIR).string());
    const char* saved = std::getenv("ZTSUITE_SCHEMA_DIR");
    // Copied at once, because the string getenv returns may change or vanish with the next setenv
    // or unsetenv. Afterwards the pointer serves only to tell an unset variable from an empty one.
    const std::string savedValue = saved != nullptr ? saved : "";
    unsetenv("ZTSUITE_SCHEMA_DIR");

    EXPECT_EQ(CDOMDoc::MakeFullSchemaPath(L"ZTTestSuiteSchema.xsd"),
              libraryFolder + L"/ZTTestSuiteSchema.xsd");
    EXPECT_EQ(CDOMDoc::MakeFullSchemaPath(L"/etc/abs.xsd"), L"/etc/abs.xsd");

    // The order of precedence is the folder from SetSchemaDir, then the environment variable, then
    // the library's own folder; an absolute path bypasses all three. The trailing slash must not
    // be doubled in the result. The variable is read on each call, so changes take effect at once.
    setenv("ZTSUITE_SCHEMA_DIR", "/opt/schemas/", 1);
    EXPECT_EQ(CDOMDoc::MakeFullSchemaPath(L"s.xsd"), L"/opt/schemas/s.xsd");
    CDOMDoc::SetSchemaDir(Utf8ToUtf16(ZTSUITE_TEST_DATA_DIR));
    const std::wstring found = CDOMDoc::MakeFullSchemaPath(L"DOMDocTestSchema.xsd");
    EXPECT_EQ(found, TestSchema());
    CDOMDoc doc(found, kNamespace);
    EXPECT_TRUE(doc.ValidateDoc(DataFile("valid.xml").c_str())) << Dump(doc);
    CDOMDoc::SetSchemaDir(L"");
    EXPECT_EQ(CDOMDoc::MakeFullSchemaPath(L"s.xsd"), L"/opt/schemas/s.xsd");
    // An empty variable counts as unset. Taken literally it would give /s.xsd, a file in the root
    // folder.
    setenv("ZTSUITE_SCHEMA_DIR", "", 1);
    EXPECT_EQ(CDOMDoc::MakeFullSchemaPath(L"s.xsd"), libraryFolder + L"/s.xsd");

    // The fixture resets only the settings of CDOMDoc, so the environment has to be put back here,
    // including the difference between a variable that was unset and one that was empty.
    if (saved != nullptr)
        setenv("ZTSUITE_SCHEMA_DIR", savedValue.c_str(), 1);
    else
        unsetenv("ZTSUITE_SCHEMA_DIR");
}

TEST(DOMDocModuleFolder, FolderOfTheModuleHoldingAnAddress) {
    // Static, so that it lies in the image of the executable itself and the lookup by address
    // finds that module. The expected folder comes from the link under /proc, which Linux points
    // at the running program.
    static const int inThisExecutable = 0;
    EXPECT_EQ(GetModuleFolder(&inThisExecutable), fs::canonical("/proc/self/exe").parent_path().string());
    EXPECT_EQ(GetModuleFolder(nullptr), "");
    // A stack address belongs to no loaded module, so the lookup finds nothing and the result is
    // empty, as it is for null. Callers have to be ready for an empty folder.
    int onTheStack = 0;
    EXPECT_EQ(GetModuleFolder(&onTheStack), "");
}

} // namespace
