// The single-instance guard against a second real process holding, releasing and dying with the claim.
#include "services/LimitSingleExecute.h"

#include "platform/FileLock.h"
#include "services/OutputBuffer.h"
#include "services/UIUpdate.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Tests the single-instance claim, a lock on a file, against a second real process started through
// CChildProcess. The fixture points the guard at a lock file in a folder of its own and gives the
// claim up afterwards. A helper that holds the claim exchanges signal files with the test, while
// one that only tries it answers with its exit code. The guard is shared by the whole process and
// keeps its first result, so a test must call FreeSingleExecute before asking again.
class SingleExecuteTest : public ::testing::Test {
protected:
    void SetUp() override { CLimitSingleExecute::SetLockPath(m_Lock); }
    void TearDown() override {
        // Members are destroyed after TearDown, so the claim is given up while the folder object
        // still exists.
        CLimitSingleExecute::FreeSingleExecute();
        CLimitSingleExecute::SetLockPath("");
    }

    // The first call creates the guard and so tries for the claim; later calls ask that same
    // guard. True means that no other holder was found, which a guard with an unusable lock file
    // reports as well.
    bool ClaimedHere() { return !CLimitSingleExecute::GetSingleExecute()->IsAnotherInstanceRunning(); }

    // A helper process holding the claim, signalling through files in its own folder.
    struct Holder {
        // Declared before the process, so it is destroyed after it and the folder object outlasts
        // the child object.
        CTempFolder signals;
        std::optional<CChildProcess> process;
        bool Sees(const char* name) const {
            return WaitUntil([&] { return std::filesystem::exists(signals / name); });
        }
        // The helper only tests whether the file exists, so it does not matter if it sees the file
        // before the text is in.
        void Tell(const char* name) const { std::ofstream(signals / name) << name; }
    };
    // Returns once the helper has the claim; a helper that was refused signals "busy" instead and
    // the wait fails. A failed ASSERT_TRUE leaves only this function, not the test that called it.
    void StartHolder(Holder& holder) {
        holder.process.emplace(std::vector<std::string>{"hold", m_Lock, holder.signals.Path()});
        ASSERT_TRUE(holder.Sees("held"));
    }

    // 0 means the claim was free (the helper gives it up again before it exits) and 3 that it was
    // held. Other endings, such as a crash or a usage error, become -1 and so match neither
    // expectation.
    int TryInAnotherProcess() {
        CChildProcess child({"try", m_Lock});
        const int status = child.Wait();
        if (CChildProcess::ExitedWith(status, 0))
            return 0;
        if (CChildProcess::ExitedWith(status, 3))
            return 3;
        return -1;
    }

    // Must stay ahead of m_Lock, whose initializer uses it, as members are initialized in the
    // order of declaration.
    CTempFolder m_Dir;
    std::string m_Lock = m_Dir / "ztsuite.lock";
};

TEST_F(SingleExecuteTest, ClaimHeldHereIsSeenByAnyOtherOpenAndProcess) {
    ASSERT_TRUE(ClaimedHere());
    EXPECT_EQ(CLimitSingleExecute::GetSingleExecute()->Path(), m_Lock);
    // The same guard again, not a second claim.
    EXPECT_TRUE(ClaimedHere());

    // A second open within this process is refused too, so the claim does not let its own process
    // in twice. The refused call leaves the handle at -1.
    int handle = -1;
    EXPECT_EQ(platform::TryLockFile(m_Lock, handle), platform::ELockResult::eBusy);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(TryInAnotherProcess(), 3);

    CLimitSingleExecute::FreeSingleExecute();
    EXPECT_EQ(TryInAnotherProcess(), 0);
    ASSERT_EQ(platform::TryLockFile(m_Lock, handle), platform::ELockResult::eLocked);
    platform::UnlockFile(handle);
    EXPECT_EQ(handle, -1);
}

TEST_F(SingleExecuteTest, HolderThatDiesReleasesTheClaim) {
    Holder holder;
    StartHolder(holder);
    EXPECT_FALSE(ClaimedHere());
    // A refused guard is retried only after it is freed.
    CLimitSingleExecute::FreeSingleExecute();

    // SIGKILL gives the helper no chance to free anything, so the claim can only end with the
    // process. Wait must return before the next try, or the helper might still be there.
    holder.process->Kill();
    ASSERT_TRUE(CChildProcess::KilledBy(holder.process->Wait(), SIGKILL));
    EXPECT_TRUE(ClaimedHere());
}

