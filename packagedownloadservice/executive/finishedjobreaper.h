#pragma once
// Deletes finished jobs soon after they end, on a thread of its own, so that a service that
// receives no further request does not keep its finished jobs (and their plug-ins, loggers
// and buffers) for good. Ends that come close together are handled in one go.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace DAZodOravazore {

class CFinishedJobReaper
{
public:
    // `reap` deletes what has finished; it returns false when it could not run now (the
    // operation lock stayed busy), and is then tried again after the delay.
    CFinishedJobReaper(std::chrono::milliseconds delay, std::function<bool()> reap);
    ~CFinishedJobReaper();
    CFinishedJobReaper(const CFinishedJobReaper&) = delete;
    CFinishedJobReaper& operator=(const CFinishedJobReaper&) = delete;

    // A job has ended: reap after the delay.
    void Wake();
    // Joins the thread; later wakes are ignored. Must not be called while holding a lock that
    // `reap` takes without a time limit.
    void Stop();

private:
    void Run();

    const std::chrono::milliseconds m_Delay;
    std::function<bool()> m_Reap;
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_Pending = false;
    bool m_Stopping = false;
    std::thread m_Thread;
};

} // namespace DAZodOravazore
