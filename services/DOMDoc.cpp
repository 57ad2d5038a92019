// The document base on libxml2, with every door to the outside closed: we read the document and the schema
// ourselves through a size-capped reader, a DOCTYPE stops the parser before its declarations are read, and
// while we use the library an entity loader that refuses everything stands in for the default one.
#include "services/DOMDoc.h"

#include "platform/ModulePath.h"
#include "platform/Utf.h"
#include "services/XmlPrescan.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>
#include <libxml/schemasInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Lives in the shared library, so its address tells which file the library was loaded from.
const char kModuleAnchor = 0;

std::atomic<std::uint64_t> g_maxFileSize{CDOMDoc::kDefaultMaxFileSize};

std::mutex& SchemaDirMutex() {
    static std::mutex mutex;
    return mutex;
}

std::wstring& SchemaDir() {
    static std::wstring folder;
    return folder;
}

void InitLibxml() {
    static const bool initialised = (xmlInitParser(), true);
    (void)initialised;
}

const char* AsChars(const xmlChar* text) {
    return reinterpret_cast<const char*>(text);
}

std::wstring FromXml(const xmlChar* text) {
    return text ? Utf8ToUtf16(AsChars(text)) : std::wstring();
}

// The name as written in the document, prefix included, in UTF-8.
std::string QualifiedName(const xmlChar* localName, const xmlNs* ns) {
    std::string name = localName ? AsChars(localName) : "";
    if (ns != nullptr && ns->prefix != nullptr)
        return std::string(AsChars(ns->prefix)) + ":" + name;
    return name;
}

// The qualified name compared with a wide one without building either: names are ASCII nearly always;
// anything else is compared the long way.
bool NameEquals(const xmlChar* localName, const xmlNs* ns, std::wstring_view wanted) {
    std::size_t at = 0;
    auto part = [&](const xmlChar* text) {
        for (; *text != 0; ++text, ++at) {
            if (*text >= 0x80)
                return false;
            if (at >= wanted.size() || wanted[at] != static_cast<wchar_t>(*text))
                return false;
        }
        return true;
    };
    const xmlChar* local = localName != nullptr ? localName : reinterpret_cast<const xmlChar*>("");
    bool ascii = true;
    for (const xmlChar* c = local; *c != 0; ++c)
        ascii = ascii && *c < 0x80;
    if (ns != nullptr && ns->prefix != nullptr)
        for (const xmlChar* c = ns->prefix; *c != 0; ++c)
            ascii = ascii && *c < 0x80;
    if (!ascii)
        return Utf8ToUtf16(QualifiedName(localName, ns)) == wanted;
    if (ns != nullptr && ns->prefix != nullptr) {
        if (!part(ns->prefix) || at >= wanted.size() || wanted[at] != L':')
            return false;
        ++at;
    }
    return part(local) && at == wanted.size();
}

bool IsElement(const xmlNode* node) {
    return node != nullptr && node->type == XML_ELEMENT_NODE;
}

std::wstring AttributeValue(const xmlAttr* attribute) {
    // Nearly always one text node: read in place rather than joined into a fresh copy.
    const xmlNode* only = attribute->children;
    if (only != nullptr && only->next == nullptr && only->type == XML_TEXT_NODE && only->content != nullptr)
        return FromXml(only->content);
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    if (value == nullptr)
        return {};
    std::wstring text = FromXml(value);
    xmlFree(value);
    return text;
}

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

// The input side of a parse: a file we opened, read in chunks and refused once it passes the cap, so that a
// file that grows after its size was checked cannot slip through.
struct CappedFile {
    std::FILE* file = nullptr;
    // Instead of the file: bytes kept from an earlier read of it.
    const std::string* memory = nullptr;
    // When set, everything read is appended here too.
    std::string* keep = nullptr;
    std::uint64_t read = 0;
    std::uint64_t cap = 0;
    bool tooLarge = false;
    int readError = 0;
    CXmlPrescan prescan;

    CappedFile() = default;
    CappedFile(const CappedFile&) = delete;
    CappedFile& operator=(const CappedFile&) = delete;
    ~CappedFile() {
        if (file != nullptr)
            std::fclose(file);
    }

