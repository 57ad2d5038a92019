// The node base: attributes, condition, counts, output locations and the diagnostic text.
#include "nodes/NodeInfo.h"

#include "services/AppState.h"
#include "services/RunReporter.h"
#include "services/TestLog.h"
#include "values/BoolTree.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/TestStatus.h"
#include "ztsuite/VariableList.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

CLockMgr CNodeInfo::m_TheNILock;

namespace {
// The one copy of each attribute name and node type any node has used; never released, so a node's
// pointer stays good for the process, copies and destruction order included.
const CString* Intern(const CString& text) {
    // A document uses a handful of names for thousands of nodes: the ones this thread interned last
    // answer before the pool and its lock do.
    constexpr std::size_t kRecent = 32;
    thread_local std::array<const CString*, kRecent> recent{};
    const std::size_t slot =
        (text.size() * 7 + (text.empty() ? 0 : static_cast<std::size_t>(text.front()) * 3 + text.back())) % kRecent;
    if (const CString* hit = recent[slot]; hit != nullptr && *hit == text)
        return hit;
    static std::mutex mutex;
    static std::unordered_set<CString>* const pool = new std::unordered_set<CString>();
    const CString* interned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        interned = &*pool->insert(text).first;
    }
    recent[slot] = interned;
    return interned;
}
} // namespace

CNodeInfo::CNodeInfo(AttributeMap attributes, CBoolTree* const condition, const CString& type)
    : m_Type(Intern(type)), m_pCondition(condition) {
    m_Attributes.reserve(attributes.size());
    // The map's order, which the diagnostic text lists them in.
    for (auto& [name, value] : attributes)
        m_Attributes.push_back({Intern(name), std::move(value)});
    FindKnown();
}

CNodeInfo::CNodeInfo(CInterned, AttributeList attributes, CBoolTree* const condition, const CString& type)
    : m_Type(Intern(type)), m_Attributes(std::move(attributes)), m_pCondition(condition) {
    // The map's order, which the diagnostic text lists them in. An element has a few attributes: an
    // insertion sort, stable (a repeated name's values stay in their order, and the last of them
    // stays) and without the buffer a library sort would ask for.
    for (std::size_t i = 1; i < m_Attributes.size(); ++i)
        for (std::size_t j = i; j > 0 && *m_Attributes[j].name < *m_Attributes[j - 1].name; --j)
            std::swap(m_Attributes[j], m_Attributes[j - 1]);
    for (std::size_t i = 1; i < m_Attributes.size();) {
        if (*m_Attributes[i - 1].name == *m_Attributes[i].name)
            m_Attributes.erase(m_Attributes.begin() + static_cast<std::ptrdiff_t>(i - 1));
        else
            ++i;
    }
    FindKnown();
}

const CString* CNodeInfo::InternName(const CString& name) {
    return Intern(name);
}

CNodeInfo::AttributeMap CNodeInfo::GetAttributes() const {
    AttributeMap attributes;
    for (const CAttribute& attribute : m_Attributes)
        attributes.emplace_hint(attributes.end(), *attribute.name, attribute.value);
    return attributes;
}

void CNodeInfo::FindKnown() {
    static const std::array<CString, static_cast<std::size_t>(EKnown::Count)> kKeys = {L"type", L"value", L"passed",
                                                                                        L"name", L"label"};
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        m_Known[i] = &AttributeRef(kKeys[i]);
}

CNodeInfo::CNodeInfo(const CNodeInfo& other)
    : m_Type(other.m_Type), m_Attributes(other.m_Attributes), m_TotalDescendents(other.m_TotalDescendents),
      m_CheckedDescendents(other.m_CheckedDescendents), m_pParent(other.m_pParent),
      m_DiagnosticText(other.m_DiagnosticText), m_RunCount(other.m_RunCount), m_PassCount(other.m_PassCount),
      m_WarningCount(other.m_WarningCount), m_AbortCount(other.m_AbortCount), m_FailCount(other.m_FailCount),
      m_Executing(other.m_Executing) {
    assert(other.m_pCondition == nullptr && "a node that owns a condition must not be copied");
    FindKnown();
    CLockGuard lock(m_TheNILock);
    m_OutputLocs = other.m_OutputLocs;
}

