#pragma once
// Lets senders of the message-queue library wake a reader of this code. Such a sender wakes
// only receivers blocked in the library's own wait (they mark themselves in the queue's
// header), never a waiter on the message count, so without help the reader would find its
// message only when its own wait runs out. The doorbell is a job of a wake helper process
// (see CQueueWakeHelper) that waits as a library receiver would: marked blocked, in the
// library's wait on the queue's receive condition. Woken by a sender, or finding messages
// when it comes to wait, it wakes the reader's wait on the message count (it rings), and waits
// again at once: the reader has nothing to do for it.
//
// Nothing the helper reads from the queue is trusted: the blocked-receivers word is checked
// before it is changed and never wraps, and waits that return at once without a message again
// and again (as on a condition a member wrote into) are followed by a growing pause, so no
// loop spins on a word a member wrote. The helper shows progress for a wait that ended as it
// should (by its time limit, with a message, or woken after it slept): the reader relies on
// the doorbell only while it progresses, and the helpers' thread replaces one that shows no
// sign at all for its held-up limit.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueDoorbell
{
public:
    // The page the reader, the helper and the helpers' thread share.
    struct Page
    {
        std::atomic<std::uint32_t> state;
        std::atomic<std::uint32_t> generation;  // a helper of another generation ends
        std::atomic<std::int32_t> pid;          // the helper running it now
        std::atomic<std::int64_t> lastSign;     // monotonic nanoseconds: any turn of its loop
        std::atomic<std::int64_t> lastProgress; // a wait that ended as it should
    };

    // What the helpers' thread keeps of a doorbell: the queue file, the shared page (mapped,
    // and as a descriptor to hand to a helper) and whether the doorbell is still wanted.
    class Job
    {
    public:
        // Null when the page cannot be made.
        static std::shared_ptr<Job> Make(UniqueFd file);
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        int File() const { return m_File.get(); }
        int PageFile() const { return m_PageFile.get(); }
        Page& Shared() const { return *m_Page; }
        std::atomic<bool> wanted{true};

    private:
        Job(UniqueFd file, UniqueFd pageFile, Page* page);
        UniqueFd m_File;
        UniqueFd m_PageFile;
        Page* m_Page;
    };

    // `release` is called once when the handle goes: it wakes the helper's wait on the
    // receive condition, so that the helper ends without waiting for its wait's limit.
    CQueueDoorbell(std::shared_ptr<Job> job, void (*release)(void*, Job&), void* owner);
    ~CQueueDoorbell();
    CQueueDoorbell(const CQueueDoorbell&) = delete;
    CQueueDoorbell& operator=(const CQueueDoorbell&) = delete;

    // True while the helper makes progress: the reader may then wait long, since a library
    // sender's message rings the doorbell.
    bool Working() const;
    // The helper running the doorbell now, -1 before one runs it (for tests and diagnostics).
    pid_t Pid() const;

    // The helper's side: runs the doorbell for the queue file `file` with the shared page in
    // `pageFile` until the doorbell is taken down, its generation is no longer `generation`,
    // or the process `parent` is gone. Makes only system calls and the C library's calls on
    // the queue's mutex and condition.
    static void Serve(int file, int pageFile, std::uint32_t generation, pid_t parent);

    // The page's states.
    static constexpr std::uint32_t kRunning = 0;
    static constexpr std::uint32_t kQuit = 1;
    // How long a helper may show no progress before the reader stops relying on it.
    static constexpr std::chrono::milliseconds kProgressLimit{2000};

private:
    std::shared_ptr<Job> m_Job;
    void (*m_Release)(void*, Job&);
    void* m_Owner;
};

} // namespace hv::platform
