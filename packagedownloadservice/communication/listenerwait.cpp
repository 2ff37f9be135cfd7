/*
 * Implements the listener's timing decisions as pure bookkeeping, with no waiting or I/O of its
 * own. Decide reads the state left by QueueMade, Waited, Received and DoorbellTried, and turns
 * what the listener just saw into the next step. LockWaited accumulates lock-wait counts.
 * LockReport turns those counts into a log line at most once per kLockReportInterval, then starts
 * them again.
 */
#include "packagedownloadservice/communication/listenerwait.h"

#include <algorithm>

namespace DAZodOravazore {

namespace {

// Truncates toward zero, so a 999 µs wait reads as 0 ms.
long long Milliseconds(CListenerWait::Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace

// Backdating m_LastRequest by kEagerWindow means no eager polling happens before a first request.
// m_NextAttempt = now lets the first Decide make the queue at once.
CListenerWait::CListenerWait(Clock::time_point now)
    : m_NextAttempt(now), m_NextDoorbell(now), m_LastCheck(now), m_LastRequest(now - kEagerWindow),
      m_EagerWait(kFirstEagerWait), m_LastReport(now)
{
}

CListenerWait::Next CListenerWait::Decide(Clock::time_point now, bool haveQueue,
                                          bool mayHaveMessages, bool doorbellWorking)
{
    if (!haveQueue) {
        // Until the retry time, the listener only pauses for the short poll.
        if (now < m_NextAttempt) {
            return Next{Step::Pause, kFallbackPoll};
        }
        return Next{Step::MakeQueue, {}};
    }
    if (mayHaveMessages) {
        return Next{Step::Receive, {}};
    }
    // m_LastCheck moves only when a Check is returned. An idle queue is checked once per
    // kIdleCheckInterval, and only between Receive steps.
    if (now - m_LastCheck >= kIdleCheckInterval) {
        // A lock that a client holds or a header it broke while no request comes.
        m_LastCheck = now;
        return Next{Step::Check, {}};
    }
    if (doorbellWorking) {
        return Next{Step::Wait, kDoorbellWait};
    }
    if (m_Unannounced && now - m_LastRequest < kEagerWindow) {
        const Clock::duration wait = m_EagerWait;
        // The eager waits go 100, 200, 400, 800, 1000, 1000 µs and so on. They continue only while
        // the last request is under 3 ms old.
        m_EagerWait = std::min<Clock::duration>(m_EagerWait * 2, kLastEagerWait);
        return Next{Step::Wait, wait};
    }
    return Next{Step::Wait, kFallbackPoll};
}

void CListenerWait::QueueMade(Clock::time_point now, bool made)
{
    if (!made) {
        // A success leaves m_NextAttempt as it is. In both cases a doorbell becomes due right
        // away, because the queue is new.
        m_NextAttempt = now + kRetryInterval;
    }
    m_NextDoorbell = now;
}

void CListenerWait::Received(Clock::time_point now)
{
    m_LastRequest = now;
    m_EagerWait = kFirstEagerWait;
    // Resetting m_EagerWait here restarts the growing series after each request.
    m_Unannounced = !m_Woken; // found without a wake-up: as the last one was
}

void CListenerWait::LockWaited(Clock::duration waited)
{
    ++m_Locks;
    // Only waits of at least kSlowLock add to the slow totals. Every wait adds to m_Locks.
    if (waited >= kSlowLock) {
        ++m_SlowLocks;
        m_SlowTotal += waited;
        m_SlowLongest = std::max(m_SlowLongest, waited);
    }
}

std::string CListenerWait::LockReport(Clock::time_point now)
{
    if (now - m_LastReport < kLockReportInterval) {
        // Before the interval has passed, the counters keep growing and are not reset.
        return {};
    }
    std::string line;
    if (m_SlowLocks != 0) {
        // Example: 3 slow waits totalling 240 ms give an average of 80 ms. Checking for a nonzero
        // m_SlowLocks first keeps the division away from zero.
        line = "Message queue lock held by a client: " + std::to_string(m_SlowLocks) + " of " +
               std::to_string(m_Locks) + " accesses in the last " +
               std::to_string(Milliseconds(now - m_LastReport)) + " ms waited " +
               std::to_string(Milliseconds(m_SlowTotal) / static_cast<long long>(m_SlowLocks)) +
               " ms on average for it, at most " + std::to_string(Milliseconds(m_SlowLongest)) +
               " ms";
    }
    // The counters reset whenever the interval has passed, even when nothing was slow and the line
    // is empty.
    m_SlowLocks = 0;
    m_Locks = 0;
    m_SlowTotal = Clock::duration::zero();
    m_SlowLongest = Clock::duration::zero();
    m_LastReport = now;
    return line;
}

} // namespace DAZodOravazore
