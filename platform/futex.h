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
// wake-up, a signal, or a word that no longer holds `expected`.
inline void FutexWait(const void* word, std::uint32_t expected, std::int64_t nanoseconds)
{
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &timeout, nullptr, 0);
}

// Wakes every waiter on the word.
inline void FutexWakeAll(const void* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Monotonic nanoseconds, as kept in pages shared with helpers.
inline std::int64_t MonotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace hv::platform
