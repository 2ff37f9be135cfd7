/*
 * A page of shared memory lets the service hand wake-ups to a forked helper without waiting for
 * it. m_Posts keeps a wrapping post count in its low 31 bits and the closed flag in its top bit,
 * and it is also the futex word the helper sleeps on. Post bumps the count unless the page is
 * closed. Serve broadcasts once for all posts beyond m_Served, then records the count and the
 * ticket it covered.
 */
#include "platform/queue_wake_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "platform/futex.h"

namespace hv::platform {

namespace {

// Both processes apply these atomics to raw shared memory, so none of them may fall back to a lock
// held in one process's own memory.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the page is read and written by two processes");

// How long a helper staying on a file waits at most before it shows a sign again.
constexpr std::int64_t kSignInterval = 250'000'000;

} // namespace

std::shared_ptr<CWakePage> CWakePage::Make()
{
    void* const mapped = ::mmap(nullptr, sizeof(CWakePage), PROT_READ | PROT_WRITE,
                                MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    // Built in place on the mapping; the deleter runs the destructor and unmaps the page instead
    // of deleting it.
    return std::shared_ptr<CWakePage>(new (mapped) CWakePage, [](CWakePage* page) {
        page->~CWakePage();
        ::munmap(page, sizeof(CWakePage));
    });
}

void CWakePage::Open()
{
    m_Posts.store(0);
    m_Served.store(0);
    m_Ticket.store(0);
    m_ServedTicket.store(0);
    m_LastSign.store(MonotonicNanoseconds());
}

bool CWakePage::Post(std::uint64_t ticket)
{
    // Stored first: whatever the helper serves after it sees this post covers the ticket.
    m_Ticket.store(ticket);
    std::uint32_t posts = m_Posts.load();
    // Masking wraps the count from 0x7FFFFFFF to 0 without setting the flag.
    do {
        if ((posts & kClosed) != 0) {
            return false;
        }
    } while (!m_Posts.compare_exchange_weak(posts, (posts + 1) & kCount));
    FutexWakeAll(&m_Posts);
    return true;
}

void CWakePage::Close()
{
    m_Posts.fetch_or(kClosed);
    FutexWakeAll(&m_Posts);
}

bool CWakePage::Closed() const
{
    return (m_Posts.load() & kClosed) != 0;
}

bool CWakePage::Outstanding() const
{
    return (m_Posts.load() & kCount) != m_Served.load();
}

std::uint64_t CWakePage::ServedTicket() const
{
    return m_ServedTicket.load();
}

std::int64_t CWakePage::LastSign() const
{
    return m_LastSign.load();
}

void CWakePage::Serve(pthread_cond_t* condition, std::int64_t stay, pid_t parent)
{
    std::int64_t lastPost = MonotonicNanoseconds();
    for (;;) {
        const std::int64_t now = MonotonicNanoseconds();
        m_LastSign.store(now);
        std::uint32_t posts = m_Posts.load();
        if ((posts & kCount) != m_Served.load()) {
            // The ticket is read before the broadcast, so the ticket recorded was stored before
            // the wake-up began. Posts counted after the load above stay ahead of m_Served and get
            // another pass.
            const std::uint64_t ticket = m_Ticket.load();
            ::pthread_cond_broadcast(condition);
            m_ServedTicket.store(ticket);
            m_Served.store(posts & kCount);
            lastPost = MonotonicNanoseconds();
            continue;
        }
        // Checked only once nothing is outstanding, so posts counted before the close are still
        // served.
        if ((posts & kClosed) != 0 || ::getppid() != parent) {
            return;
        }
        // Example: with a stay of 1 s and 0.9 s since the last post, the wait below lasts at most
        // 0.1 s.
        const std::int64_t idle = now - lastPost;
        if (idle >= stay) {
            // Leaves unless a post came meanwhile; that one is served first.
            if (m_Posts.compare_exchange_strong(posts, posts | kClosed)) {
                return;
            }
            continue;
        }
        FutexWait(&m_Posts, posts, std::min(stay - idle, kSignInterval));
    }
}

} // namespace hv::platform