    static int Read(void* context, char* buffer, int length) {
        auto* self = static_cast<CappedFile*>(context);
        if (length <= 0)
            return 0;
        if (self->memory != nullptr) {
            const std::size_t got =
                std::min(static_cast<std::size_t>(length), static_cast<std::size_t>(self->memory->size() - self->read));
            std::copy_n(self->memory->data() + self->read, got, buffer);
            self->read += got;
            return self->Scanned(buffer, got);
        }
        const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(length), self->file);
        if (got == 0 && std::ferror(self->file)) {
            self->readError = errno != 0 ? errno : EIO;
            return -1;
        }
        self->read += got;
        if (self->read > self->cap) {
            self->tooLarge = true;
            return -1;
        }
        if (self->keep != nullptr)
            self->keep->append(buffer, got);
        return self->Scanned(buffer, got);
    }

    // The parser gets no byte past a finding of the scan.
    int Scanned(const char* buffer, std::size_t got) {
        return prescan.Feed(buffer, got) == CXmlPrescan::EFinding::None ? static_cast<int>(got) : -1;
    }
};

std::wstring SystemMessage(int error) {
    return Utf8ToUtf16(std::error_code(error, std::generic_category()).message());
}

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

} // namespace

// The compiled schema and the document it was compiled from, which it points into; both read-only.
struct CDOMDoc::CompiledSchema {
    DocPtr doc;
    xmlSchemaPtr schema = nullptr;

    CompiledSchema() = default;
    CompiledSchema(const CompiledSchema&) = delete;
    CompiledSchema& operator=(const CompiledSchema&) = delete;
    ~CompiledSchema() {
        if (schema != nullptr)
            xmlSchemaFree(schema);
    }
};

// Everything one ValidateDoc changes in libxml2's state, set on entry and put back on exit: this thread's
// error handlers (so that nothing is printed to stderr and every message lands in the owner's error list)
// and the process-wide entity loader (so that neither the document nor the schema can make the library
// open a file or a URL). Callbacks never throw through libxml2: memory exhaustion inside one is noted and
// raised once the library has returned.
class CDOMDoc::LoadScope {
public:
    explicit LoadScope(CDOMDoc& owner) : m_owner(owner) {
        m_previousStructured = xmlStructuredError;
        m_previousStructuredContext = xmlStructuredErrorContext;
        m_previousGeneric = xmlGenericError;
        m_previousGenericContext = xmlGenericErrorContext;
        xmlSetStructuredErrorFunc(this, &LoadScope::OnStructuredError);
        xmlSetGenericErrorFunc(this, &LoadScope::OnGenericError);
        m_previousActive = s_active;
        s_active = this;
        InstallLoader();
    }

    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

    ~LoadScope() {
        try {
            FlushGeneric();
        } catch (...) {
            // Only the text of a stray generic message is lost; the load's result does not depend on it.
        }
        RemoveLoader();
        s_active = m_previousActive;
        xmlSetGenericErrorFunc(m_previousGenericContext, m_previousGeneric);
        xmlSetStructuredErrorFunc(m_previousStructuredContext, m_previousStructured);
    }

    // Errors that libxml2 reports without a file belong to the file being read now.
    void SetCurrentFile(const std::wstring& file) { m_currentFile = file; }

    // libxml2 names files as we passed them or as URIs made from them; both map back to our spelling.
    void AddAlias(const char* utf8, const std::wstring& file) {
        if (utf8 != nullptr)
            m_aliases.emplace_back(utf8, file);
    }

    void ThrowIfOutOfMemory() const {
        if (m_outOfMemory)
            throw std::bad_alloc();
    }

    std::size_t RefusedCount() const { return m_owner.m_refusedResources.size(); }

    static void SetErrorHandlers(xmlSchemaParserCtxtPtr context, LoadScope& scope) {
        xmlSchemaSetParserStructuredErrors(context, &LoadScope::OnStructuredError, &scope);
    }
    static void SetErrorHandlers(xmlSchemaValidCtxtPtr context, LoadScope& scope) {
        xmlSchemaSetValidStructuredErrors(context, &LoadScope::OnStructuredError, &scope);
    }

    // The SAX hook for a DOCTYPE: called with its name and ids before any of its declarations is read.
    static void OnDoctype(void* context, const xmlChar* name, const xmlChar*, const xmlChar*) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        auto* scope = static_cast<LoadScope*>(parser->_private);
        const int line = parser->input != nullptr ? parser->input->line : 0;
        xmlStopParser(parser);
        scope->m_doctypeSeen = true;
        scope->Guard([&] {
            scope->m_owner.AddError(scope->m_currentFile, line,
                                    L"The file declares a DOCTYPE (" + Quoted(FromXml(name)) +
                                        L"), which is refused: no DTD or entity is ever read");
        });
    }

    // The SAX hook for a start tag: the tree's own handler builds the element, then a line the element
    // cannot hold is kept aside.
    static void OnStartElement(void* context, const xmlChar* localName, const xmlChar* prefix,
                               const xmlChar* uri, int namespaceCount, const xmlChar** namespaces,
                               int attributeCount, int defaultedCount, const xmlChar** attributes) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount,
                              defaultedCount, attributes);
        if (parser->node == nullptr || parser->input == nullptr || parser->input->line < kLongLine)
            return;
        auto* scope = static_cast<LoadScope*>(parser->_private);
        scope->Guard([&] {
            scope->m_owner.m_longLines.emplace_back(parser->node, parser->input->line);
            scope->m_owner.m_longLinesSorted = false;
        });
    }
    static constexpr int kLongLine = 65535;

    DocPtr ParseInput(const std::wstring& path, const std::string& native, CappedFile& input,
                      std::size_t errorsBefore);

    // Reads one XML file the safe way. Returns null, with every reason in the owner's errors, when it is
    // missing, not a regular file, over the cap, unreadable, not well-formed or has a DOCTYPE. With keep,
    // the file's bytes are kept there; with from, those bytes are read again in place of the file.
    DocPtr ReadXmlFile(const std::wstring& path, std::string* keep = nullptr, const std::string* from = nullptr);

