// A service that goes away, stops taking requests or stops answering: the window keeps
// handling its events, says Disconnected, marks the transfers it no longer hears of as
// interrupted, and connects again once the service is back.
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include <boost/filesystem/operations.hpp>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

constexpr int STATE = 4;
constexpr int PAUSE = 5;

enum class Loss
{
    Gone,       // stopped: its queue is removed
    QueueFull,  // killed or stopped with its queue full: requests wait for their deadline
    Unanswered, // stopped (SIGSTOP): requests are taken but never answered
};

class ManagerServiceLoss : public ::testing::TestWithParam<Loss>
{
};

} // namespace

TEST_P(ManagerServiceLoss, WindowAnswersShowsDisconnectedAndReconnects)
{
    Watchdog watchdog(60);
    WindowTestEnvironment environment;
    auto service = std::make_unique<FakeService>();
    service->SetStatistics(2, 0);
    auto window = MakeTestWindow();
    ASSERT_TRUE(WaitForConnected(*window));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 40.0f, "Alps", 2048));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(2), 4, 20.0f, "Fjords", 2048));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(3), 3, 90.0f, "Dunes", 2048));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 3; }));
    ASSERT_TRUE(service->SendDownloadFinished(MakeUid(3), 0));
    ASSERT_TRUE(WaitUntil([&] { return CellText(*window, 2, STATE) == "Success"; }));

    switch (GetParam()) {
    case Loss::Gone:
        service.reset();
        break;
    case Loss::QueueFull:
        service->StopReading();
        FillServiceQueue();
        break;
    case Loss::Unanswered:
        service->StopReading();
        break;
    }
    ModalAnswerer answerer; // a failed poll shows no box
    ResponsivenessProbe probe;
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(window.get(), "timerFunction");

    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 10000));
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_LT(probe.longestGapMs(), kResponsiveGapMs);
    EXPECT_TRUE(answerer.texts().isEmpty());
    EXPECT_EQ(StatusToolTip(*window), "Disconnected");
    auto* tray = window->findChild<QSystemTrayIcon*>();
    EXPECT_EQ(tray->toolTip(), "Tallyrook: Disconnected");
    EXPECT_EQ(EnabledToolBarEntries(*window), (std::vector<int>{0, 13, 14, 17}));
    EXPECT_TRUE(tray->contextMenu()->actions().at(4)->isEnabled()); // Connect
    // The running and the paused transfer are interrupted; the finished one stays finished.
    for (int row : {0, 1}) {
        EXPECT_EQ(CellText(*window, row, STATE), "Interrupted") << row;
        EXPECT_EQ(CellRole(*window, row, STATE, StateClassRole),
                  static_cast<int>(TransferStateClass::Interrupted));
        EXPECT_FALSE(TransferModel(*window)->item(row, PAUSE)->isEditable());
    }
    EXPECT_EQ(CellText(*window, 2, STATE), "Success");

    // The service is back: connect from the window.
    if (GetParam() == Loss::Gone)
        service = std::make_unique<FakeService>();
    else
        service->ResumeReading();
    ASSERT_TRUE(ConnectFromToolBar(*window, *service, 10000));

    // A transfer the service reports again takes its row back; the other one can be removed.
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 60.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return CellText(*window, 0, STATE) == "Downloading"; }));
    EXPECT_EQ(CellRole(*window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Active));
    EXPECT_TRUE(TransferModel(*window)->item(0, PAUSE)->isEditable());
    EXPECT_EQ(CellText(*window, 1, STATE), "Interrupted");
    answerer.pressOnNextBox(QMessageBox::Yes);
    TransferTable(*window)->setCurrentIndex(TransferModel(*window)->index(1, STATE));
    QMetaObject::invokeMethod(window.get(), "deleteTransfer");
    EXPECT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(TransferModel(*window)->rowCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Losses, ManagerServiceLoss,
                         ::testing::Values(Loss::Gone, Loss::QueueFull, Loss::Unanswered),
                         [](const ::testing::TestParamInfo<Loss>& info) {
                             switch (info.param) {
                             case Loss::Gone:
                                 return "Gone";
                             case Loss::QueueFull:
                                 return "QueueFull";
                             case Loss::Unanswered:
                                 break;
                             }
                             return "Unanswered";
                         });

TEST(ManagerServiceLoss, RequestsWhileARequestWaitsForItsDeadlineShowOneError)
{
    Watchdog watchdog(40);
    ConnectedWindow c;
    // Only the requests below wait for the full queue (a poll first would end the connection);
    // a poll already under way ends while the download's row comes.
    c.window->findChild<QTimer*>("pollTimer")->stop();
    c.download(1, 3, 10.0f);
    c.service.StopReading();
    FillServiceQueue();
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);
    ResponsivenessProbe probe;

    // "Pause all" waits for the deadline on the sender; the clicks after it find the
    // connection closed and wait for nothing.
    ToolBarEntry(*c.window, 10)->trigger();
    ToolBarEntry(*c.window, 11)->trigger();
    c.clickCell(0, PAUSE);
    ASSERT_TRUE(WaitUntil([&] { return answerer.texts().size() == 1; }, 10000));
    EXPECT_TRUE(answerer.texts()[0].startsWith("Failed to pause all transfers!"));
    EXPECT_TRUE(answerer.texts()[0].contains("Timeout when sending a message"));
    PumpEvents(1000);
    EXPECT_EQ(answerer.texts().size(), 1);
    EXPECT_LT(probe.longestGapMs(), kResponsiveGapMs);
    EXPECT_EQ(StatusMessage(*c.window), "Disconnected");
}

namespace {

// What waits for the full service queue when the user quits.
enum class StuckSend
{
    Request,     // "Pause all" was sent before the quit and waits for its deadline
    Unsubscribe, // nothing waits; the quit's own unsubscribe finds the queue full
};

class ManagerQuitWithStuckSend : public ::testing::TestWithParam<StuckSend>
{
};

} // namespace

// The service stopped (or was killed) with its queue full: quitting never waits for it.
TEST_P(ManagerQuitWithStuckSend, QuitEndsWellWithinASecond)
{
    Watchdog watchdog(40);
    ConnectedWindow c;
    c.download(1, 3, 10.0f);
    const std::string replyQueue = c.service.ClientQueue();
    c.service.StopReading();
    FillServiceQueue();
    ModalAnswerer answerer;
    if (GetParam() == StuckSend::Request) {
        QMetaObject::invokeMethod(c.window.get(), "pauseAllTransfers");
        PumpEvents(300); // the send is waiting for room in the queue now
    }

    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(c.window.get(), "shutDownApplication");
    c.window.reset();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(answerer.texts().isEmpty());
    EXPECT_FALSE(boost::filesystem::exists(c.environment.root() / "ipc" / replyQueue));
    EXPECT_NE(c.environment.hkcuText().find("Geometry=REG_BINARY:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sends, ManagerQuitWithStuckSend,
                         ::testing::Values(StuckSend::Request, StuckSend::Unsubscribe),
                         [](const ::testing::TestParamInfo<StuckSend>& info) {
                             return info.param == StuckSend::Request ? "Request" : "Unsubscribe";
                         });
