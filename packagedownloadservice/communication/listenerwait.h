#pragma once
// How the listener waits for requests on the service queue: a small state machine and every
// constant of its timing. Each turn it is told what it found and answers what to do next:
//   NoQueue  -> MakeQueue, at most once per retry interval;
//   Messages -> Receive (a request waits, or may);
//   Idle     -> Check the queue's lock and header once per check interval, else Wait:
//               long while the doorbell works (a library sender's request rings it),
//               at short growing intervals for a moment after a request that woke no one
//               (a busy library sender whose doorbell does not work), else a short poll.
// It also keeps how long the queue's lock kept requests waiting, for a rate-limited report of
// a member that holds the lock most of the time.
#include <chrono>
#include <cstddef>
#include <string>

namespace DAZodOravazore {

class CListenerWait
{
public:
    using Clock = std::chrono::steady_clock;

    // How long the listener waits for a sender's wake-up while no doorbell works: senders of
    // the message-queue library then do not wake it.
    static constexpr auto kFallbackPoll = std::chrono::milliseconds(10);
    // After a request that woke no one, the next one is looked for at short intervals growing
    // from the first to the last for this long.
    static constexpr auto kEagerWindow = std::chrono::milliseconds(3);
    static constexpr auto kFirstEagerWait = std::chrono::microseconds(100);
    static constexpr auto kLastEagerWait = std::chrono::microseconds(1000);
    // The wait while the doorbell works: bounds only how soon the listener sees its queue's
    // name taken.
    static constexpr auto kDoorbellWait = std::chrono::milliseconds(500);
    // How often an idle service queue is checked.
    static constexpr auto kIdleCheckInterval = std::chrono::seconds(1);
    // How often a service queue that could not be made, or a doorbell that could not be
    // started, is tried again.
    static constexpr auto kRetryInterval = std::chrono::seconds(3);
    // How long a broken service queue's lock is tried once more to read what waits in it.
    static constexpr auto kSalvageLockWait = std::chrono::milliseconds(100);
    // A wait for the queue's lock this long counts as held up by its holder, and such waits
    // are reported at most once per report interval.
    static constexpr auto kSlowLock = std::chrono::milliseconds(50);
    static constexpr auto kLockReportInterval = std::chrono::seconds(10);

    enum class Step
    {
        MakeQueue,
        Receive,
        Check,
        Wait, // for `wait`
        Pause // nothing to do for `wait` (no queue yet)
    };
    struct Next
    {
        Step step = Step::Wait;
        Clock::duration wait{};
    };

    explicit CListenerWait(Clock::time_point now);

    // What to do now, from what the listener sees.
    Next Decide(Clock::time_point now, bool haveQueue, bool mayHaveMessages, bool doorbellWorking);
    // The outcomes of the steps.
    void QueueMade(Clock::time_point now, bool made);
    void Waited(bool woken) { m_Woken = woken; }
    void Received(Clock::time_point now);
    // Whether a doorbell is to be started now (none runs), and that one was tried.
    bool DoorbellDue(Clock::time_point now) const { return now >= m_NextDoorbell; }
    void DoorbellTried(Clock::time_point now) { m_NextDoorbell = now + kRetryInterval; }

    // How long the last lock taken (or not) was waited for.
    void LockWaited(Clock::duration waited);
    // A line about the lock's holder when requests waited for it since the last report and
    // the report interval has passed; empty otherwise.
    std::string LockReport(Clock::time_point now);

private:
    Clock::time_point m_NextAttempt;
    Clock::time_point m_NextDoorbell;
    Clock::time_point m_LastCheck;
    Clock::time_point m_LastRequest;
    Clock::duration m_EagerWait;
    bool m_Woken = false;       // the last wait ended by a sender's wake-up
    bool m_Unannounced = false; // the last request came without one
    // Waits for the lock held up by its holder since the last report.
    std::size_t m_SlowLocks = 0;
    std::size_t m_Locks = 0;
    Clock::duration m_SlowTotal{};
    Clock::duration m_SlowLongest{};
    Clock::time_point m_LastReport;
};

} // namespace DAZodOravazore
