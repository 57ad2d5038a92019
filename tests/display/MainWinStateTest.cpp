// The process-wide record of the host's windows, its link with the UI updater, and the dialog title.
#include "display/MainWinState.h"

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "platform/Dialogs.h"
#include "platform/RichText.h"
#include "platform/Window.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"

#include <gtest/gtest.h>

namespace {

// The host's windows as a host would hold them.
struct Host {
    CWnd mainWnd;
    CTreeWithDataCtrl tree;
    CDocDisplay display{tree};
    CRichEditCtrl pane;
    CDocOutput output{pane};
};

class MainWinStateTest : public testing::Test {
protected:
    void SetUp() override { CMainWinState::ResetForTesting(); }
    void TearDown() override {
        CMainWinState::ResetForTesting();
        SetDialogTitle(L"");
    }
};

} // namespace

TEST_F(MainWinStateTest, WithoutRegistrationOutputStillWorks) {
    EXPECT_FALSE(CMainWinState::IsRegistered());
    EXPECT_EQ(CMainWinState::GetMainWnd(), nullptr);
    try {
        CMainWinState::GetDisplay();
        ADD_FAILURE() << "GetDisplay without a registered display must throw";
    } catch (const CZTRunTimeException& e) {
        EXPECT_STREQ(e.what(), "No document display is registered.");
    }
    CDocOutput& fallback = CMainWinState::GetOutput();
    EXPECT_EQ(&fallback, &CMainWinState::GetDocOutput());
    fallback.AppendLine(L"nobody reads this", nullptr);
    fallback.Update();
    _charrange end;
    fallback.GetTextEnd(end);
    EXPECT_GT(end.cpMin, 0);
    fallback.Clear();
    fallback.Update();
}

TEST_F(MainWinStateTest, FirstRegistrationWins) {
    Host first;
    Host second;
    CMainWinState::SetMainWnds(&first.mainWnd, first.display, first.output);
    CMainWinState* instance = CMainWinState::m_sMainWin;
    ASSERT_NE(instance, nullptr);

    CMainWinState::SetMainWnds(&second.mainWnd, second.display, second.output);
    EXPECT_EQ(CMainWinState::m_sMainWin, instance);
    EXPECT_EQ(CMainWinState::GetMainWnd(), &first.mainWnd);
    EXPECT_EQ(&CMainWinState::GetDisplay(), &first.display);
    EXPECT_EQ(&CMainWinState::GetDocDisplay(), &first.display);
    EXPECT_EQ(&CMainWinState::GetOutput(), &first.output);
    EXPECT_EQ(CUIUpdate::GetBuffer(), first.output.GetOutputBuffer());

    // A pointer reset by someone is pointed at the same instance again.
    CMainWinState::m_sMainWin = nullptr;
    CMainWinState::SetMainWnds(&second.mainWnd, second.display, second.output);
    EXPECT_EQ(CMainWinState::m_sMainWin, instance);
    EXPECT_EQ(&CMainWinState::GetOutput(), &first.output);
}

TEST_F(MainWinStateTest, ACopyGoingAwayKeepsTheRegistration) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    { CMainWinState copy(*CMainWinState::m_sMainWin); }
    ASSERT_TRUE(CMainWinState::IsRegistered());
    EXPECT_EQ(&CMainWinState::GetOutput(), &host.output);
}

TEST_F(MainWinStateTest, VerboseLinesAndPaneItemsKeepOneOrder) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    host.output.Append(L"a", nullptr);
    CUIUpdate::GetBuffer()->AddVerbose(std::wstring_view(L"b"), 0, 0x7F007F);
    host.output.Append(L"c", nullptr);
    host.output.Update();
    EXPECT_EQ(host.pane.GetText(), L"abc");
    EXPECT_EQ(host.pane.GetCharFormatAt(1).crTextColor, 0x7F007Fu);
    EXPECT_EQ(host.pane.GetCharFormatAt(2).crTextColor, 0x000000u);

    // Unregistering sends verbose output back to the updater's own buffer.
    CMainWinState::ResetForTesting();
    EXPECT_NE(CUIUpdate::GetBuffer(), host.output.GetOutputBuffer());
    EXPECT_FALSE(CMainWinState::IsRegistered());
}

TEST_F(MainWinStateTest, DialogTitle) {
    EXPECT_EQ(GetDialogTitle(), L"");
    SetDialogTitle(L"Bench 3 \u00E9");
    EXPECT_EQ(GetDialogTitle(), L"Bench 3 \u00E9");

    // Message boxes carry it.
    std::wstring shownTitle;
    platform::SetDialogHandler([&](const CDialogRequest& request) {
        shownTitle = request.title;
        return IDOK;
    });
    AfxMessageBox(L"text");
    platform::SetDialogHandler(nullptr);
    EXPECT_EQ(shownTitle, L"Bench 3 \u00E9");
}
