// The harness's run hooks and its view of the settings store.
#include "services/Harness.h"

#include "services/AppState.h"
#include "services/TULog.h"
#include "services/UIUpdate.h"

CTUUserInput::~CTUUserInput() = default;

// Ends what the harness keeps for a run: the status line (which would otherwise keep naming the last
// function), the TU log's in-test marker and the function-executing flag. The pointers are the host's:
// nothing is deleted here.
void Common_EndTestSuite(CTULog*& tuLog, CTUUserInput*& userInput) {
    (void)userInput; // the harness keeps nothing per run for the user-input object
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    ui->SetTestSuiteName(std::wstring());
    ui->m_StatusTextChanged = 1;
    if (tuLog)
        tuLog->m_InTest = 0;
    CAppState::FunctionIsExecuting(false);
}

bool TS_GetRegistryDword(HKEY hive, const wchar_t* subKey, const wchar_t* valueName, std::uint32_t* value) {
    if (!valueName)
        return false;
    std::uint32_t found = 0;
    if (!platform::GetRegistryDword(hive, subKey ? std::wstring(subKey) : std::wstring(), valueName, found))
        return false;
    if (value)
        *value = found;
    return true;
}

void GetZTKey(std::string& key) {
    key = "Software\\ztsuite";
}
