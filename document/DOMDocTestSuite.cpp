// The suite document's life: construction, the load check with its product filter, the parse entry
// point, and the error bookkeeping the parse methods share.
#include "document/DOMDocTestSuite.h"

#include "display/DocDisplay.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "document/SchemaFaults.h"
#include "engine/CallTree.h"
#include "nodes/NodeInfo.h"
#include "platform/Utf.h"
#include "services/AppState.h"
#include "ztsuite/Exceptions.h"

#include <libxml/tree.h>

#include <cwchar>
#include <cwctype>
#include <new>
#include <vector>

namespace {

std::wstring Trim(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// "alwaysload" reads as a boolean text: "true" in any case, or a number other than zero in the notation
// its prefix names (0x hexadecimal, a leading 0 octal); anything else leaves the choice to "products".
bool AlwaysLoad(const std::wstring& trimmed) {
    if (trimmed.empty())
        return false;
    const std::wstring lower = Lower(trimmed);
    if (lower == L"true")
        return true;
    if (lower == L"false" || lower == L"null")
        return false;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(trimmed.c_str(), &end, 0);
    return end != trimmed.c_str() && value != 0;
}

// The product names of a "products" text, lower-cased and trimmed, in order. Runs of ';' separate
// names, and ';' at either end adds none; a name of blanks only stays as an empty entry.
std::vector<std::wstring> ProductList(const std::wstring& products) {
    std::vector<std::wstring> names;
    const std::wstring lower = Lower(products);
    std::size_t at = 0;
    while (at < lower.size()) {
        const std::size_t begin = lower.find_first_not_of(L';', at);
        if (begin == std::wstring::npos)
            break;
        std::size_t end = lower.find(L';', begin);
        if (end == std::wstring::npos)
            end = lower.size();
        names.push_back(Trim(lower.substr(begin, end - begin)));
        at = end;
    }
    return names;
}

// Why a suite is not loaded for the product, with the products it is for as the author wrote them, so
// that the operator can pick one.
std::wstring ProductRefusal(const std::wstring& product, const std::wstring& products) {
    std::wstring names;
    for (std::size_t at = 0; at <= products.size();) {
        std::size_t end = products.find(L';', at);
        if (end == std::wstring::npos)
            end = products.size();
        if (const std::wstring name = Trim(products.substr(at, end - at)); !name.empty())
            names += (names.empty() ? L"" : L", ") + name;
        at = end + 1;
    }
    if (names.empty())
        return L"the suite is not for product '" + product + L"': it is for no product (products=\"" + products +
               L"\")";
    if (product.empty())
        return L"the suite is for the products " + names + L" only, and no product was named";
    return L"the suite is not for product '" + product + L"': it is for " + names;
}

// Sets the checked count of the item's node and returns it: the checked items of its subtree, itself
// included. The depth is the document's element nesting, which the XML reader bounds.
std::uint64_t SyncSubtree(CTreeWithDataCtrl& tree, HTREEITEM item) {
    std::uint64_t checked = tree.GetCheck(item) == 1 ? 1 : 0;
    for (HTREEITEM child = tree.GetChildItem(item); child != nullptr; child = tree.GetNextSiblingItem(child))
        checked += SyncSubtree(tree, child);
    if (CNodeInfo* node = tree.GetItemNode(item))
        node->SetCheckedDescendents(checked);
    return checked;
}

} // namespace

CDOMDocTestSuite::CDOMDocTestSuite(CCallTree& tree)
    : CDOMDoc(MakeFullSchemaPath(kSchemaFileName), kNamespace), m_callTree(tree) {}

CDOMDocTestSuite::CDOMDocTestSuite(const CDOMDocTestSuite& other) = default;

CDOMDocTestSuite::~CDOMDocTestSuite() = default;

bool CDOMDocTestSuite::CanLoadDoc(const wchar_t* file, const wchar_t* product) {
    m_lastError.clear();
    m_errorLine = 0;
    m_errorNode = nullptr;
    try {
        if (!ValidateDoc(file)) {
            m_lastError = GetErrorSummary();
            return false;
        }
        XmlElement root = GetRootElement();
        // The document is valid; only its root is wrong. It stays loaded so that ParseDoc's root error
        // can name the element the document really has.
        if (!ConfirmElementName(root, L"TestSuite"))
            return true;
        if (AlwaysLoad(Trim(GetAttribute(root, L"alwaysload"))))
            return true;
        const std::wstring products = Trim(GetAttribute(root, L"products"));
        if (products.empty())
            return true;
        const std::wstring wanted = Lower(Trim(product != nullptr ? product : L""));
        for (const std::wstring& name : ProductList(products))
            if (name == wanted)
                return true;
        m_lastError = ProductRefusal(Trim(product != nullptr ? product : L""), products);
        return false;
    } catch (const std::bad_alloc&) {
        FailedLoadCleanup();
        throw;
    } catch (...) {
        // Whatever else went wrong is the document's to report: ParseDoc finds nothing loaded and says so.
        FailedLoadCleanup();
        return true;
    }
}

bool CDOMDocTestSuite::ParseDoc() {
    m_lastError.clear();
    m_errorLine = 0;
    m_errorNode = nullptr;
    struct ReleaseScope {
        bool& flag;
        ~ReleaseScope() { flag = false; }
    } releasing{m_releaseRead};
    try {
        // A parse before this one read, and released, the document's elements.
        if (!RestoreDocument())
            throw CZTRunTimeException("The loaded document could not be read again.");
        m_NestingLevel = 0;
        m_callTree.ClearTree();
        m_releaseRead = !m_keepDocument;
        // A configuration variable of this document may set it again.
        CAppState::m_sTheApp->m_PromptForParams = 0;
        ParseTestSuite(GetRootElement());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        m_lastError = Utf8ToUtf16(error.what());
        m_errorLine = LineOf(m_errorNode);
        throw;
    }
    SyncCheckedCounts();
    return true;
}

std::wstring CDOMDocTestSuite::DescribeValidityError(const CDOMDocError& error) const {
    return DescribeSchemaFault(error, kNamespace);
}

long CDOMDocTestSuite::CountChildren(XmlElement element) const {
    XmlNodeList list;
    long length = 0;
    long count = 0;
    GetChildList(element, list, length, &count);
    return count;
}

void CDOMDocTestSuite::Raise(XmlNode at, const std::wstring& message) {
    if (at != nullptr)
        m_errorNode = at;
    throw CTestSuiteException(Utf16ToUtf8(message));
}

void CDOMDocTestSuite::RaiseUnexpected(XmlNode at, XmlElement child, const wchar_t* suffix) {
    Raise(at, L"Unexpected element '" + GetElementName(child) + suffix);
}

void CDOMDocTestSuite::SyncCheckedCounts() {
    // The display checks every new item (unless a debug run unchecks them) but leaves the nodes' counts
    // at 0; without this a suite run straight after loading would skip every function it shows checked.
    if (!CMainWinState::IsRegistered())
        return;
    CTreeWithDataCtrl& tree = CMainWinState::GetDisplay().GetTree();
    for (HTREEITEM top = tree.GetRootItem(); top != nullptr; top = tree.GetNextSiblingItem(top))
        SyncSubtree(tree, top);
}
