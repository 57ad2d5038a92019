// The suite document: loads a test-suite file, decides whether it applies to a product, and reads it
// into one engine (its settings, the variable store, the displayed tree and the init and exit lists).
#pragma once

#include "nodes/NodeInfo.h"
#include "services/DOMDoc.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CCallTree;
class CArithTree;
class CBoolTree;
class CNodeInfo;

// Where an executable element stands, which decides where its node goes.
enum EFunctionType : std::int32_t {
    eInit = 0,         // child of InitGroup: the engine's init list, not shown
    eMainSequence = 1, // child of a Group: shown in the tree under its group
    eExit = 2,         // child of ExitGroup: the engine's exit list, not shown
};

class CDOMDocTestSuite : public CDOMDoc {
public:
    // The schema is "ZTTestSuiteSchema.xsd" beside the library (CDOMDoc::MakeFullSchemaPath). tree is
    // not owned and must outlive this object; every parse fills it.
    explicit CDOMDocTestSuite(CCallTree& tree);
    // Shares the base's loaded document and fills the same engine.
    CDOMDocTestSuite(const CDOMDocTestSuite& other);
    CDOMDocTestSuite& operator=(const CDOMDocTestSuite&) = delete;
    ~CDOMDocTestSuite() override;

    // The schema's target namespace, which every element of a suite document is in.
    static constexpr const wchar_t* kNamespace = L"http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd";
    static constexpr const wchar_t* kSchemaFileName = L"ZTTestSuiteSchema.xsd";

    // Loads and validates `file` and decides from the root's "alwaysload" and "products" whether the
    // suite applies to `product` (null reads as empty). False when the file cannot be loaded or is not
    // valid (LastError is then GetErrorSummary(); GetErrors has every problem with its file and line), or
    // when the suite is not for the product (the document stays loaded). True otherwise, and also when
    // the root is not a TestSuite or any other error but memory exhaustion struck: ParseDoc then raises
    // the document's error. std::bad_alloc propagates, with nothing loaded.
    bool CanLoadDoc(const wchar_t* file, const wchar_t* product) override;
    // Clears the engine and reads the loaded document into it; the displayed nodes go to the display
    // registered with CMainWinState, which must exist (without one the root fails with the display's
    // CZTRunTimeException). Returns true when the whole document was read; the nodes' checked counts then
    // agree with the check marks the display gave their items. Every error of the document, of the
    // engine and of the variable store propagates as it was raised (CTestSuiteException for the
    // document's own rules), with LastError and ErrorLine set and the engine holding what was built before
    // the error until the next ParseDoc.
    bool ParseDoc() override;
    // Whether ParseDoc keeps the document whole. By default it lets go of each element it has read,
    // so that a large suite is not held twice, as a document and as nodes (a later ParseDoc reads the
    // document's bytes again). A host that walks the whole document after the parse keeps it.
    void KeepDocumentAfterParse(bool keep) { m_keepDocument = keep; }

    // Why the last CanLoadDoc refused the document, or the message of the error that ended the last
    // ParseDoc, as wide text; empty after a success. A suite not for the product is refused with "the
    // suite is not for product 'NAME': it is for " and the suite's products as written ("the suite is
    // for the products ... only, and no product was named" when the product is empty).
    const std::wstring& LastError() const { return m_lastError; }
    // The line (from 1) of the element or node being read when the last ParseDoc failed; 0 when there
    // was none (nothing loaded) or the last ParseDoc succeeded.
    int ErrorLine() const { return m_errorLine; }

    // What the last parse read from the root's "dll" and "name" attributes.
    const std::wstring& GetDLLName() const { return m_dllName; }
    const std::wstring& GetSuiteName() const { return m_suiteName; }

    // The parse methods, one per element. Each reads the element it is given (a null handle reads as an
    // element without name, attributes or children) and raises CTestSuiteException, carrying its message
    // verbatim as UTF-8, at the first violation. The size_t results count the displayed nodes built for
    // the element, its own included.
    std::size_t ParseTestSuite(XmlElement element);
    void ParseVersion(XmlElement element);
    void ParseDllLoadError(XmlElement element);
    std::size_t ParseVariables(XmlElement element);
    std::size_t ParseLocal(XmlElement element);
    std::size_t ParseDefine(XmlElement element);
    std::size_t ParseInitGroup(XmlElement element);
    std::size_t ParseExitGroup(XmlElement element);
    std::size_t ParseGroup(XmlElement element);

    // Each builds one node and hands it to the engine (init list, tree or exit list by type); nothing is
    // handed over, and everything built is released, when they fail. They return 1.
    std::size_t ParseFunction(XmlElement element, EFunctionType type);
    std::size_t ParseSet(XmlElement element, EFunctionType type);
    std::size_t ParseInfoPopup(XmlElement element, EFunctionType type);
    std::size_t ParseBoolPopup(XmlElement element, EFunctionType type);
    // A popup's children: at most one Condition is read (a malformed one comes back null, so a later one
    // is read in its place); anything else is refused.
    std::unique_ptr<CBoolTree> ParsePopupCondition(XmlElement element);

