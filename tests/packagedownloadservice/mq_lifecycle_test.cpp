// Starting and stopping the message-queue server, also when its queue or listener misbehave.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/communication/servercommunication.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/child_process.h"
#include "tests/support/futex_wait.h"

#include <gtest/gtest.h>

using namespace DAZodOravazore;
using Clock = std::chrono::steady_clock;

// Members are built in declaration order: the test thread id, the log capture, the folder, the
// executive, then the server that points at the executive. They are destroyed in reverse, so the
// server goes before the executive.
class MqLifecycleTest : public testing::Test
{
protected:
    // Counts captured lines that match both the exact text and the level.
    std::size_t Count(const std::string& text, LogLevel level) const
    {
        std::size_t count = 0;
        for (const CapturedLine& line : log->Lines()) {
            count += line.text == text && line.level == level;
        }
        return count;
    }

    // Keeps the listener in its request until ShutDown, on the test's thread, has begun and
    // waits to place its stop message in the full queue.
    void HoldUntilShutDownWaits()
    {
        // Runs on the listener thread inside the executive callback. It polls until the "Shutting
        // down" Trace line exists and the test thread is seen sleeping, giving up after 20
        // seconds, and stores the outcome so the test can assert it.
        shutDownSeenWaiting = WaitUntil(
            [&] {
                return Count("Shutting down", LogLevel::Trace) > 0 &&
                       SleepsInWaitOrPause(::getpid(), testThread);
            },
            std::chrono::seconds(20));
    }

    // The fixture is built on the test's thread, so this id names the thread that later calls
    // ShutDown.
    const pid_t testThread = CurrentThreadId();
    std::atomic<bool> shutDownSeenWaiting{false};
    ScopedCapturingLog log;
    ScopedIPCFolder folder;
    FakeExecutive executive;
    CServerCommunication server{&executive};
};

// Round trips run on i = 0, 10, …, 90, ten in all. Afterwards the server queue file must be gone,
// and each of the 100 cycles must log exactly one start line and one shutdown line within 20
// seconds overall.
TEST_F(MqLifecycleTest, StartAndStopAHundredTimes)
{
    const auto start = Clock::now();
    TestClient client("HV_00000401");
    for (int i = 0; i < 100; ++i) {
        server.StartUp(folder.Path().wstring());
        ASSERT_TRUE(server.IsStarted());
        if (i % 10 == 0) {
            ASSERT_TRUE(client.RoundTrip());
        }
        server.ShutDown();
        ASSERT_FALSE(server.IsStarted());
    }
    EXPECT_FALSE(boost::filesystem::exists(folder.File(kServerQueueName)));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Count("Started up", LogLevel::Trace), 100u);
    EXPECT_EQ(Count("Shutting down message queue", LogLevel::Trace), 100u);
}

// ShutDown before any StartUp must still finish, logging the queue as already removed.
TEST_F(MqLifecycleTest, ShutDownWithoutStartCompletes)
{
    server.ShutDown();
    EXPECT_EQ(Count("Message queue was already removed.", LogLevel::Info), 1u);
    EXPECT_EQ(Count("Shut down", LogLevel::Trace), 1u);
}

// The second StartUp does not start again but does change the IPC folder. The folder is set back
// before ShutDown so that ShutDown works in the scratch folder.
TEST_F(MqLifecycleTest, SecondStartUpOnlyReplacesTheFolder)
{
    server.StartUp(folder.Path().wstring());
    server.StartUp(L"/elsewhere");
    EXPECT_EQ(hv::platform::GetIPCFolder(), L"/elsewhere");
    EXPECT_EQ(Count("Started up", LogLevel::Trace), 1u);
    hv::platform::SetIPCFolder(folder.Path().wstring());
    server.ShutDown();
    EXPECT_EQ(Count("Shut down", LogLevel::Trace), 1u);
}

// The hand-built 20-byte message, sent twice, must not stop the listener: a later round trip still
// works, no shutdown line appears, and ShutDown itself still ends within 3 seconds.
TEST_F(MqLifecycleTest, NoClientCanEndTheListener)
{
    server.StartUp(folder.Path().wstring());
    TestClient client("HV_00000402");
    Bytes stop(20, 0);
    stop[0] = 2;
    stop[4] = 13;
    TestClient::SendToServer(stop);
    TestClient::SendToServer(stop, 10);
    EXPECT_TRUE(client.RoundTrip());
    EXPECT_TRUE(server.IsStarted());
    EXPECT_EQ(Count("Shutting down message queue", LogLevel::Trace), 0u);
    const auto start = Clock::now();
    server.ShutDown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(server.IsStarted());
}

