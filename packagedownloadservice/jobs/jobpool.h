#pragma once
// A bounded set of worker threads that run tasks in the order they were given: however many
// tasks clients cause, no more than the pool's threads run them at once, and the rest wait
// their turn. Workers are started as tasks need them and live until the pool ends.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging/logger.h"
#include "common/logging/ratelimitedlog.h"

namespace DAZodOravazore {

class CJobPool
{
public:
    // At most `maxThreads` (at least one) workers.
    explicit CJobPool(std::size_t maxThreads);
    // Ends the workers once they are idle; no task may be waiting or running by then.
    ~CJobPool();
    CJobPool(const CJobPool&) = delete;
    CJobPool& operator=(const CJobPool&) = delete;

    // Queues `task` under `key` (one task per key at a time). A worker is started when none is
    // idle and the bound allows; a worker that cannot be started is logged (rate-limited) and
    // the task waits for a running one. Throws std::system_error, queuing nothing, when there
    // is no worker at all and none can be started.
    void Submit(const void* key, std::function<void()> task);
    // The task of `key`, when it still waits, is dropped and true returned; a running one is
    // waited for (false). Called by the task itself it waits for nothing (false).
    bool Withdraw(const void* key);
    // Drops every waiting task; running ones go on.
    void DropWaiting();
    // Whether the calling thread is the worker running the task of `key`.
    static bool IsRunningOnThisThread(const void* key);
    std::size_t Threads() const;
    std::size_t MaxThreads() const { return m_MaxThreads; }
    // For the lines that the pool's tasks write once per client request.
    CRateLimitedLog& ClientCausedLog() { return m_ClientCausedLog; }

private:
    void Work();

    const std::size_t m_MaxThreads;
    LoggerHandle m_Logger;
    CRateLimitedLog m_ClientCausedLog;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Work;
    std::condition_variable m_Ended;
    std::deque<std::pair<const void*, std::function<void()>>> m_Waiting;
    std::set<const void*> m_Running;
    std::vector<std::thread> m_Workers;
    std::size_t m_Idle = 0;
    bool m_Stopping = false;
};

} // namespace DAZodOravazore