CNodeInfo& CNodeInfo::operator=(const CNodeInfo& other) {
    if (this == &other)
        return *this;
    assert(other.m_pCondition == nullptr && "a node that owns a condition must not be copied");
    m_Type = other.m_Type;
    m_Attributes = other.m_Attributes;
    FindKnown();
    m_TotalDescendents = other.m_TotalDescendents;
    m_CheckedDescendents = other.m_CheckedDescendents;
    // Never share the other's condition; this node's own one goes, as the copy takes the other's state.
    AddCondition(nullptr);
    m_pParent = other.m_pParent;
    m_DiagnosticText = other.m_DiagnosticText;
    {
        CLockGuard lock(m_TheNILock);
        m_OutputLocs = other.m_OutputLocs;
    }
    m_RunCount = other.m_RunCount;
    m_PassCount = other.m_PassCount;
    m_WarningCount = other.m_WarningCount;
    m_AbortCount = other.m_AbortCount;
    m_FailCount = other.m_FailCount;
    m_Executing = other.m_Executing;
    return *this;
}

CNodeInfo::~CNodeInfo() {
    {
        CLockGuard lock(m_TheNILock);
        m_OutputLocs.clear();
    }
    delete m_pCondition;
}

CString CNodeInfo::GetAttribute(const CString& name) const {
    return AttributeRef(name);
}

CString CNodeInfo::GetAttribute(const wchar_t* name) const {
    return AttributeRef(name);
}

const CString& CNodeInfo::AttributeRef(std::wstring_view name) const {
    static const CString kNone;
    for (const CAttribute& attribute : m_Attributes)
        if (*attribute.name == name)
            return attribute.value;
    return kNone;
}

bool CNodeInfo::Confirm(const CString& attribute, const CString& value) const {
    return GetAttribute(attribute) == value;
}

bool CNodeInfo::Confirm(const CString& attribute1, const CString& value1, const CString& attribute2,
                        const CString& value2) const {
    return Confirm(attribute1, value1) && Confirm(attribute2, value2);
}

bool CNodeInfo::Confirm(const CString& attribute1, const CString& value1, const CString& attribute2,
                        const CString& value2, const CString& attribute3, const CString& value3) const {
    return Confirm(attribute1, value1) && Confirm(attribute2, value2) && Confirm(attribute3, value3);
}

void CNodeInfo::AddCondition(CBoolTree* const condition) {
    if (condition == m_pCondition)
        return;
    delete m_pCondition;
    m_pCondition = condition;
}

bool CNodeInfo::Condition() const {
    if (m_pCondition == nullptr || CAppState::m_sTheApp->m_RunType == eDebugRun)
        return true;
    return m_pCondition->Evaluate();
}

CString CNodeInfo::GetConditionString() {
    return m_pCondition ? CString(L"Has Condition") : CString();
}

CVariable& CNodeInfo::GetVariable(const CString& name) {
    return CVariableList::GetVariable(name);
}

void CNodeInfo::ResetRunCount() {
    m_RunCount = 0;
    m_PassCount = 0;
    m_WarningCount = 0;
    m_AbortCount = 0;
    m_FailCount = 0;
}

void CNodeInfo::IncrementRunCount(const CTestLog& log) {
    ++m_RunCount;
    const TEST_STATUS status = log.TestStatus();
    const std::uint32_t aborts = log.AbortCount();
    const std::uint32_t failures = log.FailureCount();
    const std::uint32_t warnings = log.WarningCount();
    if ((status & TS_ABORTED) != 0 || aborts != 0) {
        ++m_AbortCount;
    } else if ((status & TS_FAILED) != 0 || failures != 0) {
        ++m_FailCount;
    } else if ((status & TS_WARNING) != 0 || warnings != 0) {
        ++m_WarningCount;
    } else if ((status & (TS_PASSED | TS_PASSED_ALT)) != 0) {
        ++m_PassCount;
    } else {
        char message[64];
        std::snprintf(message, sizeof message, "Unexpected return code: 0x%08X", status);
        throw CZTRunTimeException(message);
    }
}

