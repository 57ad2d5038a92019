// The base of every node of a suite: the element's attributes, an owned condition, the tree counts,
// the result counts of a run, where the node's output began in the output pane, and a diagnostic text.
#pragma once

#include "platform/Lock.h"
#include "platform/Types.h"
#include "platform/WString.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class CBoolTree;
class CCallableNode;
class CGroupNodeInfo;
class CTestLog;
class CVariable;

class CNodeInfo {
public:
    using AttributeMap = std::map<std::wstring, std::wstring>;

    // An attribute as a node keeps it: the name is shared by every node (see InternName).
    struct CAttribute {
        const CString* name;
        CString value;
    };
    using AttributeList = std::vector<CAttribute>;
    // Marks the constructors that take an AttributeList, so that an empty {} still means a map.
    struct CInterned {
        explicit CInterned() = default;
    };

    // Copies the attributes (moves them when given a temporary) and takes ownership of condition (may be
    // null).
    CNodeInfo(AttributeMap attributes, CBoolTree* const condition, const CString& type);
    // The same from names already interned, in any order; of a name given twice the later value counts,
    // as a map's assignment would have it.
    CNodeInfo(CInterned, AttributeList attributes, CBoolTree* const condition, const CString& type);
    // The one copy of name that nodes point at; it lives for the process.
    static const CString* InternName(const CString& name);
    // Copies every member by value except the condition: a node with a condition is never copied by
    // the system, and two nodes must not own one condition, so the copy has none (asserted in debug).
    CNodeInfo(const CNodeInfo& other);
    CNodeInfo& operator=(const CNodeInfo& other);
    // Empties the output locations under m_TheNILock, then deletes the condition.
    virtual ~CNodeInfo();

    virtual void SetDisplayResult(bool) {}
    virtual bool CanDisplayResult() const { return true; }
    virtual void SetExecuting(bool executing) { m_Executing = executing; }
    // The node as a group, or as a node that executes itself; null when it is none. What the engine
    // asks of every node it runs, answered without a cast that searches the class hierarchy.
    virtual CGroupNodeInfo* AsGroup() { return nullptr; }
    virtual CCallableNode* AsCallable() { return nullptr; }
    // Builds the diagnostic text and points *out at it; the text lives until the next call or the
    // node's destruction. A "Parameter" record naming an unknown variable throws the store's error
    // (*out is then null).
    virtual void GetDiagnosticString(wchar_t** out, bool refresh);
    // Appends the line GetDiagnosticString makes for a node that is neither a parameter nor a return
    // value: "Type=<type>\n" and the attributes, "name=value; ...\n".
    void AppendTypeLine(std::wstring& out) const;

    // The interned type: the reference lives for the process.
    const CString& GetType() const { return *m_Type; }
    // The attribute's value, or the empty string when the element had none (exact, case-sensitive key).
    CString GetAttribute(const CString& name) const;
    // The same for a name written in the code, without making a string of the name first.
    CString GetAttribute(const wchar_t* name) const;
    // The same without a copy, for the paths every executed step takes; the reference lives as long as
    // the node (an empty string that lives for ever when the element had none).
    const CString& AttributeRef(std::wstring_view name) const;
    // The attributes every executed step reads, found once when the node is made.
    enum class EKnown { Type, Value, Passed, Name, Label, Count };
    const CString& Known(EKnown which) const { return *m_Known[static_cast<std::size_t>(which)]; }
    // True when every attribute/value pair matches exactly; tested in order, stops at the first mismatch.
    bool Confirm(const CString& attribute, const CString& value) const;
    bool Confirm(const CString& attribute1, const CString& value1, const CString& attribute2,
                 const CString& value2) const;
    bool Confirm(const CString& attribute1, const CString& value1, const CString& attribute2,
                 const CString& value2, const CString& attribute3, const CString& value3) const;
    // Every attribute of the element, by name.
    AttributeMap GetAttributes() const;

