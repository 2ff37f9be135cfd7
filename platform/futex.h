#pragma once
// The futex calls the queue layer makes on words in memory it shares with other processes, and
// the clock on which it keeps the times it shares with them.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <ctime>

namespace hv::platform {

// Waits while the word holds `expected`, at most `nanoseconds` (relative); returns early on a
// wake-up, a signal, or a word that no longer holds `expected`. True when a wake-up ended it.
// A word whose page is gone from its mapping fails the call (EFAULT), raising no signal.
inline bool FutexWait(const void* word, std::uint32_t expected, std::int64_t nanoseconds)
{
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    return ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0) == 0;
}

// Wakes at most `count` waiters on the word.
inline void FutexWake(const void* word, int count)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Wakes every waiter on the word.
inline void FutexWakeAll(const void* word)
{
    FutexWake(word, INT_MAX);
}

// Monotonic nanoseconds, as kept in pages shared with helpers.
inline std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace hv::platform
