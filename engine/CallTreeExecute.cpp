// Group and function execution: one function call with its own test log and counts, a group's loop
// over its children with the walk kept in step, and the record of a user's cancel request.
#include "engine/CallTree.h"

#include "calls/CallWorker.h"
#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/TreeWithDataCtrl.h"
#include "nodes/CallableNode.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/System.h"
#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/EarlierResults.h"
#include "services/FormatInfo.h"
#include "services/RunReporter.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/TULog.h"
#include "services/UIUpdate.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/Exceptions.h"

#include <cassert>
#include <exception>
#include <ios>
#include <new>
#include <string>
#include <vector>

namespace {
constexpr COLORREF kBannerColour = 0x7F007F;

CFormatInfo BoldFormat() {
    CFormatInfo format;
    format.setBold(true, 700);
    return format;
}

// Where a step stands, for the reports: its groups' names joined by '/', under "InitGroup" or
// "ExitGroup" in those stages, and the pass of each enclosing loop ("channel=3", or "pass 2" for a loop
// without an iterator), outermost first, so that every execution of a step has a name of its own.
// The groups are appended outermost first on the way back from the top, so that no list of them is
// made for every step.
void AppendGroupPlaces(const CNodeInfo* up, std::string& path, std::string& pass) {
    if (up == nullptr)
        return;
    AppendGroupPlaces(up->ParentNode(), path, pass);
    const auto* group = dynamic_cast<const CGroupNodeInfo*>(up);
    if (group == nullptr)
        return;
    if (!path.empty())
        path += '/';
    path += group->NarrowName();
    if (!group->IsLoop() || group->GetPass() == 0)
        return;
    if (!pass.empty())
        pass += ", ";
    const CString& iterator = group->AttributeRef(L"iterator");
    if (iterator.empty())
        pass += "pass " + std::to_string(group->GetPass());
    else
        pass += Utf16ToUtf8(iterator) + "=" + std::to_string(static_cast<std::int32_t>(group->GetCurrent()));
}

// A condition as its document wrote it, in one line: "channel eq 1", "Not(a lt 2)", "(x gt 0 And y gt 0)".
void AppendConditionText(std::string& out, const CParseTree& node) {
    const std::vector<CParseTree*>& children = node.GetChildren();
    const auto* condition = dynamic_cast<const CBoolTree*>(&node);
    const std::string text = Utf16ToUtf8(node.GetText());
    if (condition != nullptr && condition->GetOperands().size() == 2 && children.empty()) {
        AppendConditionText(out, *condition->GetOperands()[0]);
        out += ' ' + text + ' ';
        AppendConditionText(out, *condition->GetOperands()[1]);
        return;
    }
    if (children.empty()) {
        out += text;
        return;
    }
    const bool infix = children.size() > 1 && (text == "And" || text == "Or");
    out += infix ? "(" : text + "(";
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i != 0)
            out += infix ? ' ' + text + ' ' : std::string(", ");
        AppendConditionText(out, *children[i]);
    }
    out += ')';
}

// Whether an attempt at a step failed or aborted, as its record will say: what a retry is for.
bool AttemptFailed(const CTestLog& log) {
    const EStepOutcome outcome = StepOutcome(log.TestStatus(), log.AbortCount(), log.FailureCount(), log.WarningCount());
    return outcome == EStepOutcome::eFailed || outcome == EStepOutcome::eAborted;
}

// Whether no group from up to the top is a loop: then the groups' part of a place never changes.
bool NoLoopAbove(const CNodeInfo* up) {
    for (; up != nullptr; up = up->ParentNode())
        if (const auto* group = dynamic_cast<const CGroupNodeInfo*>(up); group != nullptr && group->IsLoop())
            return false;
    return true;
}

// The group's diagnostic line, when it has one, in the group format.
// The group's diagnostic line, after blank lines, in the group format: one entry of the pane, the same
// characters as two, for half the queue's work in every group. A group not executing says its type and
// attributes, made straight into the entry rather than kept in the group.
void AddGroupDiagnostic(CGroupNodeInfo* group) {
    static const CFormatInfo groupFormat = BoldFormat();
    thread_local std::wstring line;
    line.assign(L"\n\n");
    if (group->IsExecuting()) {
        wchar_t* text = nullptr;
        group->GetDiagnosticString(&text, false);
        if (text == nullptr)
            return;
        line += text;
    } else {
        group->AppendTypeLine(line);
    }
    CRunReporter::Current().Verbose(std::wstring_view(line), groupFormat);
}
// Whether a loop's pass may not start: its terminate condition holds, or its iterator is done.
bool LoopEnds(CGroupNodeInfo& group) {
    if (CBoolTree* terminate = group.GetLoopTerminate()) {
        CRunReporter::Current().Verbose(std::wstring_view(L"Checking Loop Termination: "), kBannerColour);
        return terminate->Evaluate();
    }
    return group.IsLoopDone();
}