private:
    template <class F> void Guard(F&& action) {
        try {
            action();
        } catch (...) {
            m_outOfMemory = true;
        }
    }

    std::wstring FileName(const char* utf8) const {
        if (utf8 == nullptr)
            return m_currentFile;
        for (const auto& [alias, file] : m_aliases)
            if (alias == utf8)
                return file;
        return Utf8ToUtf16(utf8);
    }

    static void OnStructuredError(void* data, xmlErrorPtr error) {
        auto* scope = static_cast<LoadScope*>(data);
        if (scope == nullptr || error == nullptr)
            return;
        // Once the scan before the parse has cut the input, what the parser says of the cut is not news.
        if (scope->m_input != nullptr && scope->m_input->prescan.Finding() != CXmlPrescan::EFinding::None)
            return;
        scope->Guard([&] { scope->Record(*error); });
    }

    void Record(const xmlError& error) {
        std::string text = error.message != nullptr ? error.message : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        std::wstring message = Utf8ToUtf16(text);
        // The parser's own wording sends the reader to a parser option; say what is wrong instead.
        if (error.code == XML_ERR_INTERNAL_ERROR && text.rfind("Excessive depth in document", 0) == 0)
            message = L"Elements are nested more than " + std::to_wstring(error.int1) +
                      L" levels deep, deeper than a document may nest them";
        if (message.empty())
            message = L"XML error " + std::to_wstring(error.code);
        CDOMDocError entry;
        entry.file = FileName(error.file);
        entry.line = error.line;
        // A schema error names the element, whose own line stops at 65535.
        if (error.line == kLongLine && error.node != nullptr)
            if (const int line = m_owner.LongLineOf(static_cast<const _xmlNode*>(error.node)); line > 0)
                entry.line = line;
        entry.message = std::move(message);
        entry.warning = error.level == XML_ERR_WARNING;
        if (error.domain == XML_FROM_SCHEMASV)
            NoteFault(error, entry);
        m_owner.m_errors.push_back(std::move(entry));
    }

    // What a validity error is about, read off the node it names while the document still exists.
    static void NoteFault(const xmlError& error, CDOMDocError& entry) {
        const auto* node = static_cast<const xmlNode*>(error.node);
        if (!IsElement(node))
            return;
        switch (error.code) {
        case XML_SCHEMAV_ELEMENT_CONTENT:
            entry.fault = EDOMDocFault::eUnexpectedElement;
            break;
        case XML_SCHEMAV_CVC_ELT_1:
            entry.fault = EDOMDocFault::eUndeclaredRoot;
            break;
        case XML_SCHEMAV_CVC_COMPLEX_TYPE_2_3:
            entry.fault = EDOMDocFault::eTextContent;
            break;
        default:
            return;
        }
        entry.element = FromXml(node->name);
        entry.elementNamespace = node->ns != nullptr ? FromXml(node->ns->href) : std::wstring();
        entry.writtenName = Utf8ToUtf16(QualifiedName(node->name, node->ns));
        if (IsElement(node->parent))
            entry.parent = FromXml(node->parent->name);
        if (entry.fault == EDOMDocFault::eTextContent)
            for (const xmlNode* child = node->children; child != nullptr; child = child->next)
                if (child->type == XML_TEXT_NODE && !xmlIsBlankNode(child)) {
                    // Enough to recognise it by; the message cuts it shorter still.
                    const std::wstring text = FromXml(child->content);
                    entry.text = text.substr(0, 200);
                    break;
                }
    }

    static void OnGenericError(void* data, const char* format, ...) __attribute__((format(printf, 2, 3))) {
        auto* scope = static_cast<LoadScope*>(data);
        if (scope == nullptr || format == nullptr)
            return;
        char buffer[1024];
        va_list arguments;
        va_start(arguments, format);
        const int written = std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        if (written < 0)
            return;
        scope->Guard([&] {
            scope->m_generic += buffer;
            if (!scope->m_generic.empty() && scope->m_generic.back() == '\n')
                scope->FlushGeneric();
        });
    }

    void FlushGeneric() {
        while (!m_generic.empty() && (m_generic.back() == '\n' || m_generic.back() == '\r'))
            m_generic.pop_back();
        if (!m_generic.empty())
            m_owner.AddError(m_currentFile, 0, Utf8ToUtf16(m_generic));
        m_generic.clear();
    }

    // Every request for an entity, a DTD, an included or imported schema or an XInclude arrives here while
    // a load is in progress on this thread, and is refused. Other threads' use of libxml2 in the meantime
    // gets the loader that was installed before.
    static xmlParserInputPtr GuardedLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
        LoadScope* scope = s_active;
        if (scope == nullptr) {
            const xmlExternalEntityLoader previous = s_previousLoader.load();
            return previous != nullptr ? previous(url, id, context) : nullptr;
        }
        const std::wstring asked = Utf8ToUtf16(url != nullptr ? url : (id != nullptr ? id : ""));
        scope->Guard([&] {
            scope->m_owner.m_refusedResources.push_back(asked);
            scope->m_owner.AddError(
                scope->m_currentFile, 0,
                L"Refused to read " + Quoted(asked) +
                    L": a document and its schema may not refer to any other file or URL");
        });
        return nullptr;
    }

    static void InstallLoader() {
        std::lock_guard lock(LoaderMutex());
        if (s_loaderUsers++ == 0) {
            s_previousLoader.store(xmlGetExternalEntityLoader());
            xmlSetExternalEntityLoader(&LoadScope::GuardedLoader);
        }
    }

    static void RemoveLoader() {
        std::lock_guard lock(LoaderMutex());
        if (--s_loaderUsers == 0) {
            // Someone who replaced the loader while we were using it keeps their own.
            if (xmlGetExternalEntityLoader() == &LoadScope::GuardedLoader)
                xmlSetExternalEntityLoader(s_previousLoader.load());
            s_previousLoader.store(nullptr);
        }
    }

    static std::mutex& LoaderMutex() {
        static std::mutex mutex;
        return mutex;
    }

    static thread_local LoadScope* s_active;
    static std::atomic<xmlExternalEntityLoader> s_previousLoader;
    static int s_loaderUsers;

    CDOMDoc& m_owner;
    std::wstring m_currentFile;
    std::vector<std::pair<std::string, std::wstring>> m_aliases;
    std::string m_generic;
    bool m_outOfMemory = false;
    bool m_doctypeSeen = false;
    const CappedFile* m_input = nullptr; // the file being parsed now
    LoadScope* m_previousActive = nullptr;
    xmlStructuredErrorFunc m_previousStructured = nullptr;
    void* m_previousStructuredContext = nullptr;
    xmlGenericErrorFunc m_previousGeneric = nullptr;
    void* m_previousGenericContext = nullptr;
};

