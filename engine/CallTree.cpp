// The engine's model: its settings, the init and exit lists, the debug-mode memory per document, the
// pre-order walk of the display tree, the cancel request and the special configuration variables.
#include "engine/CallTree.h"

#include "platform/ProcessGroup.h"

#include "calls/CallWorker.h"
#include "calls/DLLWrapper.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "nodes/CallableNode.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "nodes/NodeTypes.h"
#include "platform/ProcessGroup.h"
#include "platform/Utf.h"
#include "services/AppState.h"
#include "services/IniArgs.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <array>
#include <cstdint>

// Holds what the engine keeps between the loading of a suite and its run, and steps through the
// display tree one item at a time. The constructor takes wait and retry settings from the
// application state, init and exit nodes are collected in two owned lists, and ClearTree drops
// everything tied to the loaded document. GetNextItem keeps its place in m_CurrentItem, which
// CallGroup also moves, so both must agree on where the walk stands. The run type lives in the
// shared application state, while debug choices are remembered per document file name.
std::atomic<bool> CCallTree::m_DoCancel{false};

namespace {
// The configuration types a "ZTconfig" attribute may name, in the order they are checked.
const std::array<std::wstring, 4>& ValidConfigTypes() {
    // Built on the first call, so it does not depend on the order in which statics of other source
    // files are initialised.
    static const std::array<std::wstring, 4> types = {L"LOG_TYPE", L"DEBUG_MODE", L"PROMPT_FOR_PARAMS",
                                                      L"RT_DISPLAY_TEXT"};
    return types;
}
} // namespace

CCallTree::CCallTree() {
    const CAppState& app = *CAppState::m_sTheApp;
    m_BetweenTestWaitPeriod = app.m_WaitSelector != 0 ? DEFAULT_WAIT_TIME : 0;
    unsigned int fromIni = 0;
    // The default is replaced only when GetArg succeeds, so an explicit 0 counts as a setting.
    // With selector 2 and a file value of 200 the wait is 200 ms; with selector 1 it ends as 0.
    if (app.m_pIniArgs != nullptr && app.m_pIniArgs->GetArg("Zentrak", "BetweenTestWaitPeriod", fromIni))
        m_BetweenTestWaitPeriod = fromIni;
    unsigned int retries = 0;
    // Counts extra calls, not attempts: 2 allows up to three attempts at a main-sequence test.
    if (app.m_pIniArgs != nullptr && app.m_pIniArgs->GetArg("Zentrak", "Retries", retries))
        m_Retries = retries;
    // Selector 1 means "no waiting", whatever a settings file asks for.
    if (app.m_WaitSelector == 1)
        m_BetweenTestWaitPeriod = 0;
}

CCallTree::~CCallTree() {
    DeleteNodes(m_InitNodes);
    DeleteNodes(m_ExitNodes);
    ReleaseTestLibrary();
}

void CCallTree::DeleteNodes(std::vector<CNodeInfo*>& nodes) {
    for (CNodeInfo* node : nodes)
        delete node;
    // Emptying the list keeps the destructor from deleting the same nodes again after a ClearTree.
    nodes.clear();
}

void CCallTree::ClearTree() {
    m_CurrentItem = nullptr;
    DeleteNodes(m_InitNodes);
    DeleteNodes(m_ExitNodes);
    // The parser may run before a host registers its windows (a validation tool, a test); there is
    // then no display tree to clear.
    if (CMainWinState::IsRegistered())
        CMainWinState::GetDisplay().Clear();
    CVariableList::Clear();
    m_RevisionNumber.clear();
    m_RevisionDate.clear();
    ReleaseTestLibrary();
    // The map is keyed by node address, so an entry left behind could give a new node at a reused
    // address the line of an old one.
    m_NodeLines.clear();
    // Both pointers may refer to nodes just deleted, and Describe dereferences them when a failure
    // or a cancel is reported.
    m_pRunningNode = nullptr;
    m_pLastFinished = nullptr;
}

void CCallTree::SetNodeLine(const CNodeInfo* node, int line) {
    // NodeLine answers 0 for an unknown line, so only positive lines are stored.
    if (node != nullptr && line > 0)
        m_NodeLines[node] = line;
}

int CCallTree::NodeLine(const CNodeInfo* node) const {
    const auto it = m_NodeLines.find(node);
    return it == m_NodeLines.end() ? 0 : it->second;
}

void CCallTree::AddInitNode(CNodeInfo* node) {
    // Each node may be added once and to one list only, because DeleteNodes deletes every entry.
    if (node != nullptr)
        m_InitNodes.push_back(node);
}

void CCallTree::AddExitNode(CNodeInfo* node) {
    if (node != nullptr)
        m_ExitNodes.push_back(node);
}

void CCallTree::AddToTree(int level, const wchar_t* text, std::uint64_t data) {
    // Unlike Tree, this does not check for a registered display, so the host must register its
    // windows first.
    CMainWinState::GetDisplay().AddToDisplay(text, level, data);
}

CTreeWithDataCtrl* CCallTree::Tree() {
    return CMainWinState::IsRegistered() ? &CMainWinState::GetDisplay().GetTree() : nullptr;
}

