#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends the test program with a failure when a test is still running after `seconds` (a hang):
// a thread caught for ever in a queue file or an event loop cannot be freed otherwise.
class Watchdog
{
public:
    explicit Watchdog(int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Finished = false;
    std::thread m_Thread;
};
