#include "tests/support/futex_wait.h"

#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The number of the system call the thread is blocked in, or "running" (the first field).
std::string BlockedCall(pid_t pid, pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                       "/syscall");
    std::string call;
    file >> call;
    return call;
}

} // namespace

bool SleepsInFutexWait(pid_t pid, pid_t tid)
{
    return BlockedCall(pid, tid) == std::to_string(SYS_futex);
}

bool SleepsInWaitOrPause(pid_t pid, pid_t tid)
{
    const std::string call = BlockedCall(pid, tid);
    return call == std::to_string(SYS_futex) || call == std::to_string(SYS_nanosleep) ||
           call == std::to_string(SYS_clock_nanosleep);
}

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}
