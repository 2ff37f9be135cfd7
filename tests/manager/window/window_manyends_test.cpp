// Many transfers at once: the window takes the service's messages off its reply queue while
// the GUI thread is busy, ends every row, and after a reconnect asks only a few questions at a
// time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <QAction>
#include <QStandardItemModel>
#include <QTableView>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

constexpr int STATE = 4;
constexpr int PAUSE = 5;
constexpr int CANCEL = 6;
constexpr int MANY = 300;

int EndedRows(Window& window)
{
    QStandardItemModel* model = TransferModel(window);
    int ended = 0;
    for (int row = 0; row < model->rowCount(); ++row)
        ended += model->item(row, STATE)->text() == "Success" ? 1 : 0;
    return ended;
}

// Sends as a service's outbox does: short tries (a try that finds the queue full waits only a
// moment) until the message is in or the time given is up.
template <class Send> bool SendUntil(std::chrono::steady_clock::time_point giveUp, Send send)
{
    while (std::chrono::steady_clock::now() < giveUp) {
        if (send(20))
            return true;
    }
    return false;
}

} // namespace

TEST(ManagerManyTransfers, EveryRowOfManyTransfersEndingTogetherEnds)
{
    Watchdog watchdog(120);
    ConnectedWindow c;
    Window& window = *c.window;
    std::atomic<int> reported{0};
    std::thread reports([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(50);
        for (int n = 1; n <= MANY; ++n)
            reported += SendUntil(giveUp,
                                  [&](int ms) {
                                      return c.service.SendDownloadProgress(MakeUid(n), 3, 50.0f,
                                                                            "Alps", 2048, ms);
                                  })
                            ? 1
                            : 0;
    });
    const bool allShown =
        WaitUntil([&] { return TransferModel(window)->rowCount() == MANY; }, 60000);
    reports.join();
    ASSERT_TRUE(allShown) << TransferModel(window)->rowCount() << " rows of " << reported.load()
                          << " reports";

    // All end together while the GUI thread is busy (a repaint, a dialog being built): a
    // service gives up on a reply queue that stays full for a while, so the receiver has to go
    // on taking messages without the GUI thread.
    std::atomic<int> delivered{0};
    std::thread ends([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int n = 1; n <= MANY; ++n) {
            if (SendUntil(giveUp, [&](int ms) {
                    return c.service.SendDownloadFinished(MakeUid(n), 0, ms);
                }))
                ++delivered;
        }
    });
    ends.join(); // the GUI thread does nothing meanwhile
    EXPECT_EQ(delivered.load(), MANY);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return EndedRows(window) == MANY; }, 10000))
        << EndedRows(window) << " of " << MANY << " rows ended";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_LT(took, 5000);

    // Every row has ended: nothing to pause or cancel, and Delete removes the row.
    QStandardItemModel* model = TransferModel(window);
    for (int row = 0; row < model->rowCount(); ++row) {
        ASSERT_FALSE(model->item(row, PAUSE)->isEditable()) << row;
        ASSERT_FALSE(model->item(row, CANCEL)->isEditable()) << row;
    }
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Yes);
    TransferTable(window)->setCurrentIndex(model->index(MANY / 2, STATE));
    QMetaObject::invokeMethod(&window, "deleteTransfer");
    EXPECT_EQ(model->rowCount(), MANY - 1);
}

TEST(ManagerManyTransfers, AReconnectAsksAFewQuestionsAtATime)
{
    Watchdog watchdog(120);
    WindowTestEnvironment environment;
    auto service = std::make_unique<FakeService>();
    auto window = MakeTestWindow();
    ASSERT_TRUE(service->WaitForRequest(14));
    ASSERT_TRUE(WaitForConnected(*window));
    constexpr int ROWS = 12;
    for (int n = 1; n <= ROWS; ++n)
        ASSERT_TRUE(service->SendDownloadProgress(MakeUid(n), 3, 40.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == ROWS; }));

    service.reset();
    QMetaObject::invokeMethod(window.get(), "timerFunction");
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 10000));
    // The new service is busy with every download: it answers none of the questions.
    service = std::make_unique<FakeService>();
    ToolBarEntry(*window, 0)->trigger(); // Connect
    ASSERT_TRUE(WaitUntil([&] { return service->CountRequests(1) >= 4; }));
    PumpEvents(300);
    EXPECT_EQ(service->CountRequests(1), 4);
    // A report of an asked download frees its place for the next question.
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 45.0f, "Alps", 2048));
    EXPECT_TRUE(WaitUntil([&] { return service->CountRequests(1) == 5; }));
    // Unanswered questions give their places up after a while: every download is asked.
    EXPECT_TRUE(WaitUntil([&] { return service->CountRequests(1) == ROWS; }, 30000));
}
