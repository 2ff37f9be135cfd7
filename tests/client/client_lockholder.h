#pragma once
// A process stopped while it holds the lock inside a queue file; released, it lets go and ends.
// And a bounded run of a client call that such a lock may keep waiting.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"

namespace clienttest {

class StoppedLockHolder
{
public:
    explicit StoppedLockHolder(const std::string& path) : m_Pid(HoldQueueLock(path, true)) {}
    ~StoppedLockHolder() { Release(); }
    StoppedLockHolder(const StoppedLockHolder&) = delete;
    StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

    bool Holds() const { return m_Pid > 0; }
    void Release()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGCONT);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }

private:
    pid_t m_Pid;
};

// Runs `action` on a thread of its own, then `whileWaiting` (when given) here, and waits for
// the action until `bound` after its start; one still running then is freed by `release` and
// counts as not finished. `took` is how long the action ran. A call caught for ever in a queue
// file thus fails its test instead of hanging it.
inline bool RunWithin(std::chrono::steady_clock::duration bound,
                      const std::function<void()>& action, const std::function<void()>& release,
                      std::chrono::steady_clock::duration& took,
                      const std::function<void()>& whileWaiting = {})
{
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread runner([&] {
        action();
        took = Clock::now() - start;
        done = true;
    });
    if (whileWaiting) {
        whileWaiting();
    }
    const bool finished = WaitUntil(
        [&] { return done.load(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(bound - (Clock::now() - start)));
    if (!finished) {
        release();
    }
    runner.join();
    return finished;
}

} // namespace clienttest
