#pragma once
// Whether a thread sleeps in a futex wait (a condition or a lock of the C library), read from
// /proc: a test sees a receiver inside its wait before it sends what should wake it.
#include <sys/types.h>

// Whether thread `tid` of process `pid` is blocked in the futex system call right now.
bool SleepsInFutexWait(pid_t pid, pid_t tid);

// Whether thread `tid` of process `pid` is blocked in a futex wait or a sleep (nanosleep,
// clock_nanosleep): a thread polling for room or a lock is then inside its wait loop.
bool SleepsInWaitOrPause(pid_t pid, pid_t tid);

// The calling thread's id, for the call above.
pid_t CurrentThreadId();
