// Group and function execution: one function call with its own test log and counts, a group's loop
// over its children with the walk kept in step, and the record of a user's cancel request.
#include "engine/CallTree.h"

#include "calls/DLLWrapper.h"
#include "calls/FunctionNodeInfo.h"
#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "display/TreeWithDataCtrl.h"
#include "nodes/CallableNode.h"
#include "nodes/GroupNodeInfo.h"
#include "nodes/NodeInfo.h"
#include "platform/System.h"
#include "platform/Window.h"
#include "services/AppState.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/TULog.h"
#include "services/TestLog.h"
#include "services/TestSuiteLog.h"
#include "services/UIUpdate.h"
#include "services/Utf.h"
#include "values/BoolTree.h"
#include "ztsuite/Exceptions.h"

#include <cassert>
#include <cstdio>
#include <ios>
#include <new>

namespace {
constexpr COLORREF kBannerColour = 0x7F007F;
constexpr COLORREF kRed = 0x0000FF;
const char kAbortedByUser[] = "TEST SUITE ABORTED BY USER.\n";

unsigned VerboseLevel() {
    return CAppState::m_sTheApp->m_Validation != 0 ? 0u : 5u;
}

CFormatInfo BoldFormat() {
    CFormatInfo format;
    format.setBold(true, 700);
    return format;
}

CFormatInfo BoldRedFormat() {
    CFormatInfo format = BoldFormat();
    format.setColor(kRed);
    return format;
}

// The group's diagnostic line, when it has one, in the group format.
void AddGroupDiagnostic(CGroupNodeInfo* group) {
    wchar_t* text = nullptr;
    group->GetDiagnosticString(&text, false);
    if (text == nullptr)
        return;
    const CFormatInfo groupFormat = BoldFormat();
    COutputBuffer* buffer = CUIUpdate::GetBuffer();
    buffer->AddVerbose(std::wstring_view(L"\n\n"), VerboseLevel(), groupFormat);
    buffer->AddVerbose(std::wstring_view(text), VerboseLevel(), groupFormat);
}
} // namespace

void CCallTree::RedrawTree() {
    if (CMainWinState::IsRegistered())
        CMainWinState::GetDisplay().UpdateDisplay();
}

TEST_STATUS CCallTree::CallFunction(const CString& name, CFunctionNodeInfo* const node) {
    CAppState& app = *CAppState::m_sTheApp;
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    COutputBuffer* buffer = CUIUpdate::GetBuffer();

    buffer->AddVerbose(std::wstring_view(L"\n"), VerboseLevel(), kBannerColour);
    if (!node->Condition())
        return 1;

    CTestLog* testLog = nullptr;
    TEST_STATUS status = 0;
    try {
        node->AddOutputLoc();
        CString label = node->GetAttribute(L"label");
        if (label.empty())
            label = name;
        m_pLog->AddTestLog(Utf16ToUtf8(label).c_str());
        testLog = m_pLog->CurrentTestLog();
        const bool actualTest = node->GetAttribute(L"type") != L"Action";
        testLog->IsActualTest(actualTest);
        testLog->GenerateTempHeader();

        node->SetExecuting(true);
        RedrawTree();
        ui->UpdateUI(false);
        if (app.m_pTULog != nullptr)
            app.m_pTULog->InitTest();

        status = node->Invoke(m_pTestLibrary != nullptr ? m_pTestLibrary->GetModule() : nullptr, name);
        node->SetExecuting(false);

        // What the function itself wrote decides below whether the engine reports for it, so take the
        // counts before the returned status joins the log. Recording the status is what lets a
        // function that returns a failure without writing anything be counted as one.
        const bool reportedForItself = testLog->FailureCount() != 0 || testLog->AbortCount() != 0;
        testLog->RecordStatus(status);

        if (CTestSuiteLog* suiteLog = app.m_pSuiteLog) {
            if (const CTestLog* counted = suiteLog->CurrentTestLog()) {
                node->IncrementRunCount(*counted);
                if (actualTest) {
                    for (CNodeInfo* ancestor = node->ParentNode(); ancestor != nullptr;
                         ancestor = ancestor->ParentNode())
                        ancestor->IncrementRunCount(*counted);
                }
            }
        }

        if (CWnd* mainWnd = AfxGetMainWnd())
            mainWnd->SendMessage(WM_ZT_NODE_RESULT, 0,
                                 reinterpret_cast<std::uintptr_t>(static_cast<CNodeInfo*>(node)));

        if (!TestStatusPasses(status) && (status & TS_WARNING) == 0 && !reportedForItself) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", status);
            const std::string message =
                "Function " + Utf16ToUtf8(name) + " did not succeed.  Return value = " + hex + "\r\n";
            const char* text = message.c_str();
            if (CTULog* tuLog = app.m_pTULog) {
                if ((status & TS_ABORTED) != 0) {
                    tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, text);
                    tuLog->DoWrite(TS_FAILED, CTULog::GetDefaultLogVerbosity(TS_FAILED), nullptr,
                                   "Function did not complete.");
                } else if ((status & TS_FAILED) != 0) {
                    tuLog->DoWrite(TS_FAILED, CTULog::GetDefaultLogVerbosity(TS_FAILED), nullptr, text);
                }
            } else {
                buffer->AddItem(message, BoldRedFormat());
                // Without a TU log nobody else puts the explanation into the test's own record.
                if ((status & TS_ABORTED) != 0)
                    testLog->Write(TS_ABORTED, text);
                else if ((status & TS_FAILED) != 0)
                    testLog->Write(TS_FAILED, text);
            }
        }

        testLog->Close();
        RedrawTree();
        ui->UpdateUI(false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const CZTRunTimeException&) {
        if (testLog != nullptr)
            testLog->Close();
        RedrawTree();
        CUIUpdate::DoUpdate(false);
        throw;
    } catch (const std::ios_base::failure& failure) {
        const std::string line =
            std::string("IO Stream error - cannot write to log: ") + failure.what() + ".";
        CMainWinState::GetOutput().AppendLine(line.c_str(), nullptr);
        return status | TS_ABORTED;
    }

    Sleep(app.m_Validation != 0 ? 0 : m_BetweenTestWaitPeriod);
    return status;
}

