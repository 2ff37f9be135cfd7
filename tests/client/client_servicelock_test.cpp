// Requests while another process holds the lock inside the service's queue file: each gives
// up within its deadline, and at once after StopWaitingForService; once the lock is free the
// next request goes out. Every request runs on a thread of its own under a bound, so a request
// that waits for the lock for ever fails the test instead of hanging it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/client/client_lockholder.h"
#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/futex_wait.h"

using namespace clienttest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Outcome
{
    bool finished = false; // within the bound
    bool timedOut = false; // the client's send timeout
    std::string otherError;
    Clock::duration took{};
    Clock::time_point ended{};
};

class ClientServiceQueueLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client->Connect();
        ASSERT_TRUE(service.Next()); // the version query
        holder = std::make_unique<StoppedLockHolder>(folder.File(wire::kServerQueueName).string());
        ASSERT_TRUE(holder->Holds());
    }

    // Runs the request for at most `bound`; a request still waiting then is freed by
    // releasing the lock and counts as not finished.
    Outcome Request(Clock::duration bound, const std::function<void()>& whileWaiting = {})
    {
        Outcome outcome;
        outcome.finished = RunWithin(
            bound,
            [&] {
                requester = CurrentThreadId();
                try {
                    client->QueryServerStats();
                } catch (const CPackageDownloadSendTimeOutException&) {
                    outcome.timedOut = true;
                } catch (const CPackageDownloadException& e) {
                    outcome.otherError = e.what();
                }
                outcome.ended = Clock::now();
            },
            [&] { holder->Release(); }, outcome.took, whileWaiting);
        return outcome;
    }

    // With the lock released the next request goes out, and it is the only one waiting.
    void ExpectARequestGoesOutOnceReleased()
    {
        holder->Release();
        EXPECT_NO_THROW(client->QueryServerStats());
        const auto request = service.Next();
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)[offsetof(wire::ServerMessageHeader, type)],
                  static_cast<unsigned char>(wire::ServerMessageType::QueryServerStats));
        EXPECT_EQ(service.Pending(), 0u);
        EXPECT_TRUE(client->IsConnected());
    }

    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    std::unique_ptr<CPackageDownloadClient> client = events.MakeClient();
    std::unique_ptr<StoppedLockHolder> holder;
    std::atomic<pid_t> requester{0}; // the thread of the latest request
};

} // namespace

TEST_F(ClientServiceQueueLock, ARequestTimesOutWithinItsDeadlineAndStaysConnected)
{
    const Outcome outcome = Request(8s);
    ASSERT_TRUE(outcome.finished) << "the request still waited for the lock after 8 s";
    EXPECT_TRUE(outcome.timedOut) << outcome.otherError;
    EXPECT_GE(outcome.took, 3900ms);
    EXPECT_LE(outcome.took, 6500ms);
    EXPECT_TRUE(client->IsConnected());
    ExpectARequestGoesOutOnceReleased();
}

TEST_F(ClientServiceQueueLock, StopWaitingForServiceEndsAWaitingRequestAndLaterOnesAtOnce)
{
    // A request seen waiting for the lock gives up soon after another thread asks it to, well
    // before its own deadline (about 4 s, see the test above).
    bool sawItWait = false;
    Clock::time_point stopped{};
    const Outcome waiting = Request(8s, [&] {
        sawItWait = WaitUntil(
            [&] { return requester != 0 && SleepsInFutexWait(::getpid(), requester); }, 3s);
        stopped = Clock::now();
        client->StopWaitingForService();
    });
    ASSERT_TRUE(sawItWait) << "the request was never seen waiting for the lock";
    ASSERT_TRUE(waiting.finished) << "the request still waited for the lock after 8 s";
    EXPECT_TRUE(waiting.timedOut) << waiting.otherError;
    EXPECT_LE(waiting.ended - stopped, 2s);
    EXPECT_LT(waiting.took, 3900ms);

    // A later request gives up at once: far sooner than its deadline, with room for a loaded
    // machine.
    const Outcome later = Request(3s);
    ASSERT_TRUE(later.finished) << "the request still waited for the lock after 3 s";
    EXPECT_TRUE(later.timedOut) << later.otherError;
    EXPECT_LE(later.took, 1s);
    ExpectARequestGoesOutOnceReleased();
}
