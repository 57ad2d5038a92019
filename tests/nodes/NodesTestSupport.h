// Shared fixture of the node tests: restores the application state, the variable store, the window
// registry and the dialog service, and builds small condition and expression trees.
#pragma once

#include "display/MainWinState.h"
#include "platform/Dialogs.h"
#include "services/AppState.h"
#include "tests/support/ProcessState.h"
#include "tests/support/TempFolder.h"
#include "values/ArithTree.h"
#include "values/BoolTree.h"
#include "ztsuite/VariableList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

class NodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CAppState::m_sTheApp->m_RunType = eNormalRun;
        CAppState::m_sTheApp->m_Validation = 0;
    }
    void TearDown() override { m_State.Restore(); }

    static CVariable& Declare(const std::wstring& name, const std::wstring& type, const std::wstring& value) {
        std::map<std::wstring, std::wstring> attributes{{L"name", name}, {L"type", type}, {L"value", value}};
        CVariableList::AddLocal(attributes);
        return CVariableList::GetVariable(name);
    }

    // "eq" of two literals: true when they are equal.
    static CBoolTree* Comparison(const wchar_t* left, const wchar_t* right) {
        auto* tree = new CBoolTree(L"eq");
        tree->AddOperand(new CArithTree(left));
        tree->AddOperand(new CArithTree(right));
        return tree;
    }
    static CBoolTree* Condition(bool value) { return Comparison(L"1", value ? L"1" : L"0"); }
    static CArithTree* Expression(const wchar_t* op, const wchar_t* left, const wchar_t* right) {
        auto* tree = new CArithTree(op);
        tree->AddChild(left);
        tree->AddChild(right);
        return tree;
    }
    // Evaluating it fails: one operand divides by zero.
    static CBoolTree* FailingCondition() {
        auto* tree = new CBoolTree(L"eq");
        tree->AddOperand(Expression(L"div", L"1", L"0"));
        tree->AddOperand(new CArithTree(L"1"));
        return tree;
    }

private:
    CProcessState m_State;
};