void CCallTree::CallGroup(CGroupNodeInfo* const group) {
    const CAppState& app = *CAppState::m_sTheApp;
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    CTreeWithDataCtrl* tree = Tree();
    assert(tree != nullptr && m_CurrentItem != nullptr && "a group runs only from a walk of the tree");
    const bool debugRun = GetRunType() == eDebugRun;

    group->SetExecuting(false);
    AddGroupDiagnostic(group);
    group->SetExecuting(true);

    // Find the last item of the group's subtree, so that every way out leaves the walk there.
    HTREEITEM const groupItem = m_CurrentItem;
    HTREEITEM const nextSibling = tree->GetNextSiblingItem(groupItem);
    // Without a next sibling the walk runs to its end; stopping there also when the sibling is never
    // met keeps the walk from starting over at the root.
    HTREEITEM last = groupItem;
    for (;;) {
        HTREEITEM const before = m_CurrentItem;
        HTREEITEM const next = GetNextItem();
        if (next == nextSibling || next == nullptr) {
            last = before;
            break;
        }
    }

    if (!group->Condition()) {
        m_CurrentItem = last;
        group->SetExecuting(false);
        return;
    }

    group->AddOutputLoc();
    m_CurrentItem = groupItem;
    group->InitIterator();

    if (!m_DoCancel) {
        do {
            if (!debugRun) {
                if (CBoolTree* terminate = group->GetLoopTerminate()) {
                    CUIUpdate::GetBuffer()->AddVerbose(std::wstring_view(L"Checking Loop Termination: "),
                                                       VerboseLevel(), kBannerColour);
                    if (terminate->Evaluate())
                        break;
                } else if (group->IsLoopDone()) {
                    break;
                }
            }
            if (app.m_Validation == 1 && !debugRun)
                AddGroupDiagnostic(group);

            if (!m_DoCancel) {
                for (;;) {
                    HTREEITEM item = GetNextItem();
                    if (item == nullptr || tree->GetParentItem(item) != groupItem)
                        break;
                    RedrawTree();
                    ui->UpdateUI(false);
                    if (CNodeInfo* child = tree->GetItemNode(item)) {
                        child->SetExecuting(true);
                        if (auto* childGroup = dynamic_cast<CGroupNodeInfo*>(child)) {
                            CallGroup(childGroup);
                        } else if (auto* function = dynamic_cast<CFunctionNodeInfo*>(child)) {
                            if (function->GetCheckedDescendents() > 0)
                                CallFunction(function->GetAttribute(L"name"), function);
                        } else if (auto* callable = dynamic_cast<CCallableNode*>(child)) {
                            if (callable->GetCheckedDescendents() > 0)
                                callable->Execute();
                        }
                        child->SetExecuting(false);
                    }
                    RedrawTree();
                    ui->UpdateUI(false);
                    if (m_DoCancel)
                        break;
                }
            }

            m_CurrentItem = groupItem;
            // A group with nothing checked below it, or a debug run, makes exactly one pass.
            if (group->GetCheckedDescendents() == 0 || debugRun)
                break;
            group->StepIterator();
        } while (!m_DoCancel);
    }

    m_CurrentItem = last;
    group->SetExecuting(false);
    if (app.m_Validation == 1) {
        const std::wstring line = L"Exiting group \"" + group->GetAttribute(L"name") + L"\"\n";
        CUIUpdate::GetBuffer()->AddVerbose(std::wstring_view(line), 0, BoldFormat());
    }
}

void CCallTree::HandleUserAbort() {
    CTULog* tuLog = CAppState::m_sTheApp->m_pTULog;
    CTestLog* current = m_pLog != nullptr ? m_pLog->CurrentTestLog() : nullptr;
    if (tuLog != nullptr) {
        if (current != nullptr) {
            current->Open();
            tuLog->DoWrite(TS_ABORTED, CTULog::GetDefaultLogVerbosity(TS_ABORTED), nullptr, kAbortedByUser);
            current->Close();
        }
        return;
    }
    if (current != nullptr) {
        current->Open();
        current->Write(TS_ABORTED, kAbortedByUser);
        current->Close();
    }
    CFormatInfo format = BoldRedFormat();
    CMainWinState::GetOutput().Append((std::string(kAbortedByUser) + "\r\n").c_str(), &format);
}
