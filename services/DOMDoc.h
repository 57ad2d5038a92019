// The XML document base: one document read from a file and validated against one XML schema, then
// walked through non-owning handles into its tree. The suite parser derives from it.
// Suite documents are outside input: loading refuses DOCTYPEs, reads no file or URL but the document and
// the schema, and caps the size of both (see ValidateDoc).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

// Handles into the loaded tree. They own nothing and stay valid while the document they point into is
// held by the CDOMDoc that returned them or by a copy of it: until its next ValidateDoc, its
// FailedLoadCleanup or its destruction, or until a parser that reads each element once releases the
// element (a suite's ParseDoc does, when no copy shares the document). Every operation accepts null. An element handle is a node handle
// known to be an element; operations that take an element treat any other kind of node like null.
using XmlNode = _xmlNode*;
using XmlElement = _xmlNode*;

// An element's child nodes in document order, as GetChildList fills it; valid as long as its handles.
struct XmlNodeList {
    XmlElement parent = nullptr;
    std::vector<XmlNode> nodes;
};

// What an error of validation against the schema is about, for a document class that knows its
// vocabulary to say it in its authors' words (CDOMDoc::DescribeValidityError).
enum class EDOMDocFault {
    eNone,              // any other problem
    eUnexpectedElement, // an element the schema does not allow where it stands
    eUndeclaredRoot,    // a root element the schema has no declaration for (a missing namespace, say)
    eTextContent,       // text in an element that may hold only elements
};

// One problem met while reading or validating a document or reading the schema.
struct CDOMDocError {
    std::wstring file;    // the file at fault, spelled as it was given to this object
    int line = 0;         // from 1; 0 when the problem belongs to no line (a missing file, a size)
    std::wstring message; // one line, no trailing newline
    bool warning = false; // a warning never makes a load fail
    // For a validity error of a kind listed above, the element at fault: its local name, its
    // namespace (empty for none), its name as written (with its prefix), its parent element's local
    // name (empty at the root) and, for eTextContent, the start of its text. Empty otherwise.
    EDOMDocFault fault = EDOMDocFault::eNone;
    std::wstring element{};
    std::wstring elementNamespace{};
    std::wstring writtenName{};
    std::wstring parent{};
    std::wstring text{};
};

// "file:line: message", "file: message" without a line; a warning's message starts with "warning: ".
std::wstring FormatDOMDocError(const CDOMDocError& error);

class CDOMDoc {
public:
    using AttributeMap = std::map<std::wstring, std::wstring>;

    // Larger documents and schemas are refused before any of their content is parsed.
    static constexpr std::uint64_t kDefaultMaxFileSize = std::uint64_t{256} << 20;

    // Nothing is loaded; the schema at schemaPath is read at the first ValidateDoc and kept for the
    // object's life (and shared with its copies). Its target namespace must equal schemaNamespace (empty:
    // a schema without a target namespace).
    CDOMDoc(const std::wstring& schemaPath, const std::wstring& schemaNamespace);
    // A copy shares the loaded document and the compiled schema, which nothing changes after loading: the
    // handles of either object are valid in both until each of them loads again or cleans up.
    CDOMDoc(const CDOMDoc& other);
    CDOMDoc& operator=(const CDOMDoc& other);
    virtual ~CDOMDoc();

    // The base loads and validates `file` (ValidateDoc); product is not looked at.
    virtual bool CanLoadDoc(const wchar_t* file, const wchar_t* product);
    // The base reads nothing: true when a document is loaded, false when none is.
    virtual bool ParseDoc();

    // The full path of a schema file shipped with the engine: schemaFileName in the folder set by
    // SetSchemaDir, else in the folder named by the environment variable ZTSUITE_SCHEMA_DIR, else in the
    // folder of the shared library that holds this code (as in the build tree), else in the installed
    // data folder relative to it (share/ztsuite). An absolute schemaFileName is returned as it is.
    // Whether the file exists is not checked here (ValidateDoc reports a missing schema).
    static std::wstring MakeFullSchemaPath(const std::wstring& schemaFileName);
    // An empty folder restores the lookup through the environment and the library's folder.
    static void SetSchemaDir(const std::wstring& folder);

    // The size cap for documents and schemas, process-wide; 0 restores kDefaultMaxFileSize.
    static void SetMaxFileSize(std::uint64_t bytes);
    static std::uint64_t GetMaxFileSize();

    // Drops the loaded document, reads `file` as the new one and validates it against the schema. Returns
    // false, with nothing loaded and every reason in GetErrors, when the file is missing, not a regular
    // file, larger than the cap, not well-formed, has a DOCTYPE, nests elements deeper than the parser
    // allows, refers to another file or URL, is not valid against the schema, or when the schema cannot be
    // read or compiled. Text nodes holding white space only are dropped from the loaded tree.
    // Throws std::bad_alloc when memory runs out.
    bool ValidateDoc(const wchar_t* file);
    // Releases the loaded document (its handles become invalid); the errors of the last load stay.
    void FailedLoadCleanup();