// The item whose subtree the walk ends with when it stands on item: the root's, since the walk stops
// at the end of the root's subtree; for an item outside it, the last top-level item's.
HTREEITEM WalkTopItem(const CTreeCtrl& tree, HTREEITEM item) {
    while (HTREEITEM parent = tree.GetParentItem(item))
        item = parent;
    if (item == tree.GetRootItem())
        return item;
    while (HTREEITEM next = tree.GetNextSiblingItem(item))
        item = next;
    return item;
}
} // namespace

void CCallTree::ReportPlace(const CNodeInfo& node, std::int32_t runStage, std::string& path, std::string& pass) {
    const CNodeInfo* const parent = node.ParentNode();
    const auto* group = dynamic_cast<const CGroupNodeInfo*>(parent);
    // In a loop (or outside any group) the place holds for a whole pass: the steps of a pass share
    // the one made for the first of them.
    const bool perPass = group == nullptr || group->IsLoop();
    if (perPass && parent == m_PassPlace.parent && runStage == m_PassPlace.runStage &&
        CGroupNodeInfo::PassesBegun() == m_PassPlace.passesBegun && m_PassPlace.made) {
        path = m_PassPlace.path;
        pass = m_PassPlace.pass;
        return;
    }
    path.clear();
    pass.clear();
    if (runStage == 3) {
        path = "ExitGroup";
    } else if (runStage < 2) {
        bool inGroup = false;
        for (const CNodeInfo* up = parent; up != nullptr && !inGroup; up = up->ParentNode())
            inGroup = dynamic_cast<const CGroupNodeInfo*>(up) != nullptr;
        if (!inGroup)
            path = "InitGroup";
    }
    if (perPass) {
        AppendGroupPlaces(parent, path, pass);
        m_PassPlace = {true, parent, runStage, CGroupNodeInfo::PassesBegun(), path, pass};
        return;
    }
    if (group != m_pPlaceGroup) {
        if (m_pPlaceGroup != nullptr && group->ParentNode() == m_pPlaceGroup) {
            m_PlaceGroups += '/';
            m_PlaceGroups += group->NarrowName();
        } else if (NoLoopAbove(group)) {
            m_PlaceGroups.clear();
            AppendGroupPlaces(group, m_PlaceGroups, pass);
        } else {
            m_pPlaceGroup = nullptr;
            AppendGroupPlaces(parent, path, pass);
            return;
        }
        m_pPlaceGroup = group;
    }
    if (!path.empty())
        path += '/';
    path += m_PlaceGroups;
}

void CCallTree::RedrawTree() {
    CRunReporter::Current().TreeChanged();
}

CCallTree::CRunningNode::CRunningNode(CCallTree& tree, CNodeInfo* node)
    : m_Tree(tree), m_Node(node), m_Saved(tree.m_pRunningNode), m_Exceptions(std::uncaught_exceptions()) {
    tree.m_pRunningNode = node;
}

CCallTree::CRunningNode::~CRunningNode() {
    if (std::uncaught_exceptions() != m_Exceptions)
        return;
    if (m_Node->AsGroup() == nullptr)
        m_Tree.m_pLastFinished = m_Node;
    m_Tree.m_pRunningNode = m_Saved;
}

std::string CCallTree::Describe(const CNodeInfo* node) const {
    if (node == nullptr)
        return std::string();
    std::wstring text = node->GetType();
    for (const wchar_t* attribute : {L"label", L"name", L"variable", L"text"}) {
        if (const CString value = node->GetAttribute(attribute); !value.empty()) {
            text += L" \"" + value + L"\"";
            break;
        }
    }
    if (const int line = NodeLine(node); line > 0)
        text += L", line " + std::to_wstring(line) + L" of " + SuiteFileName();
    return Utf16ToUtf8(text);
}

CString CCallTree::SuiteFileName() const {
    const std::size_t slash = m_CurrentXMLFileName.rfind(L'/');
    return slash == CString::npos ? m_CurrentXMLFileName : m_CurrentXMLFileName.substr(slash + 1);
}

std::string CCallTree::TakeFault() {
    const std::string where = Describe(m_pRunningNode);
    m_pRunningNode = nullptr;
    return where.empty() ? where : "at " + where;
}