    // A new tree owned by the caller.
    CArithTree* ParseNextIterator(XmlElement element);
    // Fill the given node (and append its operands to it).
    void ParseExpression(XmlElement element, CArithTree* const node);
    void ParseValue(XmlElement element, CArithTree* const node);
    // A new tree owned by the caller, or null when the condition's content breaks any of its rules: such
    // a condition is dropped without ending the parse. std::bad_alloc propagates.
    CBoolTree* ParseCondition(XmlElement element);
    void ParseComparison(XmlElement element, CBoolTree* const node);
    void ParseUnaryBool(XmlElement element, CBoolTree* const node);
    void ParseBinaryBool(XmlElement element, CBoolTree* const node);

protected:
    // Most child nodes a Function element may have, comments and its Condition included.
    static constexpr std::size_t MAX_PARAMETER_COUNT = 25;

    // In the reference's words (see document/SchemaFaults.h).
    std::wstring DescribeValidityError(const CDOMDocError& error) const override;

private:
    // Names the node being read for ErrorLine. A scope left by an exception keeps its node, so that
    // the innermost node at fault is the one remembered.
    class CurrentNode {
    public:
        CurrentNode(CDOMDocTestSuite& doc, XmlNode node)
            : m_doc(doc), m_saved(doc.m_errorNode), m_exceptions(std::uncaught_exceptions()) {
            if (node != nullptr)
                doc.m_errorNode = node;
        }
        CurrentNode(const CurrentNode&) = delete;
        CurrentNode& operator=(const CurrentNode&) = delete;
        ~CurrentNode() {
            if (std::uncaught_exceptions() == m_exceptions)
                m_doc.m_errorNode = m_saved;
        }

    private:
        CDOMDocTestSuite& m_doc;
        XmlNode m_saved;
        int m_exceptions;
    };

    // Visits the children that are not comments in document order as (node, element handle); the handle
    // is null for a node that is not an element.
    template <class Visit> void ForEachChild(XmlElement element, Visit&& visit) {
        // The next node is taken before the visit, since the visited one may be released after it.
        for (XmlNode node = GetFirstChild(element), next = nullptr; node != nullptr; node = next) {
            next = GetNextSibling(node);
            if (IsNodeComment(node))
                continue;
            visit(node, AsElement(node));
            // Read for good: in ParseDoc its part of the document goes, so that a large suite is not
            // held twice, as a document and as nodes.
            if (m_releaseRead)
                ReleaseElement(AsElement(node));
        }
    }
    // The number of children that are not comments.
    long CountChildren(XmlElement element) const;

    // Throws CTestSuiteException with the UTF-8 form of message; `at` becomes the node at fault.
    [[noreturn]] void Raise(XmlNode at, const std::wstring& message);
    // "Unexpected element '<name of child>" + suffix; `at` is the child, or its container when the walk
    // ran out of children.
    [[noreturn]] void RaiseUnexpected(XmlNode at, XmlElement child, const wchar_t* suffix);
    // The operands of And, Or and Not, each attached to node before it is read.
    void ParseBoolOperands(XmlElement element, CBoolTree* const node);
    // Hands a built node to the engine by its placement; the engine owns it from then on.
    void Place(XmlElement element, EFunctionType type, std::unique_ptr<CNodeInfo> node);
    // The nodes' checked counts as the tree's check marks show them.
    void SyncCheckedCounts();
    // Refuses a "passed" or "type" that is plainly a misspelling of a value that means something else:
    // read as written, it would change what the test function receives.
    void CheckParameter(XmlElement function, XmlElement parameter, const CNodeInfo& node);
    // MakeDisplayString's text, from the values the element's node already holds.
    std::wstring DisplayString(XmlElement element, const CNodeInfo& node) const {
        return ComposeDisplayString(GetElementName(element), node.Known(CNodeInfo::EKnown::Label),
                                    node.Known(CNodeInfo::EKnown::Name), node.AttributeRef(L"variable"));
    }
    // The element's attributes as a node keeps them, each distinct name converted and interned once.
    CNodeInfo::AttributeList NodeAttributes(XmlElement element);

    struct CNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
    };
    std::unordered_map<std::string, const CString*, CNameHash, std::equal_to<>> m_internedNames;
    std::vector<std::pair<const char*, std::wstring>> m_plainAttributes; // NodeAttributes' own

    std::wstring m_dllName;
    std::wstring m_suiteName;
    CCallTree& m_callTree;
    std::wstring m_lastError;
    int m_errorLine = 0;
    XmlNode m_errorNode = nullptr;
    bool m_releaseRead = false; // in ParseDoc
    bool m_keepDocument = false;
};
