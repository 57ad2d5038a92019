// The group node: iteration over a 32-bit counter with wrap-around, and its diagnostic line.
#include "nodes/GroupNodeInfo.h"

#include "platform/Utf.h"
#include "services/RunReporter.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "values/ValueText.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <cwchar>
#include <utility>

namespace {
const CString kGroupType = L"Group";
} // namespace

CGroupNodeInfo::CGroupNodeInfo(AttributeMap attributes) : CNodeInfo(std::move(attributes), nullptr, kGroupType) {
    ReadAttributes();
}

CGroupNodeInfo::CGroupNodeInfo(CInterned, AttributeList attributes)
    : CNodeInfo(CInterned(), std::move(attributes), nullptr, kGroupType) {
    ReadAttributes();
}

void CGroupNodeInfo::ReadAttributes() {
    m_StrictEnd = AttributeRef(L"breakConditionType") != L"NonStrict";
    m_CountingUp = AttributeRef(L"iterType") != L"Decr";
    m_Ranged = !AttributeRef(L"iterator").empty() || !AttributeRef(L"to").empty();
    m_NarrowName = Utf16ToUtf8(Known(EKnown::Name));
}

CGroupNodeInfo::~CGroupNodeInfo() {
    delete m_pNextIteration;
    delete m_pLoopTerminate;
}

void CGroupNodeInfo::SetNextIteration(CArithTree* const expression) {
    if (expression == m_pNextIteration)
        return;
    delete m_pNextIteration;
    m_pNextIteration = expression;
}

void CGroupNodeInfo::SetLoopTerminate(CBoolTree* const condition) {
    if (condition == m_pLoopTerminate)
        return;
    delete m_pLoopTerminate;
    m_pLoopTerminate = condition;
}

void CGroupNodeInfo::StoreCounter() {
    if (m_pIterator == nullptr)
        return;
    switch (m_pIterator->GetType()) {
    case ePVoid:
    case eLonglong:
        // Wide variables see a counter that went below 0 as a negative number.
        m_pIterator->StoreValue(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(m_Current))));
        break;
    default:
        m_pIterator->StoreValue(m_Current);
        break;
    }
}

void CGroupNodeInfo::InitIterator() {
    const CString& fromText = AttributeRef(L"from");
    const CString& toText = AttributeRef(L"to");
    const CString& intervalText = AttributeRef(L"interval");
    const CString& iteratorText = AttributeRef(L"iterator");

    const int line = CRunReporter::Current().SourceLine(this);
    m_From = fromText.empty() ? 0 : ReadValueOrName(fromText, &fromText, line);
    if (!toText.empty()) {
        m_To = ReadValueOrName(toText, &toText, line);
    } else {
        // Without an end the group runs once.
        m_To = m_From;
        if (m_StrictEnd)
            m_To = m_CountingUp ? m_From + 1 : m_From - 1;
    }
    if (m_CountingUp ? m_To < m_From : m_From < m_To)
        m_To = m_From;
    m_Interval = intervalText.empty() ? 1 : ReadValueOrName(intervalText, &intervalText, line);
    m_Current = m_From;
    m_Pass = 1;
    ++s_PassesBegun;

    // An absent iterator keeps the one there was, even when a variable has the empty name.
    if (!iteratorText.empty()) {
        if (!CVariableList::VariableExists(iteratorText))
            throw CTestSuiteException("No such iterator: " + Utf16ToUtf8(iteratorText));
        m_pIterator = &CVariableList::GetVariable(iteratorText);
    }
    StoreCounter();
}

std::uint64_t CGroupNodeInfo::s_PassesBegun = 0;

bool CGroupNodeInfo::IsLoopDone() const {
    const std::uint32_t c = m_Current;
    const std::uint32_t t = m_To;
    // Counting down past 0 wraps to a large value; shifting both sides up by the guard makes such a
    // counter compare as below the end.
    const std::uint32_t g = (!m_CountingUp && t <= m_Interval + 1) ? m_Interval + 1 : 0;
    if (m_CountingUp)
        return m_StrictEnd ? c >= t : c > t;
    return m_StrictEnd ? c + g <= t + g : c + g < t + g;
}

void CGroupNodeInfo::StepIterator() {
    if (m_pNextIteration != nullptr) {
        m_Current = m_pNextIteration->Evaluate();
    } else {
        // The group's functions may have written the iterator variable; their value counts.
        if (m_pIterator != nullptr)
            m_Current = static_cast<std::uint32_t>(m_pIterator->GetRawValue());
        m_Current = m_CountingUp ? m_Current + m_Interval : m_Current - m_Interval;
    }
    ++m_Pass;
    ++s_PassesBegun;
    StoreCounter();
}

bool CGroupNodeInfo::IsLoop() const {
    return m_pNextIteration != nullptr || m_pLoopTerminate != nullptr || m_Ranged;
}

void CGroupNodeInfo::GetDiagnosticString(wchar_t** out, bool refresh) {
    *out = nullptr;
    ClearDiagnosticText();
    if (!IsExecuting()) {
        CNodeInfo::GetDiagnosticString(out, refresh);
        return;
    }
    wchar_t counter[16];
    std::swprintf(counter, sizeof counter / sizeof counter[0], L"%x", m_Current);
    // The name is document text: concatenated, never a format.
    std::wstring& text = DiagnosticText();
    text = L"Executing Group ";
    text += Known(EKnown::Name);
    text += L":  iterator=0x";
    text += counter;
    text += L'\n';
    *out = DiagnosticText().data();
}
