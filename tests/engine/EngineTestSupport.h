// The engine tests' fixture: registered windows of its own, a suite log in a temporary folder, a lock
// file of its own, recorded dialogs and main-window messages, and helpers that build a suite in memory
// the way the parser does and read back what the run left behind.
#pragma once

#include "tests/services/TestSupport.h"
#include "tests/support/ProcessState.h"

#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "engine/CallTree.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/RichText.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/LimitSingleExecute.h"
#include "services/TestSuiteLog.h"
#include "services/TULog.h"
#include "services/UIUpdate.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {

using Attributes = std::map<std::wstring, std::wstring>;

// SetUp loads this path through m_Recorder and also gives it to the engine as its library name, so
// the functions a suite calls and the functions that report those calls come from the same file.
inline std::wstring RecorderPath() {
    const std::string path = std::string(ZTSUITE_TEST_LIB_DIR) + "/libzt_engine_recorder.so";
    return std::wstring(path.begin(), path.end()); // build paths are ASCII
}

// The engine with its protected steps reachable from the tests.
class CTestableCallTree : public CCallTree {
public:
    using CCallTree::CallFunction;
    using CCallTree::CallGroup;
    using CCallTree::FindConfig;
    using CCallTree::GetNextItem;
    using CCallTree::GetRootItem;
    using CCallTree::HandleUserAbort;
};

// A condition "left eq right" (or with another comparison text, which fails when evaluated).
inline CBoolTree* Comparison(const std::wstring& left, const std::wstring& op, const std::wstring& right) {
    // The order of the two AddOperand calls decides the sides: the left operand goes in first. The
    // tree is returned as a raw pointer for a node to take with its condition parameter.
    auto* condition = new CBoolTree(op);
    condition->AddOperand(new CArithTree(left));
    condition->AddOperand(new CArithTree(right));
    return condition;
}
// Compares two literals, so the outcome does not depend on any variable a test has added.
inline CBoolTree* FalseCondition() {
    return Comparison(L"1", L"eq", L"0");
}
inline CBoolTree* TrueCondition() {
    return Comparison(L"1", L"eq", L"1");
}

inline CNodeInfo LongByValue(const std::wstring& value) {
    return CNodeInfo({{L"name", L"p"}, {L"type", L"LONG"}, {L"passed", L"byVal"}, {L"value", value}}, nullptr,
                     L"Parameter");
}

inline CFunctionNodeInfo* MakeFunction(const std::wstring& name, Attributes extra = {},
                                       const std::vector<CNodeInfo>& parameters = {},
                                       CBoolTree* condition = nullptr) {
    // The attributes are a copy, so the caller's map is not changed. The name argument overrides a
    // "name" in the map, whereas a "type" already there is kept: MakeFunction(L"Pass") gets
    // PassFailTest, and a caller can still ask for another type.
    extra[L"name"] = name;
    if (extra.count(L"type") == 0)
        extra[L"type"] = L"PassFailTest";
    // The caller must pass this raw pointer on to an owner: the display tree, the engine's init or
    // exit list, or a smart pointer.
    return new CFunctionNodeInfo(extra, condition, parameters);
}

// A TU log that keeps every write instead of passing it on; a test library installs it during a run.
class CRecordingTULog : public CTULog {
public:
    struct CWrite {
        TEST_STATUS status;
        std::string text;
        bool formatted;
    };
    // Copies the text, so the entry stays valid after the caller's buffer is gone. The text must
    // not be null, since a string is built from it. Of the format, only whether one was given is
    // kept.
    void DoWrite(TEST_STATUS status, eZTLogVerbosity, const CFormatInfo* format, const char* text) override {
        m_Writes.push_back({status, text, format != nullptr});
    }
    void DoWrite(TEST_STATUS status, eZTLogVerbosity, const CFormatInfo* format,
                 const wchar_t* text) override {
        // Converted to UTF-8 so that a test can compare wide and narrow writes in the same way.
        m_Writes.push_back({status, Utf16ToUtf8(text), format != nullptr});
    }
    // Only counts the call and does not forward it to the base class, as is also done for the
    // summary dump.
    void InitTest() override { ++m_InitTests; }
    void DumpSummaryCounts() override { ++m_Dumps; }

    std::vector<CWrite> m_Writes;
    int m_InitTests = 0;
    int m_Dumps = 0;
};

struct CMessage {
    std::uint32_t message;
    std::uint64_t wParam;
    std::uint64_t lParam;
};

