// A clean variable store, application state and output queues for every test of the values folder,
// and the texts those queues received.
#pragma once

#include "display/DocOutput.h"
#include "display/MainWinState.h"
#include "services/AppState.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "tests/support/ProcessState.h"
#include "ztsuite/VariableList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ValuesTest : public ::testing::Test {
protected:
    void SetUp() override {
        CVariableList::VarListFin();
        PaneLines();
        VerboseLines();
    }

    void TearDown() override {
        CVariableList::VarListFin();
        PaneLines();
        VerboseLines();
        m_State.Restore();
    }

    static void SetValidation(std::uint8_t flag) { CAppState::m_sTheApp->m_Validation = flag; }

    // Everything queued for the output pane since the last call, one text per item.
    static std::vector<std::wstring> PaneLines() {
        return Take(CMainWinState::GetOutput().GetOutputBuffer());
    }
    // Everything queued as verbose output since the last call.
    static std::vector<std::wstring> VerboseLines() { return Take(CUIUpdate::GetBuffer()); }

    static void AddTyped(const std::wstring& name, const std::wstring& type, const std::wstring& value,
                         bool isDefine = false) {
        CVariableList::AddVariable(name, CVariable(type, value, isDefine));
    }

private:
    static std::vector<std::wstring> Take(COutputBuffer* buffer) {
        COutputDataTable* table = buffer->GetText();
        std::vector<std::wstring> texts;
        for (const COutputEntry& entry : *table)
            if (entry.hasText)
                texts.push_back(entry.text);
        COutputBuffer::DeleteDataTable(table);
        return texts;
    }

    CProcessState m_State;
};

// Runs `call`, which must throw TException, and returns its message ("<no exception>" otherwise).
template <typename TException, typename TCall> std::string MessageOf(TCall&& call) {
    try {
        call();
    } catch (const TException& e) {
        return e.what();
    }
    return "<no exception>";
}
