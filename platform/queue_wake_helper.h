#pragma once
// The helper processes that make the message-queue library's calls on conditions inside queue
// files others can write: wake-ups (the library's wake-up call has no time limit and follows
// whatever another process wrote into the condition, so a stopped peer can hold it up) and
// doorbells (a helper blocked as a library receiver, see CQueueDoorbell). They never run in
// the service itself.
//
// One thread alone talks to the helpers: it hands out jobs, reads every answer, notices ends,
// reaps and kills. Callers only enqueue a job and never wait on that thread (tests may ask for
// a bounded wait for the answer). Each file's condition is served by one helper at a time;
// later wake-ups of it coalesce into one that follows. The thread hands a file to a helper,
// which stays on it until it has had no wake-up for a while; callers post the file's wake-ups
// to that helper directly, through the page they share (see CWakePage), and the thread closes
// the page when the helper is wanted elsewhere.
//
// A helper inside a condition call is never killed while the service runs: killed there it
// could leave the condition's internal lock taken for every peer of that file. One held up
// past `heldUpLimit` is set aside instead, at the lowest CPU priority, counted against the
// file's owner (bounded per owner and in all); a new helper takes its place, and the set-aside
// one ends when its call returns. One owner's files keep at most `perOwner` helpers busy or
// set aside, so a member's stuck files cannot take the helpers other users' peers need. On
// destruction idle helpers end at once, busy ones get a short grace, and the rest are killed.
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/queue_doorbell.h"
#include "platform/queue_wake_page.h"
#include "platform/queue_waker.h"
#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueWakeHelper : public IQueueWaker
{
public:
    struct Limits
    {
        std::size_t helpers = 4;  // helpers taking wake-ups at most (set-aside ones apart)
        std::size_t perOwner = 2; // helpers busy or set aside for one owner's files at most
        std::size_t setAside = 8; // set-aside helpers at most
        // How long a caller waits for "woken"; the service does not wait (a message is in its
        // queue either way), tests do.
        std::chrono::milliseconds answerWait{0};
        // A helper showing no sign this long, with a wake-up to make or a doorbell to run, is
        // set aside.
        std::chrono::milliseconds heldUpLimit{2000};
    };

    CQueueWakeHelper() : CQueueWakeHelper(Limits{}) {}
    explicit CQueueWakeHelper(Limits limits);
    ~CQueueWakeHelper() override;
    CQueueWakeHelper(const CQueueWakeHelper&) = delete;
    CQueueWakeHelper& operator=(const CQueueWakeHelper&) = delete;

    // Starts the helpers' thread and one helper, so that no wake-up waits for that.
    void Prepare();
    // Enqueues the wake-up; true only when a helper answered it within the answer wait.
    bool WakeLibraryWaiter(int file, std::size_t conditionOffset) override;
    std::unique_ptr<CQueueDoorbell> StartDoorbell(UniqueFd file) override;
    // The helpers taking jobs now, and the set-aside ones (for tests and diagnostics).
    std::vector<pid_t> Helpers();
    std::vector<pid_t> SetAside();
    // Helper processes started so far.
    std::uint64_t Started();

private:
    // A file's condition: device, inode and the condition's offset.
    using Key = std::tuple<dev_t, ino_t, std::size_t>;
    struct Wake
    {
        UniqueFd file;                // a descriptor of its own for the helpers, kept between uses
        uid_t owner = 0;              // the file's owner
        std::uint64_t requested = 0;  // wake-ups asked for
        std::uint64_t dispatched = 0; // asked for up to here when last handed to a helper
        std::uint64_t finished = 0;   // answered up to here
        std::uint64_t lastUse = 0;    // for keeping the most recently used entries
        bool running = false;         // a helper of the pool has it now
        std::shared_ptr<CWakePage> page; // of the helper on it: wake-ups go there
    };
    struct Helper
    {
        UniqueFd socket;
        pid_t pid = -1;
        bool busy = false;
        Key job{};
        std::uint64_t ticket = 0;                      // the wake-up asked for up to here
        std::shared_ptr<CQueueDoorbell::Job> doorbell; // its doorbell job, if any
        uid_t owner = 0;
        std::shared_ptr<CWakePage> page; // shared with it since its fork
    };

    void Run();
    // All below run on the helpers' thread with m_Mutex held.
    void StartLocked();
    // Starts a helper, with `lock` (on m_Mutex) let go meanwhile; false when none can be.
    bool StartHelper(std::unique_lock<std::mutex>& lock);
    void DispatchLocked();
    bool SendJobLocked(Helper& helper, const void* job, std::size_t size, const int* files,
                       std::size_t count);
    // Takes the answer of `helper` (in m_Helpers, else in m_Aside), or notes that it ended.
    void AnswerLocked(std::vector<Helper>& list, std::size_t index);
    // Sets aside the helpers held up past the limit; returns how long until the next check.
    std::chrono::milliseconds SetAsideHeldUpLocked();
    void ReapLocked();
    // Whether the thread waits for answers: a job waits for a helper, a caller for an answer,
    // or a set-aside helper is to end.
    bool WatchAnswersLocked() const;
    // Takes the answers that came: of the helpers whose poll entry in `ready` shows one when
    // `watched`, else of every busy helper (AnswerLocked takes none that has not come).
    void CollectAnswersLocked(bool watched, const std::vector<pollfd>& ready);
    std::size_t HeldForOwnerLocked(uid_t owner) const;
    // When a wake-up finds no helper: closes the page of the helper staying longest unused on
    // its file (one of `owner`'s files when given), unless one is already leaving.
    void FreeStayingLocked(const uid_t* owner);
    // Takes the helper's page from the wake-up entry it serves, so that callers post no more.
    void DetachLocked(Helper& helper);
    bool FileRunningLocked(const Key& key) const;
    void ForgetIdleWakesLocked();
    void SignalLocked();
    // Wakes the thread's wait; m_Event stays open while the thread runs.
    void WriteEvent();

    const Limits m_Limits;
    std::mutex m_Mutex;
    std::condition_variable m_Answered;
    std::map<Key, Wake> m_Wakes;
    std::vector<std::shared_ptr<CQueueDoorbell::Job>> m_Doorbells; // doorbells wanted
    std::vector<Helper> m_Helpers;                                 // taking jobs
    std::vector<Helper> m_Aside;                                   // held up, set aside
    std::vector<pid_t> m_Ending;                                   // told to end, to be reaped
    UniqueFd m_Event;                                              // new work or the end
    bool m_Signalled = false;
    bool m_HelperWanted = false; // a job waits for a helper the thread is to start
    std::thread m_Thread;
    bool m_Stopping = false;
    std::uint64_t m_Tickets = 0;
    std::uint64_t m_Uses = 0;
    std::uint64_t m_Started = 0;
    std::size_t m_Waiters = 0; // callers waiting for an answer
};

} // namespace hv::platform
