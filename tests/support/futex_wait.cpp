#include "tests/support/futex_wait.h"

#include <fstream>
#include <string>

#include <sys/syscall.h>
#include <unistd.h>

bool SleepsInFutexWait(pid_t pid, pid_t tid)
{
    // The first field is the number of the system call the thread is blocked in, or "running".
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                       "/syscall");
    std::string call;
    return static_cast<bool>(file >> call) && call == std::to_string(SYS_futex);
}

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}
