#pragma once
// Lets senders of the message-queue library wake a reader of this code. Such a sender wakes
// only receivers blocked in the library's own wait (they mark themselves in the queue's
// header), never a waiter on the message count, so without help the reader would find its
// message only when its own wait runs out. The doorbell is a helper process that waits as a
// library receiver would: marked blocked, in the library's wait on the queue's receive
// condition. Woken by a sender, or finding messages when it comes to wait, it wakes the
// reader's wait on the message count (it rings) and leaves the queue's lock to the reader until
// the reader, having found the queue empty again, arms it. The library's calls on the shared
// mutex and condition run only in the helper, each with a time limit, so a member that holds
// them up holds up only the helper; the reader keeps short waits of its own while the doorbell
// is not known to work.
#include <sys/types.h>

#include <chrono>
#include <memory>

#include "platform/queue_waker.h"
#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueDoorbell
{
public:
    // Starts the helper for the queue file `file` whose checked header is mapped at `base`;
    // null when no process can be started. `waker` (not owned, may be null) wakes the
    // helper's wait when the doorbell is taken down, so that the end does not wait for the
    // wait's time limit; it must outlive the doorbell.
    // A helper that shows no sign for `heldUpLimit` (far beyond any lateness: held up inside
    // the library's call by a member) is killed by EndIfHeldUp.
    static std::unique_ptr<CQueueDoorbell>
    Start(unsigned char* base, UniqueFd file, IQueueWaker* waker,
          std::chrono::milliseconds heldUpLimit = kHeldUpLimit);
    static constexpr std::chrono::milliseconds kHeldUpLimit{30000};
    // Asks the helper to end, and waits for it a little; one held up longer is killed.
    ~CQueueDoorbell();
    CQueueDoorbell(const CQueueDoorbell&) = delete;
    CQueueDoorbell& operator=(const CQueueDoorbell&) = delete;

    // Called by the reader after it found the queue empty, before it waits: a helper that has
    // rung waits for a library sender again (one system call then, none otherwise).
    void Arm();
    // True while the helper shows that it is alive and not held up: the reader may then
    // wait long, since a library sender's message rings the doorbell.
    bool Working() const;
    // True once the helper has ended: another one may be started.
    bool Ended();
    // Kills the helper when it has shown no sign for the held-up limit, so that no process
    // stays inside the library's call on a file others can write beyond that bound.
    void EndIfHeldUp();
    // The helper process (for tests and diagnostics).
    pid_t Pid() const { return m_Pid; }

    struct Shared;

private:
    CQueueDoorbell(Shared* shared, pid_t pid, UniqueFd file, IQueueWaker* waker,
                   std::chrono::milliseconds heldUpLimit);

    Shared* m_Shared;
    pid_t m_Pid;
    UniqueFd m_File;
    IQueueWaker* m_Waker;
    std::chrono::milliseconds m_HeldUpLimit;
    bool m_Ended = false;
};

} // namespace hv::platform