thread_local CDOMDoc::LoadScope* CDOMDoc::LoadScope::s_active = nullptr;
std::atomic<xmlExternalEntityLoader> CDOMDoc::LoadScope::s_previousLoader{nullptr};
int CDOMDoc::LoadScope::s_loaderUsers = 0;

std::wstring FormatDOMDocError(const CDOMDocError& error) {
    std::wstring text = error.file;
    if (!text.empty() && error.line > 0)
        text += L":" + std::to_wstring(error.line);
    if (!text.empty())
        text += L": ";
    if (error.warning)
        text += L"warning: ";
    return text + error.message;
}

DocPtr CDOMDoc::LoadScope::ReadXmlFile(const std::wstring& path, std::string* keep, const std::string* from) {
    namespace fs = std::filesystem;
    SetCurrentFile(path);
    const std::size_t errorsBefore = m_owner.m_errors.size();
    const std::string native = Utf16ToUtf8(path);
    CappedFile input;
    input.cap = GetMaxFileSize();
    if (from != nullptr) {
        input.memory = from;
        return ParseInput(path, native, input, errorsBefore);
    }
    std::error_code ec;
    const fs::file_status status = fs::status(native, ec);
    if (!fs::exists(status)) {
        m_owner.AddError(path, 0,
                         L"Cannot read the file " + Quoted(path) + L": " +
                             (ec ? Utf8ToUtf16(ec.message()) : SystemMessage(ENOENT)));
        return nullptr;
    }
    if (!fs::is_regular_file(status)) {
        m_owner.AddError(path, 0, Quoted(path) + L" is not a regular file");
        return nullptr;
    }
    const std::uint64_t cap = GetMaxFileSize();
    const std::uintmax_t size = fs::file_size(native, ec);
    if (!ec && size > cap) {
        m_owner.AddError(path, 0,
                         L"The file " + Quoted(path) + L" is " + std::to_wstring(size) +
                             L" bytes long; files larger than " + std::to_wstring(cap) +
                             L" bytes are refused");
        return nullptr;
    }

    input.file = std::fopen(native.c_str(), "rb");
    if (input.file == nullptr) {
        m_owner.AddError(path, 0, L"Cannot open the file " + Quoted(path) + L": " + SystemMessage(errno));
        return nullptr;
    }
    m_owner.m_openedFiles.push_back(path);
    if (keep != nullptr) {
        keep->clear();
        if (!ec)
            keep->reserve(static_cast<std::size_t>(size));
        input.keep = keep;
    }
    return ParseInput(path, native, input, errorsBefore);
}

