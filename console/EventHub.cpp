// The hub keeps every queue under one lock: updates come from the engine's thread some tens of times a
// second, so one lock costs nothing and keeps every page's events in one order.
#include "console/EventHub.h"

#include <algorithm>

namespace {
// A page that has not read this much is not reading: drop it rather than hold the run's output twice.
constexpr std::size_t kMaxQueuedBytes = std::size_t{256} << 20;
} // namespace

class CEventHub::CClient {
public:
    std::string queued;
    bool dropped = false;
};

std::string CEventHub::Frame(const std::string& event, const std::string& data) {
    std::string frame;
    frame.reserve(event.size() + data.size() + 16);
    frame += "event: ";
    frame += event;
    frame += "\ndata: ";
    frame += data;
    frame += "\n\n";
    return frame;
}

CEventHub::CSlot& CEventHub::SlotNamed(const std::string& name) {
    for (CSlot& slot : m_Slots)
        if (slot.name == name)
            return slot;
    m_Slots.push_back(CSlot{name, {}});
    return m_Slots.back();
}

void CEventHub::QueueLocked(const std::string& frame) {
    for (const auto& client : m_Clients) {
        if (client->dropped)
            continue;
        if (client->queued.size() + frame.size() > kMaxQueuedBytes) {
            client->dropped = true;
            client->queued.clear();
            continue;
        }
        client->queued += frame;
    }
    m_Changed.notify_all();
}

void CEventHub::Send(const std::string& event, const std::string& data) {
    const std::string frame = Frame(event, data);
    std::lock_guard<std::mutex> lock(m_Mutex);
    QueueLocked(frame);
}

void CEventHub::Replace(const std::string& event, const std::string& data) {
    std::string frame = Frame(event, data);
    std::lock_guard<std::mutex> lock(m_Mutex);
    QueueLocked(frame);
    CSlot& slot = SlotNamed(event);
    slot.frames.clear();
    slot.frames.push_back(std::move(frame));
}

void CEventHub::Append(const std::string& event, const std::string& data) {
    std::string frame = Frame(event, data);
    std::lock_guard<std::mutex> lock(m_Mutex);
    QueueLocked(frame);
    SlotNamed(event).frames.push_back(std::move(frame));
}

void CEventHub::Keep(const std::string& slotName, const std::string& event, const std::string& data) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    CSlot& slot = SlotNamed(slotName);
    slot.frames.clear();
    if (!data.empty())
        slot.frames.push_back(Frame(event, data));
}

std::shared_ptr<CEventHub::CClient> CEventHub::Connect() {
    auto client = std::make_shared<CClient>();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const CSlot& slot : m_Slots)
        for (const std::string& frame : slot.frames)
            client->queued += frame;
    if (!m_Closed)
        m_Clients.push_back(client);
    else
        client->dropped = true;
    return client;
}

void CEventHub::Disconnect(const std::shared_ptr<CClient>& client) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), client), m_Clients.end());
}

bool CEventHub::Next(CClient& client, std::string& out, std::chrono::milliseconds wait) {
    out.clear();
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait_for(lock, wait, [&] { return m_Closed || client.dropped || !client.queued.empty(); });
    // What was queued before the end still goes out: the last state a page sees is the final one.
    out.swap(client.queued);
    return !(client.dropped || (m_Closed && out.empty()));
}

void CEventHub::Close() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Closed = true;
    m_Changed.notify_all();
}

std::size_t CEventHub::ClientCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Clients.size();
}
