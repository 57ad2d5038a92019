// Fan-out of the console's live updates to every page that watches it, with what a page that connects
// later needs to catch up: the kept state, replayed as events before anything new.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CEventHub {
public:
    // One watching page. Owned by the connection that serves it; the hub only queues into it.
    class CClient;

    // A server-sent event frame: "event: NAME", one data line (data holds no line break), blank line.
    static std::string Frame(const std::string& event, const std::string& data);

    // Sends the event to every client now.
    void Send(const std::string& event, const std::string& data);
    // Sends it and keeps it as the only event of its slot (named by the event): the latest state.
    void Replace(const std::string& event, const std::string& data);
    // Sends it and adds it to its slot, after the events kept there: a stream such as the pane's.
    void Append(const std::string& event, const std::string& data);
    // Keeps the event as the only one of slot without sending it (the full state behind a delta sent
    // with Send), or, with an empty data, forgets the slot.
    void Keep(const std::string& slot, const std::string& event, const std::string& data);

    // A new client, its queue holding every kept event in the order the slots were first used.
    std::shared_ptr<CClient> Connect();
    void Disconnect(const std::shared_ptr<CClient>& client);
    // Waits up to wait for frames and moves all of them into out (empty on a timeout). False once the
    // hub is closed or the client was dropped for falling too far behind; then the connection ends
    // and the page, reconnecting, catches up from the kept state.
    bool Next(CClient& client, std::string& out, std::chrono::milliseconds wait);
    // Ends every wait; later Connects get clients that end at once.
    void Close();

    std::size_t ClientCount() const;

private:
    struct CSlot {
        std::string name;
        std::vector<std::string> frames;
    };
    CSlot& SlotNamed(const std::string& name);
    void QueueLocked(const std::string& frame);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<CSlot> m_Slots;
    std::vector<std::shared_ptr<CClient>> m_Clients;
    bool m_Closed = false;
};
