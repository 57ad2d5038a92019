// The node of a Group element: holds other nodes and can repeat them under a 32-bit iterator that
// goes from a start towards an end value and is copied into a suite variable after every change.
#pragma once

#include "nodes/NodeInfo.h"

#include <cstdint>
#include <string>

class CArithTree;

class CGroupNodeInfo : public CNodeInfo {
public:
    // Reads "iterType" ("Decr": counting down) and "breakConditionType" ("NonStrict": the end value
    // itself runs); no condition yet (AddCondition).
    explicit CGroupNodeInfo(AttributeMap attributes);
    CGroupNodeInfo(CInterned, AttributeList attributes);

    CGroupNodeInfo* AsGroup() override { return this; }
    CGroupNodeInfo(const CGroupNodeInfo&) = delete;
    CGroupNodeInfo& operator=(const CGroupNodeInfo&) = delete;
    // Deletes the next-iteration expression and the loop-terminate condition.
    ~CGroupNodeInfo() override;

    // While executing: "Executing Group <name>:  iterator=0x<counter>\n"; otherwise the CNodeInfo form.
    void GetDiagnosticString(wchar_t** out, bool refresh) override;

    // Reads "from", "to", "interval" and "iterator", sets the counter to the start and stores it in the
    // iterator variable. Throws CTestSuiteException "No such iterator: <name>" for an iterator text
    // that names no variable; failures of the value texts are the variable store's.
    void InitIterator();
    // The built-in end test of the counter; used when there is no loop-terminate condition.
    bool IsLoopDone() const;
    // The next counter value (the next-iteration expression's, else the iterator variable's low 32 bits
    // plus or minus the interval), stored in the iterator variable. Failures of the expression and of
    // the variable store pass through.
    void StepIterator();

    // Both are owned: a replaced one is deleted. They stay valid while the node holds them.
    CArithTree* GetNextIteration() const { return m_pNextIteration; }
    void SetNextIteration(CArithTree* const expression);
    CBoolTree* GetLoopTerminate() const { return m_pLoopTerminate; }
    void SetLoopTerminate(CBoolTree* const condition);

    std::uint32_t GetFrom() const { return m_From; }
    std::uint32_t GetTo() const { return m_To; }
    std::uint32_t GetCurrent() const { return m_Current; }
    std::uint32_t GetInterval() const { return m_Interval; }
    // The pass the loop is in: 1 after InitIterator, one more after each StepIterator.
    std::uint32_t GetPass() const { return m_Pass; }
    // Counts the passes begun by every group of the process (InitIterator, StepIterator): a place
    // made from groups' passes and counters holds while the count stays. The run's own thread alone
    // walks groups.
    static std::uint64_t PassesBegun() { return s_PassesBegun; }
    // Whether the group can make more than one pass: it has an iterator, a range, a next-iteration
    // expression or a loop-terminate condition.
    bool IsLoop() const;
    // The "name" in UTF-8, made once: every step of the group names it in its report place.
    const std::string& NarrowName() const { return m_NarrowName; }
    bool IsCountingUp() const { return m_CountingUp; }
    bool IsStrictEnd() const { return m_StrictEnd; }
    // The variable of the store that receives the counter, or null; not owned.
    CVariable* GetIteratorVariable() const { return m_pIterator; }

private:
    void StoreCounter();
    // What the constructors share once the attributes are in place (they never change after).
    void ReadAttributes();

    CArithTree* m_pNextIteration = nullptr;
    CBoolTree* m_pLoopTerminate = nullptr;
    std::uint32_t m_From = 0;
    std::uint32_t m_To = 1;
    std::uint32_t m_Current = 0;
    std::uint32_t m_Interval = 1;
    std::uint32_t m_Pass = 0;
    static std::uint64_t s_PassesBegun;
    bool m_CountingUp = true;
    CVariable* m_pIterator = nullptr;
    bool m_StrictEnd = true;
    bool m_Ranged = false; // an "iterator" or a "to"
    std::string m_NarrowName;
};
