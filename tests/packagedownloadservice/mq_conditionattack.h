#pragma once
// What a member of the queue files' group can do to a queue's conditions: mark a peer as
// blocked on one, give it a waiter, and take the C library's internal lock of it for good or
// flip that lock as fast as it can. Positions come from the queue library's header layout
// and the C library's public header.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/packagedownloadservice/mq_queuetamper.h"

namespace condition_attack {

// The queue library's header: a 16-byte segment header, an offset pointer and three
// counters, the mutex, the receivers' and the senders' condition, the first waiting entry,
// the blocked senders and the blocked receivers.
constexpr std::size_t kMutexAt = 16 + 4 * 8;
constexpr std::size_t kReceiveConditionAt = kMutexAt + sizeof(pthread_mutex_t);
constexpr std::size_t kSendConditionAt = kReceiveConditionAt + sizeof(pthread_cond_t);
constexpr std::size_t kBlockedSendersAt = kSendConditionAt + sizeof(pthread_cond_t) + 8;
constexpr std::size_t kBlockedReceiversAt = kBlockedSendersAt + 8;
// Where the C library keeps a condition's waiter count (from bit 3 on) and its internal lock
// (the low two bits of the original group size).
constexpr std::size_t kWaiterReferences = offsetof(pthread_cond_t, __data.__wrefs);
constexpr std::size_t kInternalLock = offsetof(pthread_cond_t, __data.__g1_orig_size);

// Marks a peer blocked on the receivers' (or with `senders`, the senders') condition of the
// queue file and gives that condition a waiter; false when the file cannot be mapped.
inline bool MarkBlocked(MappedQueueFile& file, bool senders)
{
    if (!file.Ok()) {
        return false;
    }
    const std::size_t condition = senders ? kSendConditionAt : kReceiveConditionAt;
    file.Put<std::uint64_t>(senders ? kBlockedSendersAt : kBlockedReceiversAt, 1);
    auto* const waiters = reinterpret_cast<unsigned*>(file.Data() + condition + kWaiterReferences);
    __atomic_fetch_add(waiters, 8u, __ATOMIC_RELAXED);
    return true;
}

// Holds the condition's internal lock (taken, with waiters) and returns at once, or with
// `race` flips it until `stop` is set.
inline void TakeInternalLock(MappedQueueFile& file, bool senders, bool race,
                             const std::atomic<bool>& stop)
{
    auto* const lock = reinterpret_cast<unsigned*>(
        file.Data() + (senders ? kSendConditionAt : kReceiveConditionAt) + kInternalLock);
    if (!race) {
        __atomic_fetch_or(lock, 2u, __ATOMIC_RELAXED);
        return;
    }
    while (!stop) {
        __atomic_fetch_or(lock, 1u, __ATOMIC_RELAXED);
        __atomic_fetch_and(lock, ~3u, __ATOMIC_RELAXED);
    }
}

} // namespace condition_attack
