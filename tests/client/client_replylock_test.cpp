// The client's own reply queue while another process holds the lock inside its file, or after
// its file was rewritten: stopping the receiver ends promptly, nothing crashes, and a new
// connection receives replies once the queue is free. Every Disconnect runs on a thread of its
// own under a bound, so one that waits for the lock for ever fails the test instead of hanging
// it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/client/client_lockholder.h"
#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/futex_wait.h"
#include "tests/support/watchdog.h"

using namespace clienttest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

wire::ServerStatsClientMessage Statistics(std::uint64_t downloadedBytes)
{
    wire::ServerStatsClientMessage stats{};
    stats.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerStats);
    stats.downloadedBytes = downloadedBytes;
    return stats;
}

class ClientReplyQueue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client->Connect();
        ASSERT_TRUE(service.Next()); // the version query
    }

    std::string ReplyQueuePath() const { return folder.File(ReplyQueueName()).string(); }

    // Runs Disconnect for at most `bound`; one still running then is freed by `release` and
    // counts as not finished. Returns how long it took when it finished.
    bool DisconnectWithin(Clock::duration bound, const std::function<void()>& release,
                          Clock::duration& took)
    {
        return RunWithin(
            bound, [&] { client->Disconnect(); }, release, took);
    }

    // A new connection gets its version query out and receives a reply.
    void ExpectANewConnectionReceivesReplies()
    {
        client->Connect();
        ASSERT_TRUE(client->IsConnected());
        ASSERT_TRUE(service.Next());
        SendReply(Statistics(4711));
        EXPECT_TRUE(WaitUntil([&] { return events.HasStatistics(4711); }, 5s));
    }

    Watchdog watchdog{30}; // destroyed last
    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    std::unique_ptr<CPackageDownloadClient> client = events.MakeClient();
};

// Whether a reply waits in the queue (the receiver then tries to take the lock) or the
// receiver idles while the lock is taken.
class ClientReplyQueueLock : public ClientReplyQueue, public ::testing::WithParamInterface<bool>
{
};

} // namespace

TEST_P(ClientReplyQueueLock, DisconnectEndsPromptlyAndANewConnectionReceivesOnceReleased)
{
    const bool replyWaiting = GetParam();
    std::atomic<bool> holdCallback{replyWaiting};
    std::atomic<bool> inCallback{false};
    std::atomic<pid_t> receiver{0};
    events.SetBefore([&](const std::string&) {
        receiver = CurrentThreadId();
        inCallback = true;
        WaitUntil([&] { return !holdCallback.load(); }, 10s);
    });
    // A first reply names the receiver's thread; with replyWaiting the receiver stays in its
    // callback while a second reply comes behind the first, else it goes back to idle.
    SendReply(Statistics(1));
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    if (replyWaiting) {
        SendReply(Statistics(2));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return events.HasStatistics(1); }, 5s));
    }
    StoppedLockHolder holder(ReplyQueuePath());
    ASSERT_TRUE(holder.Holds());
    holdCallback = false; // the receiver now meets the taken lock
    // It is blocked there (or in its idle wait) before Disconnect starts.
    ASSERT_TRUE(WaitUntil([&] { return SleepsInFutexWait(::getpid(), receiver); }, 10s))
        << "the receiver was never seen waiting";

    Clock::duration took{};
    ASSERT_TRUE(DisconnectWithin(
        3s, [&] { holder.Release(); }, took))
        << "Disconnect still waited for the reply queue's lock after 3 s";
    EXPECT_LE(took, 1s);
    EXPECT_FALSE(client->IsConnected());

    holder.Release();
    events.SetBefore(nullptr);
    ExpectANewConnectionReceivesReplies();
}

INSTANTIATE_TEST_SUITE_P(ReplyWaiting, ClientReplyQueueLock, ::testing::Values(false, true));

TEST_F(ClientReplyQueue, ARewrittenReplyQueueEndsTheReceiverWithAnErrorNotTheProcess)
{
    ScopedCapturingLog log;
    {
        // A waiting message whose index entry leads outside the slots.
        MappedQueueFile file(ReplyQueuePath());
        ASSERT_TRUE(file.Ok());
        file.Put<std::int64_t>(QueueFileField::kIndex, 3);
        file.Put<std::uint64_t>(QueueFileField::kCount, 1);
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
            return !log->Matching("queue header out of shape", "CPackageDownloadClient").empty();
        },
        5s));
    const auto lines = log->Matching("queue header out of shape", "CPackageDownloadClient");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].level, LogLevel::Error);

    Clock::duration took{};
    ASSERT_TRUE(DisconnectWithin(
        3s, [] {}, took))
        << "Disconnect did not end within 3 s after the reply queue was rewritten";
    EXPECT_LE(took, 1s);
    ExpectANewConnectionReceivesReplies();
}