TEST_F(SingleExecuteTest, HolderThatFreesTheClaimLetsTheNextRunTakeIt) {
    Holder holder;
    StartHolder(holder);
    EXPECT_FALSE(ClaimedHere());
    CLimitSingleExecute::FreeSingleExecute();

    // The helper lives on after "released", so the claim taken next was freed by the call and not
    // by the end of the process.
    holder.Tell("release");
    ASSERT_TRUE(holder.Sees("released"));
    EXPECT_TRUE(ClaimedHere());

    // Exit code 0 is reached only through "quit"; a helper that runs into its 60-second limit ends
    // with 4.
    holder.Tell("quit");
    EXPECT_TRUE(CChildProcess::ExitedWith(holder.process->Wait(), 0));
}

TEST_F(SingleExecuteTest, UnusableLockFileIsNotTakenForAnotherRunAndSaysWhy) {
    COutputBuffer pane;
    // Attached only while the guard is created, to show that the guard itself queues no message.
    // It is detached before the checks, so the shared UI object keeps no pointer to this local
    // buffer.
    CUIUpdate::GetUIUpdate()->SetBuffer(&pane);
    const std::string lock = m_Dir / "missing/ztsuite.lock";
    CLimitSingleExecute::SetLockPath(lock);
    CLimitSingleExecute* guard = CLimitSingleExecute::GetSingleExecute();
    CUIUpdate::GetUIUpdate()->SetBuffer(nullptr);
    // Nobody holds it: the guard says the file is unusable, and why, and leaves the telling to the run.
    EXPECT_FALSE(guard->IsAnotherInstanceRunning());
    EXPECT_TRUE(guard->IsUnusable());
    EXPECT_NE(guard->Error().find(lock), std::string::npos) << guard->Error();
    EXPECT_NE(guard->Error().find("No such file or directory"), std::string::npos) << guard->Error();
    EXPECT_EQ(CLimitSingleExecute::LastRefusal().error, guard->Error());
    COutputDataTable* queued = pane.GetText();
    EXPECT_TRUE(queued->empty());
    COutputBuffer::DeleteDataTable(queued);

    // Once the folder exists the same path is an ordinary lock.
    CLimitSingleExecute::FreeSingleExecute();
    // The guard was freed just before because it keeps its first result; creating the folder alone
    // would not change its answer.
    std::filesystem::create_directories(m_Dir / "missing");
    EXPECT_TRUE(ClaimedHere());
    EXPECT_FALSE(CLimitSingleExecute::GetSingleExecute()->IsUnusable());
}

TEST_F(SingleExecuteTest, LockPathPrefersTheChosenPathThenTheEnvironment) {
    struct Env {
        const char* name;
        // Empty when the variable was not set, which is different from set to an empty text; the
        // restore at the end needs to know which.
        std::optional<std::string> saved;
    } env[] = {{"ZTSUITE_LOCK_FILE", {}}, {"XDG_RUNTIME_DIR", {}}};
    for (Env& e : env)
        if (const char* value = std::getenv(e.name))
            e.saved = value;

    // An empty path or variable counts as not given: the third row passes over an empty
    // ZTSUITE_LOCK_FILE and goes on to XDG_RUNTIME_DIR. An empty expected text stands for the
    // fallback path, which is checked by its form.
    struct {
        const char* chosen;
        const char* lockFile;
        const char* runtimeDir;
        std::string expected;
    } cases[] = {
        {"/chosen.lock", "/env.lock", "/run/user/7", "/chosen.lock"},
        {"", "/env.lock", "/run/user/7", "/env.lock"},
        {"", "", "/run/user/7", "/run/user/7/ztsuite.lock"},
        {"", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        CLimitSingleExecute::SetLockPath(c.chosen);
        const char* values[] = {c.lockFile, c.runtimeDir};
        for (int i = 0; i < 2; ++i) {
            if (values[i])
                ::setenv(env[i].name, values[i], 1);
            else
                ::unsetenv(env[i].name);
        }
        const std::string path = CLimitSingleExecute::LockPath();
        if (c.expected.empty()) {
            // The prefix has 13 characters and ".lock" has 5, so a size above 18 leaves room for
            // at least one digit between them. In /tmp/ztsuite-1000.lock, 22 characters long, the
            // first character from 13 on that is no digit stands at 17, which is 22 - 5.
            EXPECT_EQ(path.rfind("/tmp/ztsuite-", 0), 0u) << path;
            ASSERT_GT(path.size(), 18u) << path;
            EXPECT_EQ(path.substr(path.size() - 5), ".lock");
            EXPECT_EQ(path.find_first_not_of("0123456789", 13), path.size() - 5) << path;
        } else {
            EXPECT_EQ(path, c.expected);
        }
    }
    for (Env& e : env) {
        if (e.saved)
            ::setenv(e.name, e.saved->c_str(), 1);
        else
            ::unsetenv(e.name);
    }
}

} // namespace
