// A recursive lock with an entry count, for process-wide locks taken from several threads.
#pragma once

#include <atomic>
#include <mutex>

class CLockMgr {
public:
    CLockMgr() = default;
    CLockMgr(const CLockMgr&) = delete;
    CLockMgr& operator=(const CLockMgr&) = delete;

    // Enter and count; the same thread may enter again.
    void Enter() {
        m_Mutex.lock();
        ++m_Count;
    }
    // Uncount and leave; must pair with an Enter on the same thread.
    void Leave() {
        --m_Count;
        m_Mutex.unlock();
    }
    // How many entries are held now (by whichever thread holds the lock).
    int EntryCount() const { return m_Count.load(); }

private:
    std::recursive_mutex m_Mutex;
    std::atomic<int> m_Count{0};
};

// Scope guard: enters on construction, leaves on destruction.
class CLockGuard {
public:
    explicit CLockGuard(CLockMgr& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~CLockGuard() { m_Lock.Leave(); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLockMgr& m_Lock;
};
