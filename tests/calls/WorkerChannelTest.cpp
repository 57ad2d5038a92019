// The worker's channel between two threads over one block: messages of every text length arrive as
// sent, a text longer than the block in pieces, and a wait that is given up ends the sending.
#include "calls/WorkerChannel.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using calls_detail::CWorkerChannel;
using calls_detail::EMessage;

std::string Pattern(std::size_t length, char first) {
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(first + i % 23);
    return text;
}

TEST(WorkerChannel, MessagesOfEveryLengthArriveAsSentBothWays) {
    platform::CSharedMemory block =
        platform::CSharedMemory::Create(CWorkerChannel::kBlockSize, "ztsuite-test-channel");
    CWorkerChannel engine(block.Data(), true);
    CWorkerChannel worker(block.Data(), false);
    constexpr std::size_t kCapacity = CWorkerChannel::kTextCapacity;
    const std::size_t lengths[] = {0, 1, kCapacity - 1, kCapacity, kCapacity + 1, 2 * kCapacity + 7};
    std::thread other([&] {
        for (std::size_t length : lengths) {
            ASSERT_TRUE(worker.Receive({}));
            EXPECT_EQ(worker.Kind(), EMessage::eLogMessage);
            EXPECT_EQ(worker.Word(0), length);
            EXPECT_EQ(worker.Word(1), 7u);
            EXPECT_TRUE(worker.Text() == Pattern(length, 'a')) << length << " bytes";
            ASSERT_TRUE(worker.Send(EMessage::eAnswer, {length + 1}, Pattern(length, 'A')));
        }
    });
    for (std::size_t length : lengths) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        ASSERT_TRUE(engine.Send(EMessage::eLogMessage, {length, 7}, Pattern(length, 'a'), [] { return true; }));
        ASSERT_TRUE(engine.Receive([] { return true; }));
        EXPECT_EQ(engine.Kind(), EMessage::eAnswer);
        EXPECT_EQ(engine.Word(0), length + 1);
        EXPECT_EQ(engine.Word(5), 0u) << "a word not sent reads as 0";
        EXPECT_TRUE(engine.Text() == Pattern(length, 'A'));
    }
    other.join();
}

TEST(WorkerChannel, ASenderOfPiecesGivesUpWhenTheOtherSideStopsTakingThem) {
    platform::CSharedMemory block =
        platform::CSharedMemory::Create(CWorkerChannel::kBlockSize, "ztsuite-test-channel");
    CWorkerChannel engine(block.Data(), true);
    int asked = 0;
    // Nobody takes the first piece: the sender waits, asks, and gives up when told to.
    EXPECT_FALSE(engine.Send(EMessage::eAnswer, {}, std::string(CWorkerChannel::kTextCapacity + 1, 'x'),
                             [&] { return ++asked < 2; }));
    EXPECT_EQ(asked, 2);
}

} // namespace