DocPtr CDOMDoc::LoadScope::ParseInput(const std::wstring& path, const std::string& native, CappedFile& input,
                                      std::size_t errorsBefore) {
    const std::uint64_t cap = input.cap;

    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                        &xmlFreeParserCtxt);
    if (!parser || parser->sax == nullptr)
        throw std::bad_alloc();
    parser->_private = this;
    // Stopping at the DOCTYPE itself means its internal subset (entity expansion bombs) and its external
    // subset are never read at all.
    parser->sax->internalSubset = &LoadScope::OnDoctype;
    parser->sax->externalSubset = &LoadScope::OnDoctype;
    if (parser->sax->startElementNs == &xmlSAX2StartElementNs)
        parser->sax->startElementNs = &LoadScope::OnStartElement;
    AddAlias(native.c_str(), path);
    if (xmlChar* uri = xmlPathToURI(reinterpret_cast<const xmlChar*>(native.c_str()))) {
        AddAlias(AsChars(uri), path);
        xmlFree(uri);
    }
    m_doctypeSeen = false;
    m_input = &input;
    // No option that loads or expands anything (NOENT, DTDLOAD, DTDATTR, DTDVALID, XINCLUDE) and no HUGE:
    // the parser keeps its limits on depth, name and text lengths. NOBLANKS: the white space between
    // elements is never made into nodes (about half of a suite's nodes), rather than made and then
    // dropped; DropBlankText removes the few blank texts the parser keeps.
    DocPtr doc(xmlCtxtReadIO(parser.get(), &CappedFile::Read, nullptr, &input, native.c_str(), nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT));
    m_input = nullptr;
    ThrowIfOutOfMemory();
    if (doc && doc->URL != nullptr)
        AddAlias(AsChars(doc->URL), path);

    const CXmlPrescan& scan = input.prescan;
    if (scan.Finding() == CXmlPrescan::EFinding::NulCharacter)
        m_owner.AddError(path, static_cast<int>(scan.Line()),
                         L"The file " + Quoted(path) + L" holds a NUL character, which XML allows nowhere");
    else if (scan.Finding() == CXmlPrescan::EFinding::TooManyAttributes)
        m_owner.AddError(path, static_cast<int>(scan.Line()),
                         L"The element " + Quoted(Utf8ToUtf16(scan.Element())) + L" has more than " +
                             std::to_wstring(CXmlPrescan::kMaxAttributes) +
                             L" attributes; elements with more are refused");
    else if (input.tooLarge)
        m_owner.AddError(path, 0,
                         L"The file " + Quoted(path) + L" grew past " + std::to_wstring(cap) +
                             L" bytes while it was read; files larger than that are refused");
    else if (input.readError != 0)
        m_owner.AddError(path, 0,
                         L"Cannot read the file " + Quoted(path) + L": " + SystemMessage(input.readError));
    const bool ok = doc && parser->wellFormed && !m_doctypeSeen && !input.tooLarge && input.readError == 0 &&
                    scan.Finding() == CXmlPrescan::EFinding::None &&
                    doc->intSubset == nullptr && doc->extSubset == nullptr;
    if (ok)
        return doc;
    if (m_owner.m_errors.size() == errorsBefore)
        m_owner.AddError(path, 0, Quoted(path) + L" is not a well-formed XML document");
    return nullptr;
}

namespace {

// White space between elements is layout, not content: without it every child list holds only what the
// author wrote. Iterative, so the tree's depth costs no stack.
void DropBlankText(xmlDoc* doc) {
    std::vector<xmlNode*> pending;
    if (xmlNode* root = xmlDocGetRootElement(doc))
        pending.push_back(root);
    while (!pending.empty()) {
        xmlNode* element = pending.back();
        pending.pop_back();
        for (xmlNode* child = element->children; child != nullptr;) {
            xmlNode* next = child->next;
            if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            } else if (child->type == XML_ELEMENT_NODE) {
                pending.push_back(child);
            }
            child = next;
        }
    }
}

} // namespace

