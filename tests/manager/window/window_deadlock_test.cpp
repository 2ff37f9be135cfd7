// The window never waits for the client's receiver while the receiver waits for the window:
// a request that times out during a flood of progress, and quitting during a flood.
#include <atomic>
#include <thread>

#include <QStandardItemModel>

#include "fake_service.h"
#include "packagedownloadservice/protocol/queues.h"
#include "packagedownloadservice/protocol/servermessages.h"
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

// Fills the service's queue so that the next request waits for its deadline.
void FillServiceQueue()
{
    using namespace DAZodOravazore;
    auto queue =
        hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages, kServerQueueMessageSize);
    ServerMessageHeader header{};
    header.version = kProtocolVersion;
    header.type = static_cast<std::uint8_t>(ServerMessageType::RefreshPackageDirectory);
    while (queue->try_send(&header, sizeof(header), 0)) {
    }
}

} // namespace

TEST(ManagerWindowDeadlock, RequestTimeoutDuringProgressFloodDisconnects)
{
    Watchdog watchdog(40);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    ProgressFlood flood(service);
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 1; }));

    service.StopReading();
    FillServiceQueue();
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);
    QMetaObject::invokeMethod(window.get(), "pauseAllTransfers"); // waits 5 s, then fails

    ASSERT_EQ(answerer.texts().size(), 1);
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

    QMetaObject::invokeMethod(window.get(), "shutDownApplication");
    window.reset();
    SUCCEED();
}

TEST(ManagerWindowDeadlock, CloseWithoutTrayModeQuitsWhileNotificationsAreInFlight)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    ProgressFlood flood(service);
    ASSERT_TRUE(WaitUntil([&] { return flood.sent() > 50; }));

    window->close();
    window.reset();
}
