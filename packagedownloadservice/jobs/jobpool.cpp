#include "packagedownloadservice/jobs/jobpool.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace DAZodOravazore {

namespace {

// The key of the task this worker runs, null outside a task.
thread_local const void* t_RunningKey = nullptr;

} // namespace

CJobPool::CJobPool(std::size_t maxThreads)
    : m_MaxThreads(std::max<std::size_t>(maxThreads, 1)), m_Logger(GetLogger("[J ]"))
{
}

CJobPool::~CJobPool()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        m_Waiting.clear();
    }
    m_Work.notify_all();
    for (std::thread& worker : m_Workers) {
        worker.join();
    }
    ReleaseLogger(m_Logger);
}

void CJobPool::Submit(const void* key, std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Waiting.emplace_back(key, std::move(task));
    if (m_Idle >= m_Waiting.size() || m_Workers.size() >= m_MaxThreads) {
        m_Work.notify_one();
        return;
    }
    try {
        m_Workers.emplace_back([this] { Work(); });
    } catch (const std::system_error& error) {
        if (m_Workers.empty()) {
            m_Waiting.pop_back();
            throw;
        }
        // A flood of requests can run into the process limit: the waiting task is served by
        // the workers that run, and the failures do not flood the log.
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "worker start",
                                std::string("Query worker cannot be started: ") + error.what());
    }
    m_Work.notify_one();
}

bool CJobPool::Withdraw(const void* key)
{
    if (t_RunningKey == key) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    const auto waiting = std::find_if(m_Waiting.begin(), m_Waiting.end(),
                                      [key](const auto& entry) { return entry.first == key; });
    if (waiting != m_Waiting.end()) {
        m_Waiting.erase(waiting);
        return true;
    }
    m_Ended.wait(lock, [&] { return m_Running.count(key) == 0; });
    return false;
}

void CJobPool::DropWaiting()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Waiting.clear();
}

bool CJobPool::IsRunningOnThisThread(const void* key)
{
    return key != nullptr && t_RunningKey == key;
}

std::size_t CJobPool::Threads() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Workers.size();
}

void CJobPool::Work()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        ++m_Idle;
        m_Work.wait(lock, [this] { return m_Stopping || !m_Waiting.empty(); });
        --m_Idle;
        if (m_Stopping) {
            return;
        }
        auto [key, task] = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        m_Running.insert(key);
        lock.unlock();
        t_RunningKey = key;
        try {
            task();
        } catch (const std::exception& error) {
            Log(m_Logger, LogLevel::Error,
                std::string("Exception in a pooled job: ") + error.what());
        } catch (...) {
            LogError(m_Logger, "Exception in a pooled job: unknown");
        }
        t_RunningKey = nullptr;
        // The task's owner may be deleted as soon as it sees the task ended: nothing of the
        // task is touched after this.
        task = nullptr;
        lock.lock();
        m_Running.erase(key);
        m_Ended.notify_all();
    }
}

} // namespace DAZodOravazore