    // Every error and warning of the last ValidateDoc, in the order they were met; the three lists below
    // are replaced by the next ValidateDoc.
    const std::vector<CDOMDocError>& GetErrors() const { return m_errors; }
    // One line for the operator: "Cannot load 'file': " and the first error (see FormatDOMDocError),
    // with the number of further errors; empty when the last ValidateDoc succeeded or none was made.
    std::wstring GetErrorSummary() const;
    // The files the last ValidateDoc read (the document, and the schema when it was not read before), and
    // every other resource the XML layer asked for and was refused, as asked for.
    const std::vector<std::wstring>& GetOpenedFiles() const { return m_openedFiles; }
    const std::vector<std::wstring>& GetRefusedResources() const { return m_refusedResources; }

    const std::wstring& GetSchemaPath() const { return m_schemaPath; }
    const std::wstring& GetSchemaNamespace() const { return m_schemaNamespace; }

    // Null when nothing is loaded.
    XmlElement GetRootElement() const;
    // Exact, case-sensitive comparison with GetElementName; false for null.
    bool ConfirmElementName(XmlElement element, std::wstring_view name) const;
    // The element's name as written, with its prefix if it has one ("prefix:Name"); empty for null.
    std::wstring GetElementName(XmlElement element) const;
    // The value of the attribute named as written (with its prefix if it has one); empty when absent.
    std::wstring GetAttribute(XmlElement element, std::wstring_view name) const;
    // Every attribute by name as written; namespace declarations ("xmlns", "xmlns:p") are not attributes.
    AttributeMap GetAllAttributes(XmlElement element) const;
    // The same as (name in UTF-8, value) pairs in document order, into out (emptied first), with names
    // that point into the document and live as long as the element. False, with out empty, when a name
    // has a prefix: GetAllAttributes then gives the names as written.
    bool GetPlainAttributes(XmlElement element, std::vector<std::pair<const char*, std::wstring>>& out) const;
    // True when the element has a child node of any kind (comments included).
    bool HasChildren(XmlElement element) const;
    // All child nodes in document order; length counts them all, *count (when given) those that are not
    // comments. A null element gives an empty list.
    void GetChildList(XmlElement element, XmlNodeList& list, long& length, long* count = nullptr) const;
    // The first child node of any kind and the node after node: a walk without a list. Null for null
    // and at the end.
    XmlNode GetFirstChild(XmlElement element) const;
    XmlNode GetNextSibling(XmlNode node) const;
    // The node at index (from 0); null past either end.
    XmlNode GetChildNode(long index, const XmlNodeList& list) const;
    bool IsNodeComment(XmlNode node) const;
    // The node as an element handle; null when it is not an element.
    XmlElement AsElement(XmlNode node) const;
    // The tree text for an element: its name, then its "label" in double quotes, then its "name" in
    // parentheses when that differs from the label: Function "Check power" (CheckPower). Without a label
    // the "name" is quoted (Group "Outer"), without either the "variable" (Set "counter"); an element
    // with none of them shows its name alone (Variables). Empty for null.
    std::wstring MakeDisplayString(XmlElement element) const;
    // The same text from the element's name and the three attribute values.
    static std::wstring ComposeDisplayString(std::wstring elementName, std::wstring_view label, std::wstring_view name,
                                             std::wstring_view variable);
    // The line of the document on which the node's start tag ends, at any size of document; 0 for null
    // or when the parser did not record one.
    int LineOf(XmlNode node) const;

    // After a parser released elements it had read (see ReleaseElement): reads the loaded document's
    // kept bytes into a whole tree again, for a walk of the whole document (no second validation: they
    // are the bytes validated). True when nothing was released or the tree is whole again; false when
    // the kept bytes could not be read. Handles taken before are invalid afterwards. Throws
    // std::bad_alloc.
    bool RestoreDocument();

protected:
    // The message for a validity error whose fault is known (error.fault is not eNone), replacing the
    // XML layer's; called by ValidateDoc once validation is over. The base keeps the XML layer's text.
    virtual std::wstring DescribeValidityError(const CDOMDocError& error) const;

    // For a parser that reads each element once: frees an element it has read, with everything in it,
    // so that the document and what is built from it are not both held whole. Only when this object
    // alone holds the document (no copy shares it) and it is not the root; RestoreDocument makes the
    // whole tree again from the bytes kept at the load. Handles into a freed element become invalid.
    void ReleaseElement(XmlElement element);

    // The derived parser's tree depth; the base only copies it.
    int m_NestingLevel = 0;

private:
    struct CompiledSchema;
    class LoadScope;

    bool LoadSchema(LoadScope& scope);
    void AddError(const std::wstring& file, int line, const std::wstring& message);

    std::wstring m_schemaPath;
    std::wstring m_schemaNamespace;
    std::shared_ptr<const CompiledSchema> m_schema;
    std::shared_ptr<_xmlDoc> m_doc;
    std::shared_ptr<const std::string> m_source; // the loaded document's bytes
    bool m_released = false;                     // ReleaseElement freed part of m_doc
    std::wstring m_lastFile;
    bool m_lastLoadFailed = false;
    std::vector<CDOMDocError> m_errors;
    std::vector<std::wstring> m_openedFiles;
    std::vector<std::wstring> m_refusedResources;
    // The line of an element at or past line 65535, found in the lines kept aside while loading.
    int LongLineOf(const _xmlNode* node) const;

    // The parser keeps lines in 16 bits; the lines of elements from line 65535 on are kept here, in the
    // order met, and sorted by node on the first lookup.
    mutable std::vector<std::pair<const _xmlNode*, int>> m_longLines;
    mutable bool m_longLinesSorted = true;
};
