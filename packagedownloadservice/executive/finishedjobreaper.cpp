/*
 * Runs a worker thread that waits for a wake, then waits the delay, then calls the reap callback,
 * repeating until stopped.
 */
#include "packagedownloadservice/executive/finishedjobreaper.h"

#include <utility>

namespace DAZodOravazore {

// m_Thread is the last member, so the mutex, flags and callback are constructed before Run starts.
CFinishedJobReaper::CFinishedJobReaper(std::chrono::milliseconds delay, std::function<bool()> reap)
    : m_Delay(delay), m_Reap(std::move(reap)), m_Thread([this] { Run(); })
{
}

CFinishedJobReaper::~CFinishedJobReaper()
{
    Stop();
}

void CFinishedJobReaper::Wake()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Pending = true;
    m_Condition.notify_all();
}

void CFinishedJobReaper::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        m_Condition.notify_all();
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void CFinishedJobReaper::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        m_Condition.wait(lock, [this] { return m_Pending || m_Stopping; });
        // The delay lets the job's thread end and gathers the ends that follow.
        if (m_Condition.wait_for(lock, m_Delay, [this] { return m_Stopping; })) {
            return;
        }
        m_Pending = false;
        // The mutex is released during the reap, so Wake and Stop never block on it.
        lock.unlock();
        const bool reaped = m_Reap();
        lock.lock();
        // A reap that could not run keeps the work pending, and so does a Wake that arrived during
        // the reap. Either way, the loop goes round for another delay.
        m_Pending = m_Pending || !reaped;
    }
}

} // namespace DAZodOravazore