// The server queue is removed beneath the running listener; ShutDown must still end quickly and
// log the queue as already removed.
TEST_F(MqLifecycleTest, ShutDownEndsTheListenerWhenItsQueueWasRemoved)
{
    server.StartUp(folder.Path().wstring());
    ASSERT_TRUE(hv::platform::RemoveQueue(kServerQueueName));
    const auto start = Clock::now();
    server.ShutDown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(Count("Message queue was already removed.", LogLevel::Info), 1u);
}

// The callback keeps the listener inside RefreshPackageDirectory. The test waits for that, then
// fills the queue with 25 more requests, so ShutDown's stop message meets a full queue while the
// listener is busy.
TEST_F(MqLifecycleTest, ShutDownRetriesTheStopMessageWhileTheListenerWorks)
{
    std::atomic<bool> inRequest{false};
    executive.SetOnCall([&](const FakeExecutive::Call& call) {
        if (call.what == "RefreshPackageDirectory") {
            inRequest = true;
            HoldUntilShutDownWaits();
        }
    });
    server.StartUp(folder.Path().wstring());
    TestClient client("HV_00000403");
    client.Send(client.Request(ServerMessageType::RefreshPackageDirectory, 20));
    while (!inRequest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 25; ++i) { // the service queue is full now
        client.Send(client.Request(ServerMessageType::ReloadConfigurationFile, 20));
    }
    const auto start = Clock::now();
    server.ShutDown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The listener ends on the stop request once its request is done; the stop message,
    // offered again while the queue stays full, is given up without a timeout line then.
    EXPECT_EQ(Count("Timout when sending message!", LogLevel::Error), 0u);
    EXPECT_EQ(Count("Shutting down message queue", LogLevel::Trace), 1u);
    EXPECT_TRUE(shutDownSeenWaiting) << "ShutDown was never seen waiting to place its stop";
}

// Here the listener is held in its first request while 25 more fill the queue, and ShutDown must
// still return within 3 seconds without a timeout error line.
TEST_F(MqLifecycleTest, ShutDownDoesNotWaitForAFullQueueNobodyReads)
{
    executive.SetOnCall([&](const FakeExecutive::Call& call) {
        if (call.what == "RefreshPackageDirectory") {
            HoldUntilShutDownWaits();
        }
    });
    server.StartUp(folder.Path().wstring());
    TestClient client("HV_00000404");
    for (int i = 0; i < 26; ++i) { // the listener takes one and then ends: the queue is full
        client.Send(client.Request(ServerMessageType::RefreshPackageDirectory, 20));
    }
    const auto start = Clock::now();
    server.ShutDown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(Count("Timout when sending message!", LogLevel::Error), 0u);
    EXPECT_EQ(Count("Shutting down message queue", LogLevel::Trace), 1u);
    EXPECT_TRUE(shutDownSeenWaiting) << "ShutDown was never seen waiting to place its stop";
}

// The folder does not exist, so the listener cannot create its queue. The server still reports
// started with exactly one Error line, and ShutDown finds the queue already removed.
TEST_F(MqLifecycleTest, ListenerThatCannotCreateItsQueue)
{
    const auto start = Clock::now();
    server.StartUp((folder.Path() / "missing").wstring());
    EXPECT_TRUE(server.IsStarted());
    std::size_t errors = 0;
    for (const CapturedLine& line : log->Lines()) {
        errors += line.level == LogLevel::Error;
    }
    EXPECT_EQ(errors, 1u);
    server.ShutDown();
    EXPECT_EQ(Count("Message queue was already removed.", LogLevel::Info), 1u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(MqLifecycleTest, ShutDownEndsTheListenerWhenItsQueueWasReplaced)
{
    server.StartUp(folder.Path().wstring());
    // Another program removes the queue and makes its own under the same name: the stop
    // message lands there, and the listener must still end.
    ASSERT_TRUE(hv::platform::RemoveQueue(kServerQueueName));
    // Held until the test ends so that the stop message lands in this queue, which must then hold
    // exactly that one message.
    auto other =
        hv::platform::CreateQueue(kServerQueueName, kServerQueueMessages, kServerQueueMessageSize);
    const auto start = Clock::now();
    server.ShutDown();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(other->get_num_msg(), 1u);
}
