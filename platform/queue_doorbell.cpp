#include "platform/queue_doorbell.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/helper_process.h"
#include "platform/queue_file_layout.h"

namespace hv::platform {

using namespace queue_file_layout;

// The page the reader and the helper share: what the doorbell does now, and when the helper
// last showed that it runs (monotonic clock, nanoseconds).
struct CQueueDoorbell::Shared
{
    std::atomic<std::uint32_t> state;
    std::atomic<std::int64_t> heartbeat;
};

namespace {

constexpr std::uint32_t kArmed = 0; // waits for a library sender
constexpr std::uint32_t kRang = 1;  // woke the reader; waits to be armed again
constexpr std::uint32_t kQuit = 2;  // ends

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "the shared page is read and written by two processes");

// Each of the helper's waits ends after these at the latest, so that it sees its reader
// gone and shows it runs.
constexpr std::int64_t kWaitLimit = 500'000'000;
constexpr std::int64_t kLockLimit = 100'000'000;
// How long the helper may show no sign before the reader stops relying on it.
constexpr std::int64_t kAliveLimit = 2'000'000'000;
// How long the helper is given to end by itself when the doorbell is taken down: it is woken
// for that, and its waits end within half of this, so only a helper held up inside the
// library's call (a member holding the condition) is killed.
constexpr auto kEndGrace = std::chrono::seconds(1);

std::int64_t MonotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

timespec MonotonicIn(std::int64_t nanoseconds)
{
    const std::int64_t at = MonotonicNow() + nanoseconds;
    return timespec{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
}

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::int64_t limit)
{
    const timespec timeout{static_cast<time_t>(limit / 1'000'000'000),
                           static_cast<long>(limit % 1'000'000'000)};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout,
              nullptr, 0);
}

void FutexWakeAll(void* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// The helper's loop (see the header). It runs in a child forked from a process with threads:
// system calls and the C library's calls on the queue's mutex and condition only.
[[noreturn]] void RingForLibrarySenders(unsigned char* base, CQueueDoorbell::Shared& shared,
                                        pid_t reader)
{
    PrepareHelperChild("queue-doorbell", -1);
    auto* const mutex = reinterpret_cast<pthread_mutex_t*>(base + kMutex);
    auto* const condition = reinterpret_cast<pthread_cond_t*>(base + kReceiveCondition);
    auto* const count = reinterpret_cast<std::uint64_t*>(base + kCountField);
    auto* const blocked = reinterpret_cast<std::uint64_t*>(base + kBlockedReceiversField);
    const auto goOn = [&] {
        shared.heartbeat.store(MonotonicNow());
        return shared.state.load() != kQuit && ::getppid() == reader;
    };
    while (goOn()) {
        if (shared.state.load() == kRang) {
            // Until the reader has taken what it was woken for and arms the doorbell again:
            // the queue's lock is then left to the reader meanwhile.
            FutexWait(shared.state, kRang, kWaitLimit);
            continue;
        }
        // On the wall clock, the one the timed lock that thread checkers watch takes: a clock
        // set back meanwhile lengthens only this helper's wait, and the reader stops relying
        // on a helper that shows no sign for long.
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += kLockLimit;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
        deadline.tv_nsec %= 1'000'000'000;
        int locked = ::pthread_mutex_timedlock(mutex, &deadline);
        if (locked == EOWNERDEAD) {
            // Taken from a holder that died (a mutex made robust): usable again.
            ::pthread_mutex_consistent(mutex);
            locked = 0;
        }
        if (locked != 0) {
            // Held past the limit, or out of shape: looked at again after a pause.
            FutexWait(shared.state, shared.state.load(), kLockLimit);
            continue;
        }
        // Messages that came while the reader was being armed: it is told at once.
        bool ring = __atomic_load_n(count, __ATOMIC_RELAXED) != 0 && shared.state.load() == kArmed;
        bool pause = false;
        if (!ring) {
            // Marked blocked under the queue's mutex, as a library receiver waits, so that
            // no sender misses the mark: every library send while it waits wakes it.
            __atomic_fetch_add(blocked, 1, __ATOMIC_RELAXED);
            const timespec until = MonotonicIn(kWaitLimit);
            const int waited = ::pthread_cond_clockwait(condition, mutex, CLOCK_MONOTONIC, &until);
            __atomic_fetch_sub(blocked, 1, __ATOMIC_RELAXED);
            ring = __atomic_load_n(count, __ATOMIC_RELAXED) != 0;
            pause = waited != 0 && waited != ETIMEDOUT; // a condition out of shape
        }
        ::pthread_mutex_unlock(mutex);
        if (ring) {
            std::uint32_t armed = kArmed;
            shared.state.compare_exchange_strong(armed, kRang);
            FutexWakeAll(count); // the reader waits on the count's low half
        }
        if (pause) {
            // No busy loop on a condition out of shape.
            FutexWait(shared.state, shared.state.load(), kLockLimit);
        }
    }
    ::_exit(0);
}

} // namespace

std::unique_ptr<CQueueDoorbell> CQueueDoorbell::Start(unsigned char* base, UniqueFd file,
                                                      IQueueWaker* waker,
                                                      std::chrono::milliseconds heldUpLimit)
{
    void* const page =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return nullptr;
    }
    auto* const shared = new (page) Shared{};
    shared->state.store(kArmed);
    shared->heartbeat.store(MonotonicNow());
    const pid_t reader = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        RingForLibrarySenders(base, *shared, reader);
    }
    if (pid < 0) {
        ::munmap(page, sizeof(Shared));
        return nullptr;
    }
    return std::unique_ptr<CQueueDoorbell>(
        new CQueueDoorbell(shared, pid, std::move(file), waker, heldUpLimit));
}

CQueueDoorbell::CQueueDoorbell(Shared* shared, pid_t pid, UniqueFd file, IQueueWaker* waker,
                               std::chrono::milliseconds heldUpLimit)
    : m_Shared(shared), m_Pid(pid), m_File(std::move(file)), m_Waker(waker),
      m_HeldUpLimit(heldUpLimit)
{
}

CQueueDoorbell::~CQueueDoorbell()
{
    if (!m_Ended) {
        m_Shared->state.store(kQuit);
        FutexWakeAll(&m_Shared->state);
        if (m_Waker != nullptr && m_File) {
            m_Waker->WakeLibraryWaiter(m_File.get(), kReceiveCondition);
        }
        EndHelperChild(m_Pid, std::chrono::steady_clock::now() + kEndGrace);
    }
    ::munmap(m_Shared, sizeof(Shared));
}

void CQueueDoorbell::Arm()
{
    std::uint32_t rang = kRang;
    if (m_Shared->state.compare_exchange_strong(rang, kArmed)) {
        FutexWakeAll(&m_Shared->state);
    }
}

bool CQueueDoorbell::Working() const
{
    return !m_Ended && MonotonicNow() - m_Shared->heartbeat.load() < kAliveLimit;
}

void CQueueDoorbell::EndIfHeldUp()
{
    const auto silent = std::chrono::nanoseconds(MonotonicNow() - m_Shared->heartbeat.load());
    if (!Ended() && silent >= m_HeldUpLimit) {
        EndHelperChild(m_Pid, std::chrono::steady_clock::now());
        m_Ended = true;
    }
}

bool CQueueDoorbell::Ended()
{
    if (!m_Ended) {
        const pid_t ended = ::waitpid(m_Pid, nullptr, WNOHANG);
        m_Ended = ended == m_Pid || (ended < 0 && errno != EINTR);
    }
    return m_Ended;
}

} // namespace hv::platform
