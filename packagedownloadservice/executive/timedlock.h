#pragma once
// Taking the executive's operation lock with a time limit.
#include <chrono>
#include <mutex>

namespace DAZodOravazore {

// Takes the lock within `wait` on the steady clock. ThreadSanitizer does not see locks taken
// by pthread_mutex_clocklock, which the steady-clock wait uses; under it the deadline is put on
// the system clock.
inline bool TryLockFor(std::unique_lock<std::recursive_timed_mutex>& lock,
                       std::chrono::milliseconds wait)
{
#if defined(__SANITIZE_THREAD__)
    return lock.try_lock_until(std::chrono::system_clock::now() + wait);
#else
    return lock.try_lock_until(std::chrono::steady_clock::now() + wait);
#endif
}

} // namespace DAZodOravazore
