// The life mark: held by a living process in memory another maps, let go by the system however the
// holder ends, and seen to be let go by a look at that memory.
#include "platform/SharedMemory.h"
#include "platform/WakeWord.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(LifeMark, IsHeldWhileItsHolderLivesAndLetGoHoweverItEnds) {
    const struct {
        const char* how;
        void (*end)(pid_t holder); // ends the holder, which waits on its pipe meanwhile
    } cases[] = {
        {"killed", [](pid_t holder) { ::kill(holder, SIGKILL); }},
        {"crashed", [](pid_t holder) { ::kill(holder, SIGSEGV); }},
        {"exited", [](pid_t) {}}, // the holder exits once its pipe closes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        platform::CSharedMemory block = platform::CSharedMemory::Create(4096, "ztsuite-test-life-mark");
        void* mark = block.Data();
        ASSERT_TRUE(platform::InitLifeMark(mark));
        EXPECT_FALSE(platform::LifeMarkHeld(mark)) << "nobody holds a new mark";
        int ready[2];
        int stop[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(stop), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const char held = platform::HoldLifeMark(mark) ? 'y' : 'n';
            if (::write(ready[1], &held, 1) != 1)
                ::_exit(2);
            char ignored;
            while (::read(stop[0], &ignored, 1) > 0) {
            }
            ::_exit(3);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char held = 0;
        ASSERT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'y');
        EXPECT_TRUE(platform::LifeMarkHeld(mark));
        EXPECT_TRUE(platform::LifeMarkHeld(mark)) << "looking does not take it";
        c.end(holder);
        ::close(stop[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        ::close(ready[0]);
        EXPECT_FALSE(platform::LifeMarkHeld(mark));
        EXPECT_FALSE(platform::LifeMarkHeld(mark)) << "the second look says the same";
    }
}

} // namespace