// SetUp builds the windows first, then the process-wide settings, the suite log and the recorder,
// and last the engine. A test then adds items, usually calls CheckAll, runs the suite and reads
// the outcome from the recorder, the run log, the pane or the recorded messages.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Tree = std::make_unique<CTreeWithDataCtrl>();
        // The display is built on a reference to the tree, and the output on a reference to the
        // pane, so each control has to exist first and must outlive its user.
        m_Display = std::make_unique<CDocDisplay>(*m_Tree);
        m_Pane = std::make_unique<CRichEditCtrl>();
        m_Output = std::make_unique<CDocOutput>(*m_Pane);
        CMainWinState::SetMainWnds(&m_MainWnd, *m_Display, *m_Output);
        AfxSetMainWnd(&m_MainWnd);
        m_MainWnd.SetMessageHandler(
            [this](std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
                m_Messages.push_back({message, wParam, lParam});
            });
        m_Tree->SetInvalidateHandler([this](bool) { ++m_Redraws; });
        // Answers every dialog with IDOK at once, so a run never waits for an operator. The
        // request is kept for the test to inspect.
        platform::SetDialogHandler([this](const CDialogRequest& request) {
            m_Dialogs.push_back(request);
            return IDOK;
        });
        // The update is counted before the test's own hook runs, so a hook that reads m_Updates
        // sees the current update included.
        CUIUpdate::GetUIUpdate()->SetHandler([this](bool force) {
            ++m_Updates;
            if (m_OnUpdate)
                m_OnUpdate(force);
        });
        CLimitSingleExecute::SetLockPath(m_Temp / "lock");

        CAppState& app = *CAppState::m_sTheApp;
        app.m_pTULog = nullptr;
        app.m_Validation = 0;
        app.m_RunType = eNormalRun;
        // Selector 0 together with no ini arguments gives a wait period of 0, so runs do not pause
        // between tests.
        app.m_WaitSelector = 0;
        app.m_pIniArgs = nullptr;
        app.m_LogVerbosity = 5;
        app.m_MinDisplayUpdateTime = 0;
        m_Log = std::make_unique<CTestSuiteLog>(m_Temp / "logs");
        // The application state gets a plain pointer, while m_Log stays the owner.
        app.m_pSuiteLog = m_Log.get();

        m_Recorder = std::make_unique<CDLLWrapper>(RecorderPath().c_str(), false);
        // A fatal check, because the reset that follows calls straight into the library and cannot
        // work without it.
        ASSERT_TRUE(m_Recorder->IsValid()) << "the engine recorder library is missing";
        // The recorder's list lives in the library and not in the fixture, so calls left by an
        // earlier test in the same process must be cleared.
        ResetRecorder();

        m_Engine = std::make_unique<CTestableCallTree>();
        m_Engine->SetDLLName(RecorderPath());
        m_Engine->SetCurrentXMLFileName(L"suite.xml");
    }

    // The engine goes first, while the tree still exists, and deletes its own init and exit nodes.
    // The tree then deletes the nodes of its items, and the process state is restored last.
    // GoogleTest also calls this when SetUp fails, and resetting an engine that was never made
    // does nothing.
    void TearDown() override {
        m_Engine.reset();
        m_Tree->DeleteAllItems();
        m_State.Restore();
    }

    // Builders: the items go into the display tree at the level given, as the parser inserts them.
    CNodeInfo* AddRoot() {
        auto* root = new CNodeInfo({{L"name", L"suite"}}, nullptr, L"Root");
        // The tree item owns the node from here on, so the returned pointer is only for lookups
        // and ends with the item.
        m_Engine->AddToTree(0, L"suite", reinterpret_cast<std::uintptr_t>(root));
        return root;
    }
    // Items must be added in document order, since the level alone says where one belongs: an item
    // at level 2 goes under the latest one at level 1, and another at level 1 starts a sibling.
    CGroupNodeInfo* AddGroup(int level, const std::wstring& name, Attributes attributes = {},
                             CBoolTree* condition = nullptr) {
        attributes[L"name"] = name;
        auto* group = new CGroupNodeInfo(attributes);
        group->AddCondition(condition);
        m_Engine->AddToTree(level, name.c_str(), reinterpret_cast<std::uintptr_t>(group));
        return group;
    }
    CFunctionNodeInfo* AddFunction(int level, const std::wstring& name, Attributes extra = {},
                                   const std::vector<CNodeInfo>& parameters = {},
                                   CBoolTree* condition = nullptr) {
        CFunctionNodeInfo* function = MakeFunction(name, std::move(extra), parameters, condition);
        m_Engine->AddToTree(level, name.c_str(), reinterpret_cast<std::uintptr_t>(function));
        return function;
    }
    void AddLong(const std::wstring& name, const std::wstring& value) {
        Attributes attributes{{L"name", name}, {L"type", L"LONG"}, {L"value", value}};
        CVariableList::AddLocal(attributes);
    }

    // Every node counts its subtree and starts fully checked, as after a parse.
    void CheckAll() { CountSubtree(m_Tree->GetRootItem()); }
    // Compares node addresses, not names, so two functions of the same name stay distinct. Returns
    // null when the node is not in the tree, as for init and exit nodes.
    HTREEITEM ItemOf(const CNodeInfo* node) const {
        for (HTREEITEM item = m_Tree->GetRootItem(); item != nullptr; item = Next(item))
            if (m_Tree->GetItemNode(item) == node)
                return item;
        return nullptr;
    }
    void Uncheck(const CNodeInfo* node) { m_Tree->UpdateChecks(ItemOf(node), 0, 1); }

    // The suite's first init function installs the TU log, as a harness library does; the run itself
    // starts without one.
    void InstallTULogAtInit(CTULog& tuLog) {
        // The address travels as a variable: "tulog" holds it as an integer, and the PVOID
        // parameter below names that variable, so the init function receives the pointer. The log
        // object must therefore outlive the run.
        CVariable address;
        address.SetRawValue(reinterpret_cast<std::uintptr_t>(&tuLog));
        CVariableList::AddVariable(L"tulog", address);
        m_Engine->AddInitNode(
            MakeFunction(L"InstallTULog", {},
                         {CNodeInfo({{L"type", L"PVOID"}, {L"passed", L"byVal"}, {L"value", L"tulog"}},
                                    nullptr, L"Parameter")}));
    }

    void Run(ERunType runType = eNormalRun) { m_Engine->CallTree(runType, m_Log.get()); }
    // Runs the suite while another thread, as the operator would, cancels it once the run is inside the
    // recorder's Block function, and then lets Block return.
    void RunCancellingInBlock() {
        // The order matters: waiting for Block ensures that the run is under way, and cancelling
        // before the release ensures that the request is already set when Block returns. The suite
        // must contain a call to Block, or the wait cannot succeed.
        std::thread operatorThread([this] {
            ASSERT_TRUE(WaitUntil([this] { return BlockEntered(); }));
            m_Engine->Cancel();
            ReleaseBlock();
        });
        Run();
        // A thread must be joined before its object is destroyed, and the join also means that
        // Cancel has ended before the test looks at the results.
        operatorThread.join();
    }

    // The library returns one text with a line per call. Splitting "A\nB\n" gives A and B with no
    // empty entry at the end, and an empty text gives an empty list.
    std::vector<std::string> Calls() const {
        auto calls = reinterpret_cast<const char* (*)()>(m_Recorder->GetFunction(L"EngineRecorderCalls"));
        std::vector<std::string> lines;
        std::istringstream in(calls());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    void ResetRecorder() const {
        reinterpret_cast<void (*)()>(m_Recorder->GetFunction(L"EngineRecorderReset"))();
    }
    // RunCancellingInBlock polls this from the operator thread while the run occupies the test's
    // own thread.
    bool BlockEntered() const {
        return reinterpret_cast<bool (*)()>(m_Recorder->GetFunction(L"EngineRecorderBlockEntered"))();
    }
    void ReleaseBlock() const {
        reinterpret_cast<void (*)()>(m_Recorder->GetFunction(L"EngineRecorderRelease"))();
    }

    // The test logs of this run as they were last written, in the order they were opened.
    std::vector<CTestLogRecord> Records() const {
        std::vector<CTestLogRecord> records;
        CTestSuiteLog::ReadRunLog(m_Log->RunLogPath(), m_Log->RunLogStart(),
                                  [&](const CTestLogRecord& record) {
                                      // A log can be written more than once under the same id. The
                                      // newer record replaces the older in place, so ids 1, 2, 1
                                      // give two records: the last state of 1, then 2.
                                      for (CTestLogRecord& known : records)
                                          if (known.id == record.id) {
                                              known = record;
                                              // Leaves only the callback, so reading goes on with
                                              // the next record.
                                              return;
                                          }
                                      records.push_back(record);
                                  });
        return records;
    }
    std::vector<std::string> RecordNames() const {
        std::vector<std::string> names;
        for (const CTestLogRecord& record : Records())
            names.push_back(record.name);
        return names;
    }
    // Reads the run log afresh on each call and returns the first match in opening order, unlike
    // FindRecordStarting, which returns the last.
    std::optional<CTestLogRecord> FindRecord(const std::string& name) const {
        for (const CTestLogRecord& record : Records())
            if (record.name == name)
                return record;
        return std::nullopt;
    }
    // The latest record whose name begins with `prefix` (an engine entry names where it happened after
    // its kind).
    std::optional<CTestLogRecord> FindRecordStarting(const std::string& prefix) const {
        std::optional<CTestLogRecord> found;
        // Runs through all records without stopping, so a later match overwrites an earlier one.
        // Searching backwards from position 0 can only match at the very start, which makes it a
        // prefix test.
        for (const CTestLogRecord& record : Records())
            if (record.name.rfind(prefix, 0) == 0)
                found = record;
        return found;
    }

    // The output pane after moving everything queued into it.
    std::wstring PaneText() {
        // Text written during a run may still be queued in the output, so it has to be moved over
        // before the pane is read.
        m_Output->Update();
        return m_Pane->GetText();
    }
    // The format of the first character of `text` in the pane; fails the test when it is absent.
    CHARFORMAT2W FormatOf(const std::wstring& text) {
        const std::wstring pane = PaneText();
        const std::size_t at = pane.find(text);
        EXPECT_NE(at, std::wstring::npos) << "not in the pane: " << std::string(text.begin(), text.end());
        // The check above does not stop the function, so a missing text falls back to position 0
        // instead of passing on an invalid index.
        return m_Pane->GetCharFormatAt(at == std::wstring::npos ? 0 : static_cast<std::int32_t>(at));
    }
    static bool IsBoldRed(const CHARFORMAT2W& format) {
        // A COLORREF holds red in its lowest byte, so 0x0000FF is pure red. The bold flag and the
        // weight of 700 must both be set as well.
        return (format.dwEffects & CFE_BOLD) != 0 && format.wWeight == 700 && format.crTextColor == 0x0000FF;
    }
    static bool IsItalic(const CHARFORMAT2W& format) { return (format.dwEffects & CFE_ITALIC) != 0; }

    // Members are destroyed in reverse order, so this one goes last. For the same reason the
    // display comes after the tree, the output after the pane, and the engine after the log and
    // the recorder.
    CProcessState m_State;
    CTempFolder m_Temp;
    CWnd m_MainWnd;
    std::unique_ptr<CTreeWithDataCtrl> m_Tree;
    std::unique_ptr<CDocDisplay> m_Display;
    std::unique_ptr<CRichEditCtrl> m_Pane;
    std::unique_ptr<CDocOutput> m_Output;
    std::unique_ptr<CTestSuiteLog> m_Log;
    std::unique_ptr<CDLLWrapper> m_Recorder;
    std::unique_ptr<CTestableCallTree> m_Engine;
    std::vector<CDialogRequest> m_Dialogs;
    std::vector<CMessage> m_Messages;
    // Empty unless a test sets it, to act in the middle of a run whenever the interface is
    // updated.
    std::function<void(bool)> m_OnUpdate;
    int m_Updates = 0;
    int m_Redraws = 0;

private:
    // Gives the next item in pre-order from the tree alone, so searching with it does not move the
    // engine's own walk position.
    HTREEITEM Next(HTREEITEM item) const {
        if (HTREEITEM child = m_Tree->GetChildItem(item))
            return child;
        // Starts with the item itself and climbs until some ancestor has a next sibling. After the
        // last child of A this reaches A and returns its sibling, and after the last item of the
        // tree it returns null.
        for (; item != nullptr; item = m_Tree->GetParentItem(item))
            if (HTREEITEM sibling = m_Tree->GetNextSiblingItem(item))
                return sibling;
        return nullptr;
    }
    std::uint64_t CountSubtree(HTREEITEM item) {
        // The item counts itself, so a leaf gives 1. For a root holding group A with one function,
        // plus another function beside A, A gets 2 and the root 4.
        std::uint64_t total = 1;
        for (HTREEITEM child = m_Tree->GetChildItem(item); child != nullptr;
             child = m_Tree->GetNextSiblingItem(child))
            total += CountSubtree(child);
        if (CNodeInfo* node = m_Tree->GetItemNode(item)) {
            node->SetTotalDescendents(total);
            node->SetAllChecks();
        }
        // State 1 is the only one that the engine's IsChecked accepts.
        m_Tree->SetCheck(item, 1);
        return total;
    }
};

} // namespace engine_test