void CNodeInfo::GetSummaryString(const CString& title, CString& out) {
    // The title is document text: it is concatenated, never used as a format.
    const std::uint32_t total = m_PassCount + m_WarningCount + m_FailCount + m_AbortCount;
    out = title;
    out += L"\n  Tests run: " + std::to_wstring(total);
    out += L"\n    Passed: " + std::to_wstring(m_PassCount);
    out += L"\n    Passed (with warnings): " + std::to_wstring(m_WarningCount);
    out += L"\n    Failed: " + std::to_wstring(m_FailCount);
    out += L"    Failed (Aborted): " + std::to_wstring(m_AbortCount);
    out += L"\n";
}

void CNodeInfo::AddOutputLoc() {
    CLockGuard nodes(m_TheNILock);
    _charrange end{};
    std::int32_t heldFrom = 0;
    if (!CRunReporter::OutputLocation(end, heldFrom))
        return;
    // Locations before the text the pane still holds can never be shown again; without a pane that
    // keeps its text (a terminal program) a node that runs a million times would keep a million.
    const auto held = std::find_if(m_OutputLocs.begin(), m_OutputLocs.end(),
                                   [heldFrom](const _charrange& at) { return at.cpMin >= heldFrom; });
    m_OutputLocs.erase(m_OutputLocs.begin(), held);
    m_OutputLocs.push_back(end);
}

void CNodeInfo::GotoOutput() {
    CLockGuard nodes(m_TheNILock);
    CRunReporter::GotoOutput(m_OutputLocs);
}

std::vector<_charrange> CNodeInfo::GetOutputLocs() const {
    CLockGuard nodes(m_TheNILock);
    return m_OutputLocs;
}

void CNodeInfo::BuildParameterText() {
    // Built once per parameter of every executed step: no attribute looked up or copied, one string.
    const CString& type = Known(EKnown::Type);
    const CString& value = Known(EKnown::Value);
    const CString& passed = Known(EKnown::Passed);
    const CString& name = Known(EKnown::Name);

    // The variable first: an unknown one throws before any text is made.
    const wchar_t* shown = nullptr;
    if (!value.empty() && value[0] == L'$') {
        CVariable& variable = CVariableList::GetVariable(value);
        wchar_t* display = nullptr;
        variable.GetDisplayString(&display, passed == L"byRef");
        const CAppState& app = *CAppState::m_sTheApp;
        if (!(app.m_Validation != 0 && app.m_RunType == eDebugRun))
            shown = display ? display : L"<NO VALUE>";
    }

    std::wstring& text = m_DiagnosticText;
    text.reserve(32 + name.size() + type.size() + passed.size() + value.size() + (shown ? std::wcslen(shown) : 0));
    text += L"  ";
    text += name.empty() ? std::wstring_view(L"<Param>") : std::wstring_view(name);
    text += L" (";
    text += type;
    text += L',';
    text += passed;
    text += L") = \"";
    text += value;
    text += L'"';
    if (shown) {
        text += L": [";
        text += shown;
        text += L']';
    }
    text += L'\n';
}

void CNodeInfo::GetDiagnosticString(wchar_t** out, bool refresh) {
    if (*m_Type == L"Parameter") {
        // A parameter's line changes only with the variable it shows ("$name"); any other's is made
        // once, since every executed step asks for it.
        const CString& value = Known(EKnown::Value);
        *out = nullptr;
        if (m_DiagnosticText.empty() || refresh || (!value.empty() && value[0] == L'$')) {
            m_DiagnosticText.clear();
            BuildParameterText();
        }
        *out = m_DiagnosticText.data();
        return;
    }
    m_DiagnosticText.clear();
    *out = nullptr;
    if (*m_Type == L"ReturnValue") {
        m_DiagnosticText = L"Returns Value:  " + GetAttribute(L"value") + L"  (" + GetAttribute(L"type") +
                           L") to " + GetAttribute(L"name") + L" \n";
    } else {
        AppendTypeLine(m_DiagnosticText);
    }
    *out = m_DiagnosticText.data();
}

void CNodeInfo::AppendTypeLine(std::wstring& out) const {
    // Appended in place: every group of a run makes this text.
    out += L"Type=";
    if (m_Type->empty())
        out += L"<unknown>";
    else
        out += *m_Type;
    out += L'\n';
    bool first = true;
    for (const CAttribute& attribute : m_Attributes) {
        if (!first)
            out += L"; ";
        first = false;
        out += *attribute.name;
        out += L'=';
        out += attribute.value;
    }
    out += L'\n';
}
