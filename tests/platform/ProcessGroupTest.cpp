// Process groups as the worker's leftovers are found and ended: by their members in this session only,
// so that a group number another session has reused is never signalled.
#include "platform/ProcessGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// /bin/sleep in a group of its own, in this session or in a new one.
pid_t StartSleep(bool newSession) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, newSession ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
    char program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {program, seconds, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0 ? pid : -1;
}

// Until the child runs sleep in the group it was asked for (posix_spawn returns before it has exec'd).
void AwaitGroup(pid_t pid) {
    for (int i = 0; i < 400; ++i) {
        const auto members = platform::GroupMembers(pid);
        if (members.size() == 1 && members[0].name == "sleep")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(ProcessGroup, AGroupOfThisSessionIsNamedAndEnded) {
    const pid_t pid = StartSleep(false);
    ASSERT_GT(pid, 0);
    AwaitGroup(pid);
    const platform::LeftBehind left = platform::EndGroup(pid, false, std::chrono::seconds(2));
    ASSERT_EQ(left.processes.size(), 1u);
    EXPECT_EQ(left.processes[0].pid, pid);
    EXPECT_EQ(left.processes[0].name, "sleep");
    EXPECT_TRUE(left.killed.empty()) << "sleep ends on SIGTERM";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ProcessGroup, AGroupOfAnotherSessionIsLeftAlone) {
    const pid_t pid = StartSleep(true);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 200 && ::getsid(pid) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const platform::LeftBehind left = platform::EndGroup(pid, false, std::chrono::milliseconds(100));
    EXPECT_TRUE(left.processes.empty());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "still running";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace
