// A child's standard output read through a pipe, as the console of several units reads where each socket's
// console serves: what it writes arrives, a wait without output is only a wait, and its end is seen.
#include "platform/ChildProcess.h"
#include "platform/OutputPipe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(OutputPipe, WhatTheChildWritesArrivesAndItsEndIsSeen) {
    platform::COutputPipe pipe;
    platform::CChildProcess child = platform::CChildProcess::Start(
        "/bin/sh", {"-c", "echo serving; sleep 0.2; echo more"}, {pipe.WriteEnd()}, {1});
    pipe.CloseWriteEnd();
    std::string said;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pipe.Read(said, std::chrono::milliseconds(50)))
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the output never ended: " << said;
    EXPECT_EQ(said, "serving\nmore\n");
    platform::ChildEnd end;
    child.Kill(end); // reaps it; it has ended
    EXPECT_TRUE(end.exited);
}

TEST(OutputPipe, AWaitWithoutOutputAppendsNothingAndIsNoEnd) {
    platform::COutputPipe pipe; // this process holds the writing end: the output has not ended
    std::string said = "kept";
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(pipe.Read(said, std::chrono::milliseconds(30)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(25));
    EXPECT_EQ(said, "kept");
    pipe.CloseWriteEnd();
    EXPECT_FALSE(pipe.Read(said, std::chrono::milliseconds(30))) << "no writer is left";
}

} // namespace