HTREEITEM CCallTree::GetRootItem() {
    CTreeWithDataCtrl* tree = Tree();
    m_CurrentItem = tree != nullptr ? tree->GetRootItem() : nullptr;
    return m_CurrentItem;
}

// Pre-order step from m_CurrentItem, where null means "start at the root". For a root R with
// children A and B, and A1 below A, the calls give R, A, A1, B, then null; the call after that
// gives R again. CallGroup relies on this by leaving m_CurrentItem on the last item of a finished
// group, so that the next step reaches its sibling.
HTREEITEM CCallTree::GetNextItem() {
    CTreeWithDataCtrl* tree = Tree();
    if (tree == nullptr) {
        m_CurrentItem = nullptr;
        return nullptr;
    }
    HTREEITEM root = tree->GetRootItem();
    if (m_CurrentItem == nullptr) {
        m_CurrentItem = root;
        return m_CurrentItem;
    }
    HTREEITEM next = m_CurrentItem == root ? tree->GetChildItem(root) : tree->NextOne(m_CurrentItem, root);
    m_CurrentItem = next;
    // Coming back to the root ends the walk just as null does; without this test a walk could go
    // round again.
    if (next == root || next == nullptr) {
        m_CurrentItem = nullptr;
        return nullptr;
    }
    return next;
}

bool CCallTree::IsChecked(HTREEITEM item) const {
    return CMainWinState::IsRegistered() && CMainWinState::GetDisplay().GetTree().GetCheck(item) == 1;
}

bool CCallTree::ValidNodeType(CNodeInfo* node) {
    return IsValidNodeType(node);
}

bool CCallTree::ValidSimpleGroupNodeType(CNodeInfo* node) {
    return IsValidSimpleGroupNodeType(node);
}

ERunType CCallTree::GetRunType() const {
    return CAppState::m_sTheApp->m_RunType;
}

void CCallTree::SetRunType(ERunType runType) {
    CAppState::m_sTheApp->m_RunType = runType;
}

void CCallTree::SetDebugMode(ERunType runType) {
    // Filed under the current document name, so SetCurrentXMLFileName must come first.
    m_DebugModes[m_CurrentXMLFileName] = DebugMode{true, runType};
}

void CCallTree::UpdateDebugMode() {
    auto found = m_DebugModes.find(m_CurrentXMLFileName);
    // A document with no remembered mode leaves the run type as it is.
    if (found != m_DebugModes.end() && found->second.set)
        SetRunType(found->second.runType);
}

void CCallTree::SetLogFileName(const wchar_t* suiteName) {
    std::string narrow = Utf16ToUtf8(suiteName);
    // The title is kept before SanitizeFileName changes the text in place.
    m_SuiteTitle = narrow;
    SanitizeFileName(narrow);
    m_LogFileName = Utf8ToUtf16(narrow);
}

void CCallTree::SetRevisionNumber(const std::string& revision) {
    if (&revision != &m_RevisionNumber)
        m_RevisionNumber = revision;
}

void CCallTree::SetRevisionDate(const std::string& date) {
    if (&date != &m_RevisionDate)
        m_RevisionDate = date;
}

void CCallTree::Cancel() {
    // The flag is raised before the log is looked up, so the walk stops between items even when
    // there is no suite log.
    m_DoCancel.store(true);
    if (CTestSuiteLog* log = CAppState::m_sTheApp->m_pSuiteLog)
        log->SetAbortedByUser();
}

CVariable* CCallTree::FindConfig(const CString& configName) {
    return CVariableList::GetConfig(configName);
}

bool CCallTree::VariableExists(const CString& name) const {
    return CVariableList::VariableExists(name);
}

void CCallTree::ProcessConfig(std::map<std::wstring, std::wstring>& attributes, CVariable& variable) {
    auto config = attributes.find(L"ZTconfig");
    if (config == attributes.end())
        return;
    const std::wstring type = config->second;
    bool known = false;
    for (const std::wstring& valid : ValidConfigTypes())
        known = known || valid == type;
    // Names must match exactly, including case, and a bad one throws before the variable is
    // touched.
    if (!known)
        throw CTestSuiteException(
            Utf16ToUtf8(L"Invalid test suite special configuration variable type: " + type));

    variable.SetConfigName(type);
    if (type == L"PROMPT_FOR_PARAMS") {
        CAppState::m_sTheApp->m_PromptForParams = 1;
    } else if (type == L"RT_DISPLAY_TEXT") {
        // Before a host registers its pane, verbose output waits in the updater's own buffer; handing
        // that one out keeps the variable usable instead of failing the parse.
        COutputBuffer* buffer = CMainWinState::IsRegistered() ? CMainWinState::GetOutput().GetOutputBuffer()
                                                              : CUIUpdate::GetBuffer();
        variable.SetType(ePVoid);
        variable.SetRawValue(reinterpret_cast<std::uintptr_t>(buffer));
    } else if (type == L"DEBUG_MODE") {
        // Debug needs both a "value" attribute and a nonzero number: value 1 selects a debug run,
        // while 0 or no attribute selects a normal one.
        const bool debug =
            attributes.count(L"value") != 0 && static_cast<std::uint32_t>(variable.GetRawValue()) != 0;
        SetRunType(debug ? eDebugRun : eNormalRun);
    }
}
