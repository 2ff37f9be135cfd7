#pragma once
// Wakes peers blocked in the message-queue library's own wait from a small pool of helper
// processes: the library's wake-up call has no time limit and follows whatever another
// process wrote into the condition (a stopped peer can hold it up), so it never runs in the
// service. A wake-up is handed to the pool and the caller goes on; it waits for the answer
// only briefly, to tell "woken" from "still to come", and a message is in its queue either way.
//
// Lateness is not a reason to kill a helper: it may be inside a condition call that a peer
// descheduled for a while holds up, and killing it there could leave the condition's internal
// lock taken for every peer of that file. Each file is served by at most one helper at a time
// (later wake-ups of it coalesce into one that follows), other files go on with other
// helpers, and the helpers one owner's files keep busy are bounded, so a member's tampered or
// stuck files cannot take the helpers that other users' peers need. Only a helper that has not
// come back after `stuckLimit` (far beyond any descheduling) is killed and replaced. Helpers
// end when the service closes its end of their socket (a busy one once its call returns); one
// still held up 2 s later is killed, so that none outlives the service.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/queue_waker.h"
#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueWakeHelper : public IQueueWaker
{
public:
    struct Limits
    {
        std::size_t helpers = 4;      // helper processes at most
        std::size_t busyPerOwner = 2; // helpers busy with the files of one owner at most
        // How long a caller waits for "woken"; the service does not wait (a message is in its
        // queue either way), tests do.
        std::chrono::milliseconds answerWait{0};
        std::chrono::milliseconds stuckLimit{30000}; // a busy helper is killed after this
    };

    CQueueWakeHelper() : CQueueWakeHelper(Limits{}) {}
    explicit CQueueWakeHelper(Limits limits);
    ~CQueueWakeHelper() override;
    CQueueWakeHelper(const CQueueWakeHelper&) = delete;
    CQueueWakeHelper& operator=(const CQueueWakeHelper&) = delete;

    // Starts the pool and one helper, so that no wake-up waits for that.
    void Prepare();
    // Hands the wake-up to the pool; true when a helper answered it within the answer wait,
    // false when it is still to come (or the file could not be handed on).
    bool WakeLibraryWaiter(int file, std::size_t conditionOffset) override;
    // The helper processes running now (for tests and diagnostics).
    std::vector<pid_t> Helpers();

private:
    // A file's condition: device, inode and the condition's offset.
    using Key = std::tuple<dev_t, ino_t, std::size_t>;
    struct Wake
    {
        UniqueFd file;                // a descriptor of its own for the helper
        uid_t owner = 0;              // the file's owner
        std::uint64_t requested = 0;  // wake-ups asked for
        std::uint64_t dispatched = 0; // asked for up to here when last handed to a helper
        std::uint64_t finished = 0;   // answered up to here
        bool running = false;         // a helper has it now
    };
    struct Helper
    {
        UniqueFd socket;
        pid_t pid = -1;
        bool busy = false;
        std::chrono::steady_clock::time_point since{}; // when it was handed its wake-up
        Key job{};
        uid_t owner = 0;
    };

    void StartLocked();
    bool StartHelper();
    void Run();
    // Hands every wake-up that may go now to a free helper.
    void DispatchLocked();
    // Takes the answer of the helper at `index`, or notes that it ended.
    void AnswerLocked(std::size_t index, bool ended);
    void AnswerOfLocked(pid_t pid, bool ended);
    // Takes the answers of busy helpers that have answered, without waiting.
    void CollectAnswersLocked();
    // Whether the pool's thread watches the helpers for answers: a wake-up waits to be
    // handed on, or a caller waits for an answer.
    bool WatchAnswersLocked() const;
    // Kills and replaces the helpers busy for longer than the stuck limit; returns how long
    // until the next busy one reaches it (-1: none busy), as a poll timeout in milliseconds.
    int EndStuckLocked();
    bool FileRunningLocked(dev_t device, ino_t inode) const;
    std::size_t BusyForOwnerLocked(uid_t owner) const;

    const Limits m_Limits;
    std::mutex m_Mutex;
    std::condition_variable m_Answered;
    std::map<Key, Wake> m_Wakes;
    std::vector<Helper> m_Helpers;
    UniqueFd m_Event; // new work or the end
    std::thread m_Thread;
    bool m_Stopping = false;
    std::uint64_t m_Tickets = 0;
    std::size_t m_Waiters = 0; // callers waiting for an answer
};

} // namespace hv::platform