CDOMDoc::CDOMDoc(const std::wstring& schemaPath, const std::wstring& schemaNamespace)
    : m_schemaPath(schemaPath), m_schemaNamespace(schemaNamespace) {}

CDOMDoc::CDOMDoc(const CDOMDoc& other) = default;
CDOMDoc& CDOMDoc::operator=(const CDOMDoc& other) = default;
CDOMDoc::~CDOMDoc() = default;

bool CDOMDoc::CanLoadDoc(const wchar_t* file, const wchar_t*) {
    return ValidateDoc(file);
}

bool CDOMDoc::ParseDoc() {
    return GetRootElement() != nullptr;
}

std::wstring CDOMDoc::DescribeValidityError(const CDOMDocError& error) const {
    return error.message;
}

std::wstring CDOMDoc::MakeFullSchemaPath(const std::wstring& schemaFileName) {
    if (!schemaFileName.empty() && schemaFileName.front() == L'/')
        return schemaFileName;
    std::wstring folder;
    {
        std::lock_guard lock(SchemaDirMutex());
        folder = SchemaDir();
    }
    if (folder.empty()) {
        const char* fromEnvironment = std::getenv("ZTSUITE_SCHEMA_DIR");
        if (fromEnvironment != nullptr)
            folder = Utf8ToUtf16(fromEnvironment);
    }
    if (folder.empty()) {
        const std::string library = GetModuleFolder(&kModuleAnchor);
        folder = Utf8ToUtf16(library);
#ifdef ZTSUITE_INSTALLED_SCHEMA_DIR
        // Installed, the schema is data beside the library's folder (share/ztsuite); in the build tree
        // it sits beside the library itself, which wins.
        namespace fs = std::filesystem;
        std::error_code ec;
        const std::string name = Utf16ToUtf8(schemaFileName);
        const fs::path installed = (fs::path(library) / ZTSUITE_INSTALLED_SCHEMA_DIR / name).lexically_normal();
        if (!library.empty() && !fs::exists(fs::path(library) / name, ec) && fs::exists(installed, ec))
            return Utf8ToUtf16(installed.string());
#endif
    }
    if (folder.empty())
        return schemaFileName;
    if (folder.back() != L'/')
        folder += L'/';
    return folder + schemaFileName;
}

void CDOMDoc::SetSchemaDir(const std::wstring& folder) {
    std::lock_guard lock(SchemaDirMutex());
    SchemaDir() = folder;
}

void CDOMDoc::SetMaxFileSize(std::uint64_t bytes) {
    g_maxFileSize.store(bytes != 0 ? bytes : kDefaultMaxFileSize);
}

std::uint64_t CDOMDoc::GetMaxFileSize() {
    return g_maxFileSize.load();
}

void CDOMDoc::AddError(const std::wstring& file, int line, const std::wstring& message) {
    CDOMDocError error;
    error.file = file;
    error.line = line;
    error.message = message;
    m_errors.push_back(std::move(error));
}

bool CDOMDoc::LoadSchema(LoadScope& scope) {
    if (m_schema)
        return true;
    const std::size_t refusedBefore = scope.RefusedCount();
    auto compiled = std::make_shared<CompiledSchema>();
    compiled->doc = scope.ReadXmlFile(m_schemaPath);
    if (!compiled->doc)
        return false;
    std::unique_ptr<xmlSchemaParserCtxt, decltype(&xmlSchemaFreeParserCtxt)> parser(
        xmlSchemaNewDocParserCtxt(compiled->doc.get()), &xmlSchemaFreeParserCtxt);
    if (!parser)
        throw std::bad_alloc();
    LoadScope::SetErrorHandlers(parser.get(), scope);
    compiled->schema = xmlSchemaParse(parser.get());
    parser.reset();
    scope.ThrowIfOutOfMemory();
    if (compiled->schema == nullptr || scope.RefusedCount() != refusedBefore) {
        AddError(m_schemaPath, 0, L"The schema " + Quoted(m_schemaPath) + L" cannot be used");
        return false;
    }
    const std::wstring targetNamespace = FromXml(compiled->schema->targetNamespace);
    if (targetNamespace != m_schemaNamespace) {
        AddError(m_schemaPath, 0,
                 L"The schema " + Quoted(m_schemaPath) + L" has the target namespace " +
                     Quoted(targetNamespace) + L", not " + Quoted(m_schemaNamespace));
        return false;
    }
    m_schema = std::move(compiled);
    return true;
}

