/*
 * A thread started with the object waits on a condition variable for the given number of seconds.
 * The destructor sets m_Finished under the mutex, notifies the thread and joins it. If the wait
 * ends without m_Finished set, the whole process exits with status 3.
 */
#include "tests/support/watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

Watchdog::Watchdog(int seconds)
{
    m_Thread = std::thread([this, seconds] {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate covers spurious wakeups and a notify that comes before the thread starts
        // waiting.
        if (!m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_Finished; })) {
            std::fprintf(stderr, "Watchdog: the test hangs (more than %d s)\n", seconds);
            // _Exit skips destructors and atexit handlers, which a hung thread could block.
            std::_Exit(3);
        }
    });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Finished = true;
    }
    m_Done.notify_all();
    m_Thread.join();
}