    // Deletes the present condition and takes ownership of the new one (may be null).
    void AddCondition(CBoolTree* const condition);
    // True without a condition or in a debug run (the condition is then not evaluated); otherwise the
    // condition's value. Failures of the condition pass through.
    bool Condition() const;
    bool HasCondition() const { return m_pCondition != nullptr; }
    // The owned condition, valid while the node holds it; null when there is none.
    CBoolTree* GetCondition() const { return m_pCondition; }

    std::uint64_t GetTotalDescendents() const { return m_TotalDescendents; }
    void SetTotalDescendents(std::uint64_t total) { m_TotalDescendents = total; }
    std::uint64_t GetCheckedDescendents() const { return m_CheckedDescendents; }
    void SetCheckedDescendents(std::uint64_t checked) { m_CheckedDescendents = checked; }
    void SetAllChecks() { m_CheckedDescendents = m_TotalDescendents; }
    void ClearAllChecks() { m_CheckedDescendents = 0; }
    void AddChecks(int n) {
        m_CheckedDescendents += static_cast<std::uint64_t>(static_cast<std::int64_t>(n));
    }
    bool AllChecked() const { return m_CheckedDescendents == m_TotalDescendents; }
    bool NoneChecked() const { return m_CheckedDescendents == 0; }
    bool AllChildrenChecked() const { return m_CheckedDescendents == m_TotalDescendents - 1; }

    bool IsExecuting() const { return m_Executing; }
    CNodeInfo* ParentNode() const { return m_pParent; }
    void ParentNode(CNodeInfo* const parent) { m_pParent = parent; }

    std::uint32_t RunCount() const { return m_RunCount; }
    std::uint32_t PassCount() const { return m_PassCount; }
    std::uint32_t WarningCount() const { return m_WarningCount; }
    std::uint32_t FailCount() const { return m_FailCount; }
    std::uint32_t AbortCount() const { return m_AbortCount; }
    void ResetRunCount();
    // Counts one result of the log: abort, else failure, else warning, else pass. A status that is none
    // of these, from a log that counted no abort, failure or warning, throws CZTRunTimeException
    // "Unexpected return code: 0x%08X"; the run count stays incremented.
    void IncrementRunCount(const CTestLog& log);
    // out = the title and the result counts, several lines.
    void GetSummaryString(const CString& title, CString& out);

    // Appends the output pane's text end to the output locations (m_TheNILock, then the pane's lock).
    void AddOutputLoc();
    // Has the output pane select the next of the output locations.
    void GotoOutput();
    // A copy of the output locations, oldest first.
    std::vector<_charrange> GetOutputLocs() const;

    // Guards every node's output locations; taken before the output pane's lock, never after.
    static CLockMgr m_TheNILock;

protected:
    // "Has Condition" when the node has a condition, else empty.
    CString GetConditionString();
    // The store's variable of this name; throws the store's error for an unknown name.
    CVariable& GetVariable(const CString& name);
    void ClearDiagnosticText() { m_DiagnosticText.clear(); }
    std::wstring& DiagnosticText() { return m_DiagnosticText; }

private:
    void BuildParameterText();
    // Points m_Known into m_Attributes (or at a lasting empty string); again after every copy.
    void FindKnown();

    // A large suite holds a node for every element: names and types are shared by every node, and the
    // attributes are a short array in name order rather than a tree of their own.
    const CString* m_Type; // interned
    std::vector<CAttribute> m_Attributes;
    std::array<const CString*, static_cast<std::size_t>(EKnown::Count)> m_Known{};
    std::uint64_t m_TotalDescendents = 0;
    std::uint64_t m_CheckedDescendents = 0;
    CBoolTree* m_pCondition = nullptr;
    CNodeInfo* m_pParent = nullptr;
    std::wstring m_DiagnosticText;
    std::vector<_charrange> m_OutputLocs;
    std::uint32_t m_RunCount = 0;
    std::uint32_t m_PassCount = 0;
    std::uint32_t m_WarningCount = 0;
    std::uint32_t m_AbortCount = 0;
    std::uint32_t m_FailCount = 0;
    bool m_Executing = false;
};