bool CDOMDoc::ValidateDoc(const wchar_t* file) {
    InitLibxml();
    m_doc.reset();
    m_source.reset();
    m_released = false;
    m_errors.clear();
    m_openedFiles.clear();
    m_refusedResources.clear();
    decltype(m_longLines)().swap(m_longLines);
    m_longLinesSorted = true;
    m_lastFile = file != nullptr ? file : L"";
    m_lastLoadFailed = true;
    if (m_lastFile.empty()) {
        AddError(L"", 0, L"No document file was named");
        return false;
    }

    DocPtr doc;
    auto source = std::make_shared<std::string>();
    {
        LoadScope scope(*this);
        doc = scope.ReadXmlFile(m_lastFile, source.get());
        if (!doc)
            return false;
        DropBlankText(doc.get());
        if (!LoadSchema(scope))
            return false;

        scope.SetCurrentFile(m_lastFile);
        const std::size_t errorsBefore = m_errors.size();
        std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> validator(
            xmlSchemaNewValidCtxt(m_schema->schema), &xmlSchemaFreeValidCtxt);
        if (!validator)
            throw std::bad_alloc();
        LoadScope::SetErrorHandlers(validator.get(), scope);
        // Any result but 0 is a failure: besides a count of validity errors it may be -1, an internal
        // error some hostile documents provoke.
        const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
        validator.reset();
        scope.ThrowIfOutOfMemory();
        if (result != 0) {
            bool reported = false;
            for (std::size_t i = errorsBefore; i < m_errors.size(); ++i) {
                reported = reported || !m_errors[i].warning;
                if (m_errors[i].fault != EDOMDocFault::eNone)
                    m_errors[i].message = DescribeValidityError(m_errors[i]);
            }
            if (!reported)
                AddError(m_lastFile, 0,
                         L"Validation against the schema " + Quoted(m_schemaPath) + L" failed with code " +
                             std::to_wstring(result));
            return false;
        }
        if (!m_refusedResources.empty())
            return false;
    }
    m_doc = std::shared_ptr<xmlDoc>(doc.release(), DocDeleter());
    m_source = std::move(source);
    m_released = false;
    m_lastLoadFailed = false;
    return true;
}

void CDOMDoc::ReleaseElement(XmlElement element) {
    // A copy sharing the document still walks it; without the bytes it could not be read again.
    if (!IsElement(element) || !m_doc || m_doc.use_count() != 1 || !m_source || element->parent == nullptr ||
        element == xmlDocGetRootElement(m_doc.get()))
        return;
    xmlUnlinkNode(element);
    xmlFreeNode(element);
    m_released = true;
}

bool CDOMDoc::RestoreDocument() {
    if (!m_released)
        return true;
    if (!m_source)
        return false;
    DocPtr doc;
    decltype(m_longLines)().swap(m_longLines);
    m_longLinesSorted = true;
    {
        // The bytes were read and validated at the load: only the tree is made again.
        LoadScope scope(*this);
        const std::size_t errorsBefore = m_errors.size();
        doc = scope.ReadXmlFile(m_lastFile, nullptr, m_source.get());
        m_errors.resize(errorsBefore);
        if (!doc)
            return false;
        DropBlankText(doc.get());
    }
    m_doc = std::shared_ptr<xmlDoc>(doc.release(), DocDeleter());
    m_released = false;
    return true;
}

void CDOMDoc::FailedLoadCleanup() {
    m_doc.reset();
    m_source.reset();
    m_released = false;
    decltype(m_longLines)().swap(m_longLines); // their nodes are gone
    m_longLinesSorted = true;
}

std::wstring CDOMDoc::GetErrorSummary() const {
    if (!m_lastLoadFailed)
        return {};
    const CDOMDocError* first = nullptr;
    std::size_t failures = 0;
    for (const CDOMDocError& error : m_errors) {
        if (error.warning)
            continue;
        if (first == nullptr)
            first = &error;
        ++failures;
    }
    std::wstring summary = L"Cannot load " + Quoted(m_lastFile) + L": ";
    if (first == nullptr)
        return summary + L"unknown error";
    summary += FormatDOMDocError(*first);
    if (failures == 2)
        summary += L" (and 1 more error)";
    else if (failures > 2)
        summary += L" (and " + std::to_wstring(failures - 1) + L" more errors)";
    return summary;
}

XmlElement CDOMDoc::GetRootElement() const {
    return m_doc ? xmlDocGetRootElement(m_doc.get()) : nullptr;
}

bool CDOMDoc::ConfirmElementName(XmlElement element, std::wstring_view name) const {
    return IsElement(element) && NameEquals(element->name, element->ns, name);
}

std::wstring CDOMDoc::GetElementName(XmlElement element) const {
    return IsElement(element) ? Utf8ToUtf16(QualifiedName(element->name, element->ns)) : std::wstring();
}

