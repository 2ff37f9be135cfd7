#pragma once
// Holds a client's reader thread in one of its callbacks while closed: the client then takes
// nothing more from its queue, which fills, so that the service's replies wait in the service.
#include <chrono>
#include <condition_variable>
#include <mutex>

class ReaderGate
{
public:
    void Close() { Set(true); }
    void Open() { Set(false); }
    // Called in the client's callbacks: holds while closed.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Holding = m_Closed;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return !m_Closed; });
        m_Holding = false;
    }
    // Waits until the reader is held.
    bool WaitHolding()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_Holding; });
    }

private:
    void Set(bool closed)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Closed = closed;
        }
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Closed = false;
    bool m_Holding = false;
};
