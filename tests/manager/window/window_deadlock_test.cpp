// The window never waits for the client's receiver while the receiver waits for the window,
// nor for the service: a request that times out during a flood of progress, and quitting
// during a flood.
#include <atomic>
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QStandardItemModel>

#include <boost/filesystem/operations.hpp>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

// Sends download progress for one transfer until stopped or the reply queue is gone.
class ProgressFlood
{
public:
    explicit ProgressFlood(FakeService& service)
        : m_Thread([this, &service] {
              float percent = 0.0f;
              while (!m_Stop) {
                  percent = percent >= 100.0f ? 0.0f : percent + 0.5f;
                  if (!service.SendDownloadProgress(MakeUid(1), 3, percent, "Flood", 1 << 20,
                                                    200) &&
                      service.ClientQueue().empty())
                      break;
                  ++m_Sent;
                  // A thousand reports a second: far more than the service's merged progress,
                  // yet not faster than any window could take them.
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ProgressFlood()
    {
        m_Stop = true;
        m_Thread.join();
    }
    int sent() const { return m_Sent; }

private:
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Sent{0};
    std::thread m_Thread;
};

bool ReplyQueueExists(const WindowTestEnvironment& environment, const std::string& name)
{
    return boost::filesystem::exists(environment.root() / "ipc" / name);
}

} // namespace

TEST(ManagerWindowDeadlock, RequestTimeoutDuringProgressFloodDisconnects)
{
    Watchdog watchdog(90);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    ProgressFlood flood(service);
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 1; }, 20000));

    service.StopReading();
    FillServiceQueue();
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);
    ResponsivenessProbe probe;
    QMetaObject::invokeMethod(window.get(), "pauseAllTransfers"); // fails after 5 s

    // The window goes on handling its events while the request waits for its deadline.
    ASSERT_TRUE(WaitUntil([&] { return answerer.texts().size() == 1; }, 30000));
    EXPECT_LT(probe.longestGapMs(), kResponsiveGapMs);
    EXPECT_TRUE(answerer.texts()[0].startsWith("Failed to pause all transfers!"));
    EXPECT_TRUE(answerer.texts()[0].contains("Timeout when sending a message"));
    EXPECT_EQ(StatusMessage(*window), "Disconnected");
    EXPECT_GT(flood.sent(), 0);
}

TEST(ManagerWindowDeadlock, QuitWhileNotificationsAreInFlight)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    ProgressFlood flood(service);
    ASSERT_TRUE(WaitUntil([&] { return flood.sent() > 50; }));

    const std::string replyQueue = service.ClientQueue();
    ASSERT_TRUE(ReplyQueueExists(c.environment, replyQueue));

    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(window.get(), "shutDownApplication");
    window.reset();
    // Well within one send deadline: nothing waited for the other side.
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_FALSE(ReplyQueueExists(c.environment, replyQueue));
    EXPECT_TRUE(service.WaitForRequest(10, 2000)); // unsubscribed
    EXPECT_NE(c.environment.hkcuText().find("Geometry=REG_BINARY:"), std::string::npos);
}

TEST(ManagerWindowDeadlock, CloseWithoutTrayModeQuitsWhileNotificationsAreInFlight)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    ProgressFlood flood(service);
    ASSERT_TRUE(WaitUntil([&] { return flood.sent() > 50; }));

    const std::string replyQueue = service.ClientQueue();
    ASSERT_TRUE(ReplyQueueExists(c.environment, replyQueue));

    QElapsedTimer clock;
    clock.start();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(ReplyQueueExists(c.environment, replyQueue)); // the quit path ran
    window.reset();
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_NE(c.environment.hkcuText().find("Geometry=REG_BINARY:"), std::string::npos);
}
