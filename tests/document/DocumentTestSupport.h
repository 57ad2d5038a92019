// The document tests' fixture: real suite files in a temporary folder, loaded through the real schema
// into an engine with registered windows of its own, with scripted dialogs and helpers that read the
// displayed tree back.
#pragma once

#include "tests/services/TestSupport.h"
#include "tests/support/ProcessState.h"

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "document/DOMDocTestSuite.h"
#include "engine/CallTree.h"
#include "nodes/NodeInfo.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/RichText.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/LimitSingleExecute.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/VariableList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace document_test {

inline const std::string kNamespace = "http://schemas.ztsuite.org/2026/ZTTestSuiteSchema.xsd";

inline std::wstring Wide(const std::string& text) {
    return Utf8ToUtf16(text);
}
inline std::string Narrow(const std::wstring& text) {
    return Utf16ToUtf8(text);
}

// A suite document: the TestSuite root in the suite namespace with rootAttributes, holding body.
inline std::string SuiteText(const std::string& body,
                             const std::string& rootAttributes = R"(name="suite" dll="libbench.so")") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TestSuite xmlns=\"" + kNamespace + "\" " +
           rootAttributes + ">\n" + body + "\n</TestSuite>\n";
}

// A suite with the given variables, an empty InitGroup and one Group "G" holding groupBody.
inline std::string GroupSuite(const std::string& groupBody, const std::string& variables = "") {
    return SuiteText("<Variables>" + variables + "</Variables>\n<InitGroup/>\n<Group name=\"G\">\n" +
                     groupBody + "\n</Group>");
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        CAppState& app = *CAppState::m_sTheApp;
        app.m_pTULog = nullptr;
        app.m_Validation = 0;
        app.m_RunType = eNormalRun;
        app.m_WaitSelector = 0;
        app.m_pIniArgs = nullptr;
        app.m_PromptForParams = 0;
        app.m_pSuiteLog = nullptr;
        app.m_BasePath = Wide(ZTSUITE_TEST_LIB_DIR);

        m_Tree = std::make_unique<CTreeWithDataCtrl>();
        m_Display = std::make_unique<CDocDisplay>(*m_Tree);
        m_Pane = std::make_unique<CRichEditCtrl>();
        m_Output = std::make_unique<CDocOutput>(*m_Pane);
        CMainWinState::SetMainWnds(&m_MainWnd, *m_Display, *m_Output);
        AfxSetMainWnd(&m_MainWnd);
        platform::SetDialogHandler([this](const CDialogRequest& request) { return Answer(request); });
        CUIUpdate::GetUIUpdate()->SetHandler([](bool) {});
        CLimitSingleExecute::SetLockPath(m_Temp / "lock");

        m_Engine = std::make_unique<CCallTree>();
        m_Doc = std::make_unique<CDOMDocTestSuite>(*m_Engine);
    }

    void TearDown() override {
        m_Doc.reset();
        m_Engine.reset();
        m_Tree->DeleteAllItems();
        m_State.Restore();
    }

    // Scripted operator: question boxes take the next queued answer, everything else is acknowledged.
    int Answer(const CDialogRequest& request) {
        m_Dialogs.push_back(request);
        if (!request.yesNo)
            return IDOK;
        if (m_Answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << Narrow(request.text);
            return IDNO;
        }
        const int answer = m_Answers.front();
        m_Answers.pop_front();
        return answer;
    }

    // Writes text as a new file of this test's folder and returns its path.
    std::string WriteFile(const std::string& text, const std::string& name = "") {
        const std::string path =
            m_Temp / (name.empty() ? "suite" + std::to_string(++m_Files) + ".xml" : name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Loads a file the way a host does: names it to the engine, then CanLoadDoc.
    bool LoadFile(const std::string& path, const wchar_t* product = L"") {
        m_Engine->SetCurrentXMLFileName(Wide(path));
        return m_Doc->CanLoadDoc(Wide(path).c_str(), product);
    }
    bool Load(const std::string& text, const wchar_t* product = L"") {
        return LoadFile(WriteFile(text), product);
    }

    // The message of the CTestSuiteException that ParseDoc raised; empty when it read the whole document.
    std::string ParseError() {
        try {
            EXPECT_TRUE(m_Doc->ParseDoc());
            return "";
        } catch (const CTestSuiteException& error) {
            return error.what();
        }
    }
    // Loads (which must succeed) and parses text; the parse error or empty.
    std::string Parse(const std::string& text) {
        EXPECT_TRUE(Load(text)) << Narrow(m_Doc->LastError());
        return ParseError();
    }

    HTREEITEM Root() const { return m_Tree->GetRootItem(); }
    std::vector<HTREEITEM> Children(HTREEITEM item) const {
        std::vector<HTREEITEM> children;
        for (HTREEITEM child = m_Tree->GetChildItem(item); child != nullptr;
             child = m_Tree->GetNextSiblingItem(child))
            children.push_back(child);
        return children;
    }
    CNodeInfo* Node(HTREEITEM item) const { return m_Tree->GetItemNode(item); }
    template <class T> T* NodeAs(HTREEITEM item) const { return dynamic_cast<T*>(Node(item)); }
    // The node of the n-th child of the root's first group.
    CNodeInfo* GroupChild(std::size_t n) const {
        const std::vector<HTREEITEM> groups = Children(Root());
        if (groups.empty())
            return nullptr;
        const std::vector<HTREEITEM> children = Children(groups[0]);
        return n < children.size() ? Node(children[n]) : nullptr;
    }

    // The displayed tree, one line per item, indented two blanks per level below the top.
    std::string Outline() const {
        std::string out;
        for (HTREEITEM top = Root(); top != nullptr; top = m_Tree->GetNextSiblingItem(top))
            OutlineOf(top, 0, out);
        return out;
    }

    CProcessState m_State;
    CTempFolder m_Temp;
    CWnd m_MainWnd;
    std::unique_ptr<CTreeWithDataCtrl> m_Tree;
    std::unique_ptr<CDocDisplay> m_Display;
    std::unique_ptr<CRichEditCtrl> m_Pane;
    std::unique_ptr<CDocOutput> m_Output;
    std::unique_ptr<CCallTree> m_Engine;
    std::unique_ptr<CDOMDocTestSuite> m_Doc;
    std::vector<CDialogRequest> m_Dialogs;
    std::deque<int> m_Answers;

private:
    void OutlineOf(HTREEITEM item, int depth, std::string& out) const {
        out +=
            std::string(static_cast<std::size_t>(depth) * 2, ' ') + Narrow(m_Tree->GetItemText(item)) + "\n";
        for (HTREEITEM child : Children(item))
            OutlineOf(child, depth + 1, out);
    }

    int m_Files = 0;
};

} // namespace document_test
