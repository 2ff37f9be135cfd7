// The sender runs requests in order on its own thread, refuses more than it may hold, and on
// stop drops what waits and ends with its last request.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/servicesender.h"

using PackageDownload::CPackageDownloadClient;

namespace {

CPackageDownloadClient MakeIdleClient()
{
    return CPackageDownloadClient({}, {}, {}, {}, {}, {}, {}, {});
}

} // namespace

TEST(ManagerServiceSender, RunsInOrderOffTheCallersThreadAndReportsFailures)
{
    CPackageDownloadClient client = MakeIdleClient();
    CServiceSender sender(client, 8);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<RequestOutcome> failed;
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.Post(
            [&, i](CPackageDownloadClient&) {
                EXPECT_NE(std::this_thread::get_id(), caller);
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            },
            {}));
    }
    ASSERT_TRUE(sender.Post(
        [](CPackageDownloadClient&) {
            throw PackageDownload::CPackageDownloadSendTimeOutException();
        },
        [&](const RequestOutcome& outcome) { failed.set_value(outcome); }));

    std::future<RequestOutcome> outcome = failed.get_future();
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const RequestOutcome result = outcome.get();
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.errorCode, 2);
    EXPECT_EQ(result.errorText, "Timeout when sending a message");
    EXPECT_FALSE(result.connected);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(ManagerServiceSender, RefusesWhenFullAndStopDropsTheWaitingRequests)
{
    CPackageDownloadClient client = MakeIdleClient();
    CServiceSender sender(client, 2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> running{false};
    std::atomic<int> ran{0};
    ASSERT_TRUE(sender.Post(
        [&](CPackageDownloadClient&) {
            running = true;
            released.wait(); // a send that waits for its deadline
            ++ran;
        },
        {}));
    while (!running)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The waiting requests hold the sentinel until they are run or dropped.
    auto sentinel = std::make_shared<int>(0);
    auto count = [&ran, sentinel](CPackageDownloadClient&) { ++ran; };
    EXPECT_TRUE(sender.Post(count, {}));
    EXPECT_TRUE(sender.Post(count, {}));
    EXPECT_FALSE(sender.Post(count, {})); // the queue holds two

    std::atomic<bool> last{false};
    std::atomic<bool> droppedWhileRunning{false};
    std::thread releaser([&] {
        // The test's and `count`'s copies stay; a stop that keeps the waiting requests is
        // reported once the running one has been released after a while.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sentinel.use_count() > 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        droppedWhileRunning = sentinel.use_count() == 2;
        release.set_value();
    });
    sender.Stop([&](CPackageDownloadClient&) { last = true; });
    releaser.join();
    EXPECT_TRUE(droppedWhileRunning);
    EXPECT_EQ(ran, 1); // the waiting two were dropped
    EXPECT_TRUE(last);
    EXPECT_FALSE(sender.Post(count, {}));
}
