// The process-wide record of the host's windows, its link with the UI updater, and the dialog title.
#include "display/MainWinState.h"

#include "display/DocDisplay.h"
#include "display/DocOutput.h"
#include "display/TreeWithDataCtrl.h"
#include "platform/Dialogs.h"
#include "platform/RichText.h"
#include "platform/Window.h"
#include "services/FormatInfo.h"
#include "services/OutputBuffer.h"
#include "services/RunReporter.h"
#include "services/UIUpdate.h"
#include "ztsuite/Exceptions.h"
#include "ztsuite/TestLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The host's windows as a host would hold them.
struct Host {
    CWnd mainWnd;
    CTreeWithDataCtrl tree;
    // Built on the tree above it, as the output is on the pane, so the order of these members
    // matters.
    CDocDisplay display{tree};
    CRichEditCtrl pane;
    CDocOutput output{pane};
};

class MainWinStateTest : public testing::Test {
protected:
    // The record is process-wide and would carry over from one test to the next. It is cleared on
    // both sides, which also keeps it from pointing at a Host that has gone out of scope.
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
        // Reached only if the call returns instead of throwing.
        ADD_FAILURE() << "GetDisplay without a registered display must throw";
    } catch (const CZTRunTimeException& e) {
        EXPECT_STREQ(e.what(), "No document display is registered.");
    }
    // Unlike the display, the output has a stand-by object, so code that reports without a host
    // needs no check. Both accessors must give the same one.
    CDocOutput& fallback = CMainWinState::GetOutput();
    EXPECT_EQ(&fallback, &CMainWinState::GetDocOutput());
    fallback.AppendLine(L"nobody reads this", nullptr);
    fallback.Update();
    _charrange end;
    fallback.GetTextEnd(end);
    // The text end moves on although no host pane is registered, so positions recorded from it
    // keep their meaning.
    EXPECT_GT(end.cpMin, 0);
    fallback.Clear();
    fallback.Update();
}

TEST_F(MainWinStateTest, FirstRegistrationWins) {
    Host first;
    Host second;
    CMainWinState::SetMainWnds(&first.mainWnd, first.display, first.output);
    // Kept to show that later calls neither replace nor rebuild the instance.
    CMainWinState* instance = CMainWinState::m_sMainWin;
    ASSERT_NE(instance, nullptr);

    CMainWinState::SetMainWnds(&second.mainWnd, second.display, second.output);
    EXPECT_EQ(CMainWinState::m_sMainWin, instance);
    EXPECT_EQ(CMainWinState::GetMainWnd(), &first.mainWnd);
    EXPECT_EQ(&CMainWinState::GetDisplay(), &first.display);
    EXPECT_EQ(&CMainWinState::GetDocDisplay(), &first.display);
    EXPECT_EQ(&CMainWinState::GetOutput(), &first.output);
    // Registration also points the updater at the pane's own queue, so verbose lines and pane
    // items go through one buffer.
    EXPECT_EQ(CUIUpdate::GetBuffer(), first.output.GetOutputBuffer());

    // A pointer reset by someone is pointed at the same instance again.
    CMainWinState::m_sMainWin = nullptr;
    // Passes the second host on purpose: the pointer comes back, but the windows recorded first
    // stay.
    CMainWinState::SetMainWnds(&second.mainWnd, second.display, second.output);
    EXPECT_EQ(CMainWinState::m_sMainWin, instance);
    EXPECT_EQ(&CMainWinState::GetOutput(), &first.output);
}

TEST_F(MainWinStateTest, ACopyGoingAwayKeepsTheRegistration) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    { CMainWinState copy(*CMainWinState::m_sMainWin); }
    // The copy's destructor has run by now and must not have cleared the shared pointer; only the
    // reset does that.
    ASSERT_TRUE(CMainWinState::IsRegistered());
    EXPECT_EQ(&CMainWinState::GetOutput(), &host.output);
}

TEST_F(MainWinStateTest, VerboseLinesAndPaneItemsKeepOneOrder) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    host.output.Append(L"a", nullptr);
    // Takes the updater's route while "a" and "c" take the pane's. Both end in one queue, so the
    // text reads "abc". "b" at position 1 has its own colour, and "c" at position 2 is black
    // again, so that colour did not spill over.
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
    // Answers the message box in place of a real dialog, so the test does not wait for a user.
    platform::SetDialogHandler([&](const CDialogRequest& request) {
        shownTitle = request.title;
        return IDOK;
    });
    AfxMessageBox(L"text");
    // The handler refers to a local variable and is removed before that goes out of scope.
    platform::SetDialogHandler(nullptr);
    EXPECT_EQ(shownTitle, L"Bench 3 \u00E9");
}

namespace {

// A view that keeps the text of every pane item it is told of.
class CPaneView : public IRunObserver {
public:
    void OnPaneItem(const COutputEntry& entry) override {
        // Items arrive on whichever thread queued them, so the list is locked here and when it is
        // read.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Texts.push_back(entry.text);
    }
    // Returns a copy made under the lock, so the caller can compare it while writers go on.
    std::vector<std::wstring> Texts() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::wstring> m_Texts;
};

} // namespace

