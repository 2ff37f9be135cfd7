#pragma once
// The page a wake-up helper shares with the service while it stays on one file's condition:
// callers post wake-ups of that file into it (one atomic step and a futex wake, no answer to
// wait for), and the helper makes them, one wake-up call for all posted since its last. The
// helper leaves the file after a while without posts, and the helpers' thread can close the
// page to have it leave; either way no post is left without its wake-up: a post either counts
// before the page closes, and is made before the helper leaves, or fails, and the caller hands
// the wake-up to the helpers' thread.
//
// The page is an anonymous shared mapping made before the helper is forked, so only the
// service and that helper can reach it, and its words are trusted.
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace hv::platform {

class CWakePage
{
public:
    // A page that children forked after this share; null when none can be mapped.
    static std::shared_ptr<CWakePage> Make();

    // The service's side, under the helpers' lock.
    // Makes the page ready for a new job while its helper is idle: no posts, open.
    void Open();
    // Posts the wake-up asked for as `ticket` (tickets rise); false when the page is closed.
    bool Post(std::uint64_t ticket);
    // Closes the page: nothing more is posted; the helper serves what was and leaves.
    void Close();
    bool Closed() const;
    // Whether a post waits for its wake-up.
    bool Outstanding() const;
    // The highest ticket whose wake-up call has been made.
    std::uint64_t ServedTicket() const;
    // When the helper was last seen outside a wake-up call (monotonic nanoseconds).
    std::int64_t LastSign() const;

    // The helper's side (it runs only in the helper process): wakes `condition` for the posts
    // until the page is closed, nothing was posted for `stay` nanoseconds, or the process
    // `parent` is gone. Makes only system calls and the C library's wake-up call.
    void Serve(pthread_cond_t* condition, std::int64_t stay, pid_t parent);

private:
    CWakePage() = default;
    static constexpr std::uint32_t kClosed = 0x8000'0000u;
    static constexpr std::uint32_t kCount = ~kClosed;

    std::atomic<std::uint32_t> m_Posts{0};  // posts made (wrapping) and kClosed; futex word
    std::atomic<std::uint32_t> m_Served{0}; // posts served
    std::atomic<std::uint64_t> m_Ticket{0}; // the latest ticket posted
    std::atomic<std::uint64_t> m_ServedTicket{0};
    std::atomic<std::int64_t> m_LastSign{0};
};

} // namespace hv::platform
