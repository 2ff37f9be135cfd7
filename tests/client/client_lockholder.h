#pragma once
// A process stopped while it holds the lock inside a queue file; released, it lets go and ends.
#include <signal.h>
#include <sys/wait.h>

#include <string>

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

} // namespace clienttest
