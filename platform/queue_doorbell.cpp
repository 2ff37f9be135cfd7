#include "platform/queue_doorbell.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "platform/futex.h"
#include "platform/queue_file_layout.h"

namespace hv::platform {

using namespace queue_file_layout;

namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "the shared page is read and written by several processes");

// Each of the helper's waits ends after these at the latest, so that it sees its reader
// gone and shows progress.
constexpr std::int64_t kWaitLimit = 500'000'000;
constexpr std::int64_t kLockLimit = 100'000'000;
// The pause after waits that returned early without a message, doubled while that repeats.
constexpr std::int64_t kFirstPause = 10'000'000;
// More blocked receivers than this is a word a member wrote: no process has that many.
constexpr std::uint64_t kMostBlocked = std::uint64_t{1} << 22;

timespec At(std::int64_t nanoseconds)
{
    return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000),
                    static_cast<long>(nanoseconds % 1'000'000'000)};
}

// How often this process has given up the processor to wait: a wait that slept changes it.
long VoluntarySwitches()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The blocked-receivers word, changed under the queue's mutex as a library receiver changes
// it, but checked first: a value no honest peer leaves is taken as none, so that the word
// neither wraps nor stays wrong beyond this helper's next wait.
void MarkBlocked(std::uint64_t* word)
{
    const std::uint64_t now = __atomic_load_n(word, __ATOMIC_RELAXED);
    __atomic_store_n(word, now < kMostBlocked ? now + 1 : 1, __ATOMIC_RELAXED);
}

void UnmarkBlocked(std::uint64_t* word)
{
    const std::uint64_t now = __atomic_load_n(word, __ATOMIC_RELAXED);
    __atomic_store_n(word, now != 0 && now <= kMostBlocked ? now - 1 : 0, __ATOMIC_RELAXED);
}

} // namespace

std::shared_ptr<CQueueDoorbell::Job> CQueueDoorbell::Job::Make(UniqueFd file)
{
    UniqueFd pageFile(::memfd_create("queue-doorbell", MFD_CLOEXEC));
    if (!file || !pageFile || ::ftruncate(pageFile.get(), sizeof(Page)) != 0) {
        return nullptr;
    }
    void* const mapped =
        ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, pageFile.get(), 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    auto* const page = new (mapped) Page{};
    page->state.store(kRunning);
    page->generation.store(0);
    page->pid.store(-1);
    page->lastSign.store(MonotonicNanoseconds());
    page->lastProgress.store(0);
    return std::shared_ptr<Job>(new Job(std::move(file), std::move(pageFile), page));
}

CQueueDoorbell::Job::Job(UniqueFd file, UniqueFd pageFile, Page* page)
    : m_File(std::move(file)), m_PageFile(std::move(pageFile)), m_Page(page)
{
}

CQueueDoorbell::Job::~Job()
{
    ::munmap(m_Page, sizeof(Page));
}

CQueueDoorbell::CQueueDoorbell(std::shared_ptr<Job> job, void (*release)(void*, Job&), void* owner)
    : m_Job(std::move(job)), m_Release(release), m_Owner(owner)
{
}

CQueueDoorbell::~CQueueDoorbell()
{
    m_Job->wanted = false;
    m_Job->Shared().state.store(kQuit);
    FutexWakeAll(&m_Job->Shared().state);
    m_Release(m_Owner, *m_Job);
}

bool CQueueDoorbell::Working() const
{
    const auto limit = std::chrono::nanoseconds(kProgressLimit).count();
    return MonotonicNanoseconds() - m_Job->Shared().lastProgress.load() < limit;
}

pid_t CQueueDoorbell::Pid() const
{
    return m_Job->Shared().pid.load();
}

void CQueueDoorbell::Serve(int file, int pageFile, std::uint32_t generation, pid_t parent)
{
    struct stat info
    {
    };
    if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < static_cast<off_t>(kIndex)) {
        return;
    }
    void* const header = ::mmap(nullptr, kIndex, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (header == MAP_FAILED) {
        return;
    }
    void* const mappedPage =
        ::mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED, pageFile, 0);
    if (mappedPage == MAP_FAILED) {
        ::munmap(header, kIndex);
        return;
    }
    auto* const base = static_cast<unsigned char*>(header);
    Page& shared = *static_cast<Page*>(mappedPage);
    auto* const mutex = reinterpret_cast<pthread_mutex_t*>(base + kMutex);
    auto* const condition = reinterpret_cast<pthread_cond_t*>(base + kReceiveCondition);
    auto* const count = reinterpret_cast<std::uint64_t*>(base + kCountField);
    auto* const blocked = reinterpret_cast<std::uint64_t*>(base + kBlockedReceiversField);
    const auto goOn = [&] {
        shared.lastSign.store(MonotonicNanoseconds());
        return shared.state.load() != kQuit && shared.generation.load() == generation &&
               ::getppid() == parent;
    };
    shared.lastProgress.store(MonotonicNanoseconds());
    // Waits in a row that returned early, without a message and without sleeping, as one on a
    // condition a member wrote into does. A wait that slept and was woken without a message is
    // ordinary (the reader took the message a sender woke this helper for first), as is one
    // such return alone. More are paused after.
    int early = 0;
    while (goOn()) {
        if (early > 1) {
            // No busy loop on a condition or lock a member wrote into.
            const std::int64_t pause =
                std::min<std::int64_t>(kFirstPause << std::min(early - 2, 8), kWaitLimit);
            FutexWait(&shared.state, kRunning, pause);
        }
        // On the wall clock, the one the timed lock that thread checkers watch takes: a clock
        // set back meanwhile lengthens only this helper's wait.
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
            early = std::max(early + 1, 2);
            continue;
        }
        // A message put in while this helper was not marked blocked woke no one: the reader
        // is rung for it now. A ring the reader does not need costs it nothing (it is not
        // waiting then), and the helper waits after it either way, so a message the reader
        // leaves in the queue for a while never makes this a loop.
        if (__atomic_load_n(count, __ATOMIC_RELAXED) != 0) {
            FutexWakeAll(count); // the reader waits on the count's low half
        }
        // Marked blocked under the queue's mutex, as a library receiver waits, so that no
        // sender misses the mark: every library send while it waits wakes it.
        MarkBlocked(blocked);
        const std::int64_t until = MonotonicNanoseconds() + kWaitLimit;
        const timespec limit = At(until);
        const long switches = VoluntarySwitches();
        const int waited = ::pthread_cond_clockwait(condition, mutex, CLOCK_MONOTONIC, &limit);
        const bool slept = VoluntarySwitches() != switches;
        UnmarkBlocked(blocked);
        const bool ring = __atomic_load_n(count, __ATOMIC_RELAXED) != 0;
        ::pthread_mutex_unlock(mutex);
        if (ring) {
            FutexWakeAll(count);
        }
        if (!ring && !slept && (waited != ETIMEDOUT || MonotonicNanoseconds() < until)) {
            ++early;
        } else {
            early = 0;
            shared.lastProgress.store(MonotonicNanoseconds());
        }
    }
    ::munmap(mappedPage, sizeof(Page));
    ::munmap(header, kIndex);
}

} // namespace hv::platform