TEST_F(MainWinStateTest, EveryViewSeesThePanesQueueInItsOrderFromEveryWriter) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    CPaneView first;
    CPaneView second;
    CRunReporter::Attach(&first);
    CRunReporter::Attach(&second);
    CRunReporter::Attach(&first); // once only

    // The writers a run has: the reporter's pane lines and verbose lines, a test library's output call,
    // and a test library writing straight into the queue through its RT_DISPLAY_TEXT pointer.
    COutputBuffer* displayText = host.output.GetOutputBuffer();
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([writer, displayText] {
            for (int i = 0; i < 100; ++i) {
                // Carries writer and number, such as "2:17", so a mismatch names its source.
                const std::string text = std::to_string(writer) + ":" + std::to_string(i);
                switch (writer) {
                case 0:
                    CRunReporter::Current().PaneLine(text.c_str(), nullptr);
                    break;
                case 1:
                    CRunReporter::Current().VerboseAt(0, std::string_view(text), CFormatInfo{});
                    break;
                case 2:
                    ZTOutputText(text.c_str());
                    break;
                default:
                    displayText->AddItem(text.c_str(), nullptr);
                    break;
                }
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();

    // No update ran, so all the items are still in the queue. GetText hands the table over, and
    // the deleter releases it even if a check fails.
    std::unique_ptr<COutputDataTable, void (*)(COutputDataTable*)> queued(displayText->GetText(),
                                                                          &COutputBuffer::DeleteDataTable);
    std::vector<std::wstring> inQueue;
    for (const COutputEntry& entry : *queued)
        inQueue.push_back(entry.text);
    EXPECT_EQ(inQueue.size(), 400u);
    // Comparing whole lists demands that a view is told in the very order in which the items
    // entered the queue, across all four writers. The view attached twice must have each item once
    // as well.
    EXPECT_EQ(first.Texts(), inQueue);
    EXPECT_EQ(second.Texts(), inQueue);

    CRunReporter::Detach(&first);
    CRunReporter::Detach(&second);
    // A single Detach has to be enough for the view attached twice; the count stays at 400.
    CRunReporter::Current().PaneLine("after", nullptr);
    EXPECT_EQ(first.Texts().size(), 400u);
}

TEST_F(MainWinStateTest, AViewMayReportFromAnUpdateAndSeesWhatItQueued) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    struct CEchoView : CPaneView {
        // Reports a line from inside the notification, and that line comes back to the same view
        // through OnPaneItem. This would hang if the notification held a lock that reporting also
        // needs.
        void OnUpdate(bool force) override {
            CRunReporter::Current().PaneLine(force ? "forced" : "paced", nullptr);
        }
    } view;
    CRunReporter::Attach(&view);
    CUIUpdate::DoUpdate(true);
    CRunReporter::Detach(&view);
    // The line break comes from PaneLine. One entry shows that the update told the view once and
    // that its own line was not lost.
    EXPECT_EQ(view.Texts(), (std::vector<std::wstring>{L"forced\r\n"}));
}

TEST_F(MainWinStateTest, ADetachedViewMayGoAtOnceWhileAnotherThreadKeepsWriting) {
    Host host;
    CMainWinState::SetMainWnds(&host.mainWnd, host.display, host.output);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        while (!stop.load())
            CRunReporter::Current().PaneLine("busy", nullptr);
    });
    for (int round = 0; round < 20; ++round) {
        auto view = std::make_unique<CPaneView>();
        CRunReporter::Attach(view.get());
        // Waits for a first line, so the writer is known to be reaching this view when Detach is
        // called.
        while (view->Texts().empty())
            std::this_thread::yield();
        // Must not return while a call into the view is still running on the writer's thread,
        // because the view is destroyed right after it.
        CRunReporter::Detach(view.get());
        view.reset(); // a call still running would now touch freed memory (ASan, TSan)
    }
    stop = true;
    writer.join();
}

// Views come and go while other threads keep telling the views: each view is told while attached,
// nothing reaches it once its Detach has returned, and no call walks a list already freed (ASan, TSan).
TEST_F(MainWinStateTest, ViewsComeAndGoWhileThreadsKeepTellingThem) {
    struct CCountingView : IRunObserver {
        std::atomic<int> told{0};
        std::atomic<bool> detached{false};
        std::atomic<int> toldAfterDetach{0};
        // Both callbacks end here. A call that finds the flag set came after Detach had returned
        // and is counted separately.
        void Count() {
            ++told;
            if (detached.load())
                ++toldAfterDetach;
        }
        void OnUpdate(bool) override { Count(); }
        void OnTreeChanged() override { Count(); }
    };
    CCountingView resident; // attached across every change of the list
    CRunReporter::Attach(&resident);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tellers;
    for (int t = 0; t < 3; ++t) {
        // One thread uses the tree notification and two use the update one, so both ways of
        // walking the list run against the changes.
        tellers.emplace_back([&stop, t] {
            while (!stop.load()) {
                if (t == 0)
                    CRunReporter::Current().TreeChanged();
                else
                    CRunReporter::NotifyUpdate(false);
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        auto view = std::make_unique<CCountingView>();
        CRunReporter::Attach(view.get());
        // Proves that the new view was really told while attached; without this wait it could come
        // and go unnoticed.
        while (view->told.load() == 0)
            std::this_thread::yield();
        CRunReporter::Detach(view.get());
        // Set only after Detach has returned, so a call that Detach waited for is not counted as
        // late.
        view->detached = true;
        // Gives the tellers time to make a late call while the view still exists and can count it.
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield();
        EXPECT_EQ(view->toldAfterDetach.load(), 0) << "round " << round;
        view.reset();
    }
    stop = true;
    for (std::thread& teller : tellers)
        teller.join();
    // The tellers have been joined, so the count read next is final, and the one further
    // notification must leave it unchanged.
    CRunReporter::Detach(&resident);
    const int toldBefore = resident.told.load();
    CRunReporter::NotifyUpdate(false);
    // Rules out an empty pass: equal counts would prove nothing if the view had never been told.
    EXPECT_GT(toldBefore, 0);
    EXPECT_EQ(resident.told.load(), toldBefore);
}
