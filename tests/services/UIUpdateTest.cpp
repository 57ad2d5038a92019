// The UI updater: pacing of non-forced updates, its buffer, flags and status text.
#include "services/UIUpdate.h"

#include "services/AppState.h"
#include "services/OutputBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Checks which update calls reach the handler, which buffer the updater hands out, and how its
// flags and status text change. The updater and the application state are shared by the whole
// process, so SetUp saves the minimum update time and TearDown puts it back, along with a neutral
// updater. Record installs a handler that notes the force flag of each call that gets through, so
// m_Calls holds both their number and their order.
class UIUpdateTest : public testing::Test {
protected:
    void SetUp() override { m_SavedMinimum = CAppState::m_sTheApp->m_MinDisplayUpdateTime; }
    void TearDown() override {
        CUIUpdate* ui = CUIUpdate::GetUIUpdate();
        // The handler from Record captures the fixture, so it must be dropped before the fixture
        // is destroyed.
        ui->SetHandler(nullptr);
        ui->SetBuffer(nullptr);
        ui->AbortFunction(false);
        ui->m_StatusTextChanged = 0;
        CAppState::m_sTheApp->m_MinDisplayUpdateTime = m_SavedMinimum;
    }

    void Record() {
        m_Calls.clear();
        CUIUpdate::GetUIUpdate()->SetHandler([this](bool force) { m_Calls.push_back(force); });
    }

    std::vector<bool> m_Calls;
    std::uint32_t m_SavedMinimum = 0;
};

} // namespace

TEST_F(UIUpdateTest, NonForcedUpdatesArePacedByTheMinimumTime) {
    Record();
    CAppState::m_sTheApp->m_MinDisplayUpdateTime = 150;
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    const auto start = std::chrono::steady_clock::now();
    ui->UpdateUI(true);
    ui->UpdateUI(false); // too soon
    CUIUpdate::DoUpdate(false);
    ui->UpdateUI(true); // forced always goes through
    // Taken before the sleep: the expected list assumes that these four calls fit inside the 150
    // ms minimum.
    const bool quick = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150);
    std::this_thread::sleep_for(std::chrono::milliseconds(160));
    // The clock is read once per step: within the step the time is still the one read first.
    ui->UpdateUI(false);
    ui->NextStep();
    ui->UpdateUI(false); // a new step, 160 ms later
    // A between-test wait counts without a clock.
    ui->Waited(200);
    ui->UpdateUI(false);
    if (!quick)
        GTEST_SKIP() << "the machine was too slow to observe the pacing";
    // The two forced calls, then one update let through by NextStep and one by Waited; the other
    // three non-forced calls are dropped.
    EXPECT_EQ(m_Calls, (std::vector<bool>{true, true, false, false}));
}

TEST_F(UIUpdateTest, WithoutAMinimumEveryUpdateGoesThrough) {
    Record();
    CAppState::m_sTheApp->m_MinDisplayUpdateTime = 0;
    for (int i = 0; i < 3; ++i)
        CUIUpdate::DoUpdate(false);
    EXPECT_EQ(m_Calls.size(), 3u);

    // No handler: nothing to call, nothing breaks.
    CUIUpdate::GetUIUpdate()->SetHandler(nullptr);
    CUIUpdate::DoUpdate(true);
}

TEST_F(UIUpdateTest, BufferIsItsOwnUntilAnotherIsSet) {
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    EXPECT_EQ(ui, CUIUpdate::GetUIUpdate());
    COutputBuffer* own = CUIUpdate::GetBuffer();
    ASSERT_NE(own, nullptr);

    COutputBuffer pane;
    ui->SetBuffer(&pane);
    EXPECT_EQ(CUIUpdate::GetBuffer(), &pane);
    CUIUpdate::GetBuffer()->AddVerbose(std::string_view("v"), 0, 0x7F007F);
    EXPECT_EQ(pane.Pending(), 1u);

    // Must come before pane goes out of scope, since locals are destroyed before TearDown runs.
    ui->SetBuffer(nullptr);
    EXPECT_EQ(CUIUpdate::GetBuffer(), own);
}

TEST_F(UIUpdateTest, FlagsAndStatusText) {
    CUIUpdate* ui = CUIUpdate::GetUIUpdate();
    ui->AbortFunction(true);
    EXPECT_TRUE(ui->AbortFunction());
    EXPECT_EQ(ui->m_AbortFunction, 1);
    ui->AbortFunction(false);
    EXPECT_FALSE(ui->AbortFunction());

    // Cleared first, so that the 1 below can only come from SetTestSuiteName.
    ui->m_StatusTextChanged = 0;
    ui->SetTestSuiteName(L"Suite \u00E9");
    EXPECT_EQ(ui->GetStatusText(), L"Suite \u00E9");
    EXPECT_EQ(ui->m_StatusTextChanged, 1);
}