TEST_STATUS CCallTree::CallFunction(const CString& name, CFunctionNodeInfo* const node) {
    CRunReporter& reporter = CRunReporter::Current();
    reporter.Verbose(std::wstring_view(L"\n"), kBannerColour);
    // The attributes found once per node: a step reads them without a lookup or a copy.
    const CString& known = node->Known(CNodeInfo::EKnown::Label);
    const CString& label = known.empty() ? name : known;
    const bool actualTest = node->Known(CNodeInfo::EKnown::Type) != L"Action";
    if (!node->Condition()) {
        RecordSkippedStep(*node, label, actualTest);
        return 1;
    }
    // Before the test log opens: a re-initialisation writes an entry of its own.
    if (!PrepareWorker())
        return TS_ABORTED;

    CTestLog* testLog = nullptr;
    TEST_STATUS status = 0;
    try {
        OpenStepLog(*node, label, actualTest, testLog);
        testLog->SetFunction(Utf16ToUtf8(name));
        // A retried step's failed attempts are not counted (the node, the suite log): only the last
        // attempt is, so a step that passes on a retry counts once, as a pass.
        for (;;) {
            const bool mayRetry = actualTest && m_Stage == EStage::eMain && testLog->Attempt() <= m_Retries;
            m_pLog->RecordStepStart();
            RunStep(name, *node, *testLog, actualTest, status, mayRetry);
            if (!mayRetry || !AttemptFailed(*testLog))
                break;
            if (!RetryStep(*node, label, *testLog, status))
                return status;
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CZTRunTimeException&) {
        if (testLog != nullptr) {
            testLog->Settle();
            testLog->Close();
        }
        RedrawTree();
        CUIUpdate::DoUpdate(false);
        throw;
    } catch (const std::ios_base::failure& failure) {
        const std::string line =
            std::string("IO Stream error - cannot write to log: ") + failure.what() + ".";
        // A step left out of the run log never counted anywhere, and a run whose results were not all
        // kept must not pass: the step counts as aborted, whether its own log could not be written or
        // it never got one (the previous log could not be closed).
        if (testLog == nullptr)
            m_pLog->CountUnrecorded(actualTest);
        reporter.StepNotRecorded(*node, line);
        return status | TS_ABORTED;
    }
    WaitBetweenSteps();
    return status;
}

void CCallTree::RecordSkippedStep(const CFunctionNodeInfo& node, const CString& label, bool actualTest) {
    // Only the reports learn of it: no test log, no count, as for any step whose condition is false.
    if (!actualTest)
        return;
    std::string path, pass;
    ReportPlace(node, m_pLog->m_RunStage, path, pass);
    m_pLog->RecordSkipped(Utf16ToUtf8(label), path, pass, "Not run: its condition is false");
}

void CCallTree::OpenStepLog(CFunctionNodeInfo& node, const CString& label, bool actualTest, CTestLog*& testLog) {
    node.AddOutputLoc();
    m_pLog->AddTestLog(Utf16ToUtf8(label).c_str());
    testLog = m_pLog->CurrentTestLog();
    std::string path, pass;
    ReportPlace(node, m_pLog->m_RunStage, path, pass);
    testLog->SetReportPlace(std::move(path), std::move(pass));
    testLog->IsActualTest(actualTest);
    testLog->GenerateTempHeader();
}

bool CCallTree::RetryStep(CFunctionNodeInfo& node, const CString& label, CTestLog& testLog, TEST_STATUS status) {
    WaitBetweenSteps();
    // A cancel, or a lost worker with --on-crash stop, during the attempt or the wait; or a worker
    // that cannot be had again: the attempt stands as the step's result.
    CUIUpdate::GetUIUpdate()->UpdateUI(false);
    bool goesOn = WalkGoesOn();
    if (goesOn && m_pWorker && !m_pWorker->IsRunning()) {
        // The re-initialisation writes an entry of its own: the step's log waits beside it.
        std::unique_ptr<CTestLog> aside = m_pLog->SetAside();
        goesOn = PrepareWorker();
        m_pLog->Resume(std::move(aside));
    }
    if (!goesOn) {
        testLog.Close();
        CountStep(node, true);
        CRunReporter::Current().NodeResult(node, status);
        return false;
    }
    const std::string line = "RETRY: " + Utf16ToUtf8(label) + ": attempt " + std::to_string(testLog.Attempt()) +
                             " of " + std::to_string(m_Retries + 1) + " did not pass; calling it again";
    // In the error format, as the failure it follows: the terminal's line view shows it too.
    const CFormatInfo format = CRunReporter::ErrorFormat();
    CRunReporter::Current().PaneLine(line.c_str(), &format);
    testLog.BeginNextAttempt();
    m_pLog->SetProperty(EarlierResultsProperty(testLog.Id()), EarlierResultsText(testLog.EarlierResults()));
    return true;
}

void CCallTree::RunStep(const CString& name, CFunctionNodeInfo& node, CTestLog& testLog, bool actualTest,
                        TEST_STATUS& status, bool mayRetry) {
    CAppState& app = *CAppState::m_sTheApp;
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    CRunReporter& reporter = CRunReporter::Current();
    node.SetExecuting(true);
    RedrawTree();
    ui->UpdateUI(false);
    if (app.m_pTULog != nullptr)
        app.m_pTULog->InitTest();

    reporter.FunctionStarted(node);
    status = InvokeFunction(node, name);
    // The call is most of a step: the updates from here on are timed after it.
    ui->NextStep();
    node.SetExecuting(false);

    // What the function itself wrote decides below whether the engine reports for it, so take the
    // counts before the returned status joins the log. Recording the status is what lets a function
    // that returns a failure without writing anything be counted as one.
    const bool reportedForItself = testLog.FailureCount() != 0 || testLog.AbortCount() != 0;
    testLog.RecordStatus(status);
    // An attempt to be retried is counted, and its result told, only if no retry follows.
    const bool retried =
        mayRetry && AttemptFailed(testLog);
    if (!retried) {
        CountStep(node, actualTest);
        reporter.NodeResult(node, status);
    }
    if (!TestStatusPasses(status) && (status & TS_WARNING) == 0 && !reportedForItself)
        reporter.FunctionDidNotSucceed(Utf16ToUtf8(name), status, testLog);

    // The test's own result is complete: what a cancel or a stage error writes later is the run's. An
    // attempt to be retried is written only if no retry follows.
    testLog.Settle();
    if (!retried)
        testLog.Close();
    RedrawTree();
    ui->UpdateUI(false);
}

void CCallTree::CountStep(CFunctionNodeInfo& node, bool actualTest) {
    CTestSuiteLog* suiteLog = CAppState::m_sTheApp->m_pSuiteLog;
    const CTestLog* counted = suiteLog != nullptr ? suiteLog->CurrentTestLog() : nullptr;
    if (counted == nullptr)
        return;
    node.IncrementRunCount(*counted);
    if (!actualTest)
        return;
    for (CNodeInfo* ancestor = node.ParentNode(); ancestor != nullptr; ancestor = ancestor->ParentNode())
        ancestor->IncrementRunCount(*counted);
}

void CCallTree::WaitBetweenSteps() {
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    const std::uint32_t wait = CAppState::m_sTheApp->m_Validation != 0 ? 0 : m_BetweenTestWaitPeriod;
    // A wait of 0 gives the processor to whoever else of the run waits for it; where the host says
    // nobody does, the yield would only cost time.
    if (wait != 0 || !ui->RunAlone())
        Sleep(wait);
    ui->Waited(wait);
}

void CCallTree::CallGroup(CGroupNodeInfo* const group) {
    CTreeWithDataCtrl* tree = Tree();
    assert(tree != nullptr && m_CurrentItem != nullptr && "a group runs only from a walk of the tree");
    CRunningNode running(*this, group);

    group->SetExecuting(false);
    AddGroupDiagnostic(group);
    group->SetExecuting(true);

    // The item where every way out leaves the walk: the one the walk would reach just before the
    // group's next sibling, or, without a sibling, the walk's own last item. Both come from the tree's
    // links in as many steps as the tree is deep; stepping the walk there would cost a pass over the
    // rest of the tree for every group that is a last child, quadratic in nested suites.
    HTREEITEM const groupItem = m_CurrentItem;
    HTREEITEM const last = tree->GetLastDescendantItem(
        tree->GetNextSiblingItem(groupItem) != nullptr ? groupItem : WalkTopItem(*tree, groupItem));

    if (!group->Condition()) {
        RecordSkippedGroup(*group, groupItem);
        m_CurrentItem = last;
        group->SetExecuting(false);
        return;
    }

    group->AddOutputLoc();
    m_CurrentItem = groupItem;
    group->InitIterator();
    if (WalkGoesOn())
        RunGroupPasses(*group, groupItem);

    m_CurrentItem = last;
    group->SetExecuting(false);
    if (CAppState::m_sTheApp->m_Validation == 1) {
        const std::wstring line = L"Exiting group \"" + group->GetAttribute(L"name") + L"\"\n";
        CRunReporter::Current().VerboseAt(0, std::wstring_view(line), BoldFormat());
    }
}

void CCallTree::RunGroupPasses(CGroupNodeInfo& group, HTREEITEM groupItem) {
    const bool debugRun = GetRunType() == eDebugRun;
    do {
        if (!debugRun && LoopEnds(group))
            break;
        if (CAppState::m_sTheApp->m_Validation == 1 && !debugRun)
            AddGroupDiagnostic(&group);
        if (WalkGoesOn())
            RunGroupChildren(groupItem);
        m_CurrentItem = groupItem;
        // A group with nothing checked below it, or a debug run, makes exactly one pass.
        if (group.GetCheckedDescendents() == 0 || debugRun)
            break;
        group.StepIterator();
    } while (WalkGoesOn());
}

void CCallTree::RunGroupChildren(HTREEITEM groupItem) {
    CTreeWithDataCtrl* tree = Tree();
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    for (;;) {
        HTREEITEM item = GetNextItem();
        if (item == nullptr || tree->GetParentItem(item) != groupItem)
            break;
        RedrawTree();
        ui->UpdateUI(false);
        if (CNodeInfo* child = tree->GetItemNode(item))
            RunChild(*child);
        RedrawTree();
        ui->UpdateUI(false);
        if (!WalkGoesOn())
            break;
    }
}

void CCallTree::RunChild(CNodeInfo& child) {
    child.SetExecuting(true);
    if (CGroupNodeInfo* childGroup = child.AsGroup()) {
        CallGroup(childGroup);
    } else if (CCallableNode* callable = child.AsCallable(); callable && callable->GetCheckedDescendents() > 0) {
        CRunningNode runningChild(*this, callable);
        if (callable->IsFunctionCall()) {
            auto* function = static_cast<CFunctionNodeInfo*>(callable);
            CallFunction(function->Known(CNodeInfo::EKnown::Name), function);
        } else {
            callable->Execute();
            CUIUpdate::GetUIUpdate()->NextStep(); // a question may have waited for the operator
        }
    }
    child.SetExecuting(false);
}

void CCallTree::RecordSkippedGroup(CGroupNodeInfo& group, HTREEITEM groupItem) {
    CTreeWithDataCtrl* tree = Tree();
    std::string reason = "Not run: the condition of " + Describe(&group) + " is false";
    if (const CBoolTree* condition = group.GetCondition()) {
        reason += ": ";
        AppendConditionText(reason, *condition);
    }
    // The passes of the loops around the group; none for loops inside it, which did not start.
    std::string base, pass;
    ReportPlace(group, m_pLog->m_RunStage, base, pass);
    if (!base.empty())
        base += '/';
    base += group.NarrowName();
    // Depth first in document order, each item once, with the groups' names down to it.
    struct CLevel {
        HTREEITEM item;
        std::size_t pathSize;
    };
    std::string path = base;
    std::vector<CLevel> pending;
    for (HTREEITEM child = tree->GetChildItem(groupItem); child != nullptr;) {
        const CNodeInfo* node = tree->GetItemNode(child);
        HTREEITEM next = tree->GetNextSiblingItem(child);
        if (const auto* inner = dynamic_cast<const CGroupNodeInfo*>(node)) {
            if (HTREEITEM first = tree->GetChildItem(child)) {
                pending.push_back({next, path.size()});
                path += '/' + inner->NarrowName();
                next = first;
            }
        } else if (const auto* function = dynamic_cast<const CFunctionNodeInfo*>(node)) {
            if (function->GetCheckedDescendents() > 0 && function->Known(CNodeInfo::EKnown::Type) != L"Action") {
                const CString& label = function->Known(CNodeInfo::EKnown::Label);
                m_pLog->RecordSkipped(Utf16ToUtf8(label.empty() ? function->Known(CNodeInfo::EKnown::Name) : label),
                                      path, pass, reason);
            }
        }
        while (next == nullptr && !pending.empty()) {
            next = pending.back().item;
            path.resize(pending.back().pathSize);
            pending.pop_back();
        }
        child = next;
    }
}

void CCallTree::HandleUserAbort() {
    const std::string where = Describe(m_pLastFinished);
    CRunReporter& current = CRunReporter::Current();
    if (current.RunLog() == m_pLog) {
        current.UserAbort(where);
        return;
    }
    // Called outside a run (a host's own step): the record goes to the engine's last run log.
    CRunReporter reporter(m_pLog);
    reporter.UserAbort(where);
}