std::wstring CDOMDoc::GetAttribute(XmlElement element, std::wstring_view name) const {
    if (!IsElement(element))
        return {};
    for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next)
        if (NameEquals(attribute->name, attribute->ns, name))
            return AttributeValue(attribute);
    return {};
}

CDOMDoc::AttributeMap CDOMDoc::GetAllAttributes(XmlElement element) const {
    AttributeMap attributes;
    if (!IsElement(element))
        return attributes;
    for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        std::wstring name = attribute->ns != nullptr && attribute->ns->prefix != nullptr
                                ? Utf8ToUtf16(QualifiedName(attribute->name, attribute->ns))
                                : FromXml(attribute->name);
        attributes.insert_or_assign(std::move(name), AttributeValue(attribute));
    }
    return attributes;
}

bool CDOMDoc::GetPlainAttributes(XmlElement element, std::vector<std::pair<const char*, std::wstring>>& out) const {
    out.clear();
    if (!IsElement(element))
        return true;
    for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
        if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
            out.clear();
            return false;
        }
        out.emplace_back(AsChars(attribute->name), AttributeValue(attribute));
    }
    return true;
}

bool CDOMDoc::HasChildren(XmlElement element) const {
    return IsElement(element) && element->children != nullptr;
}

void CDOMDoc::GetChildList(XmlElement element, XmlNodeList& list, long& length, long* count) const {
    list.parent = IsElement(element) ? element : nullptr;
    list.nodes.clear();
    long notComments = 0;
    if (list.parent != nullptr)
        for (xmlNode* child = element->children; child != nullptr; child = child->next) {
            list.nodes.push_back(child);
            if (child->type != XML_COMMENT_NODE)
                ++notComments;
        }
    length = static_cast<long>(list.nodes.size());
    if (count != nullptr)
        *count = notComments;
}

XmlNode CDOMDoc::GetFirstChild(XmlElement element) const {
    return IsElement(element) ? element->children : nullptr;
}

XmlNode CDOMDoc::GetNextSibling(XmlNode node) const {
    return node != nullptr ? node->next : nullptr;
}

XmlNode CDOMDoc::GetChildNode(long index, const XmlNodeList& list) const {
    if (index < 0 || static_cast<std::size_t>(index) >= list.nodes.size())
        return nullptr;
    return list.nodes[static_cast<std::size_t>(index)];
}

bool CDOMDoc::IsNodeComment(XmlNode node) const {
    return node != nullptr && node->type == XML_COMMENT_NODE;
}

XmlElement CDOMDoc::AsElement(XmlNode node) const {
    return IsElement(node) ? node : nullptr;
}

int CDOMDoc::LineOf(XmlNode node) const {
    if (node == nullptr)
        return 0;
    if (node->line == LoadScope::kLongLine)
        if (const int line = LongLineOf(node); line > 0)
            return line;
    const long line = xmlGetLineNo(node);
    return line > 0 ? static_cast<int>(line) : 0;
}

int CDOMDoc::LongLineOf(const _xmlNode* node) const {
    const auto byNode = [](const std::pair<const _xmlNode*, int>& a, const std::pair<const _xmlNode*, int>& b) {
        return std::less<const _xmlNode*>()(a.first, b.first);
    };
    if (!m_longLinesSorted) {
        std::stable_sort(m_longLines.begin(), m_longLines.end(), byNode);
        m_longLinesSorted = true;
    }
    // The latest entry of a node counts: an address may have served a freed node first.
    const auto end = std::upper_bound(m_longLines.begin(), m_longLines.end(), std::make_pair(node, 0), byNode);
    return end != m_longLines.begin() && std::prev(end)->first == node ? std::prev(end)->second : 0;
}

std::wstring CDOMDoc::MakeDisplayString(XmlElement element) const {
    if (!IsElement(element))
        return {};
    return ComposeDisplayString(GetElementName(element), GetAttribute(element, L"label"),
                                GetAttribute(element, L"name"), GetAttribute(element, L"variable"));
}

std::wstring CDOMDoc::ComposeDisplayString(std::wstring elementName, std::wstring_view label, std::wstring_view name,
                                           std::wstring_view variable) {
    std::wstring text = std::move(elementName);
    const auto quoted = [&](std::wstring_view value) {
        text += L" \"";
        text += value;
        text += L'"';
    };
    if (!label.empty()) {
        quoted(label);
        if (!name.empty() && name != label) {
            text += L" (";
            text += name;
            text += L')';
        }
    } else if (!name.empty()) {
        quoted(name);
    } else if (!variable.empty()) {
        quoted(variable);
    }
    return text;
}
