// The fan-out of the console's updates: what a late page catches up with, and one order for every page
// while a publisher and several readers run on threads of their own.
#include "console/EventHub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Polls without waiting and joins what Next hands out. It stops when Next returns false, as it
// does after Close, or when it returns true with an empty string, meaning nothing is queued right
// now.
std::string Drain(CEventHub& hub, CEventHub::CClient& client) {
    std::string all, more;
    while (hub.Next(client, more, 0ms) && !more.empty())
        all += more;
    return all;
}
} // namespace

TEST(EventHub, ALateClientGetsTheKeptStateInSlotOrderThenWhatIsNew) {
    CEventHub hub;
    hub.Replace("tree", "1");
    hub.Append("pane", "a");
    hub.Replace("tree", "2"); // replaces in place: the slot keeps its first position
    hub.Append("pane", "b");
    hub.Send("rows", "delta");        // not kept
    hub.Keep("rows", "rows", "full"); // kept, not sent
    hub.Replace("dialog", "open");
    hub.Keep("dialog", "dialog", ""); // forgotten
    // Connecting only after all the publishing means that what Drain reads next comes from the
    // kept state alone. The slots follow as tree, pane with its two frames, rows; the sent "delta"
    // and the emptied dialog must be absent.
    auto client = hub.Connect();
    EXPECT_EQ(Drain(hub, *client), CEventHub::Frame("tree", "2") + CEventHub::Frame("pane", "a") +
                                       CEventHub::Frame("pane", "b") + CEventHub::Frame("rows", "full"));
    hub.Append("pane", "c");
    EXPECT_EQ(Drain(hub, *client), CEventHub::Frame("pane", "c"));
    hub.Disconnect(client);
    EXPECT_EQ(hub.ClientCount(), 0u);
}

TEST(EventHub, CloseEndsEveryWaitAfterWhatWasQueued) {
    CEventHub hub;
    auto client = hub.Connect();
    std::string got;
    std::thread reader([&] {
        std::string frames;
        // Only false ends this loop. A wait that runs out with nothing to hand over just goes
        // round again.
        while (hub.Next(*client, frames, 5s))
            got += frames;
    });
    hub.Send("ended", "{}");
    hub.Close();
    reader.join();
    // The string is read after the join, so it needs no lock.
    EXPECT_EQ(got, CEventHub::Frame("ended", "{}"));
    std::string frames;
    EXPECT_FALSE(hub.Next(*hub.Connect(), frames, 0ms)) << "a client after the end ends at once";
}

TEST(EventHub, EveryReaderSeesEveryEventInPublishOrder) {
    CEventHub hub;
    constexpr int kEvents = 2000;
    constexpr int kReaders = 4;
    // Sized before the threads start: each reader appends to its own element, and the vector never
    // reallocates under them.
    std::vector<std::string> got(kReaders);
    std::vector<std::thread> readers;
    std::atomic<int> connected{0};
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            auto client = hub.Connect();
            // Counted after Connect, so once the count reaches kReaders every client is known to
            // the hub and the events are fanned out live, not just caught up from kept state.
            ++connected;
            std::string frames;
            while (hub.Next(*client, frames, 5s))
                got[r] += frames;
            hub.Disconnect(client);
        });
    }
    while (connected < kReaders)
        std::this_thread::yield();
    std::string expected;
    for (int i = 0; i < kEvents; ++i) {
        hub.Append("pane", std::to_string(i));
        expected += CEventHub::Frame("pane", std::to_string(i));
    }
    // The readers leave their loops only when Next returns false, so Close has to come before the
    // joins.
    hub.Close();
    for (auto& t : readers)
        t.join();
    for (int r = 0; r < kReaders; ++r)
        EXPECT_EQ(got[r], expected) << "reader " << r;
}
