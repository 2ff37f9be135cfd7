// Start-up, connection, status display and action rules of the main window.
#include <fstream>

#include <QAction>
#include <QMenu>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

#include <boost/uuid/uuid_io.hpp>

#include "fake_service.h"
#include "window_test_support.h"

// With no service running, the start-up connection attempt fails by itself, and the window ends up
// in its disconnected state.
TEST(ManagerWindow, StartsDisconnectedWithoutAService)
{
    Watchdog watchdog(30);
    // Declared before the window, so C++ destroys the window first and the environment still
    // exists while the window shuts down.
    WindowTestEnvironment environment;
    auto window = MakeTestWindow();
    // The attempt to connect ends on its own: Connect is offered again.
    ASSERT_TRUE(WaitUntil([&] { return ToolBarEntry(*window, 0)->isEnabled(); }));

    EXPECT_EQ(StatusMessage(*window), "Disconnected");
    // Only entries 0, 13, 14 and 17 of the 18 toolbar actions remain usable while disconnected;
    // entry 0 is Connect.
    EXPECT_EQ(EnabledToolBarEntries(*window), (std::vector<int>{0, 13, 14, 17}));
    EXPECT_EQ(window->findChild<QToolBar*>("toolBar")->actions().size(), 18);
    EXPECT_EQ(window->findChild<QSystemTrayIcon*>()->toolTip(), "Tallyrook: Disconnected");
    EXPECT_EQ(StatusToolTip(*window), "Disconnected");
    EXPECT_EQ(window->size(), QSize(800, 300));
    // The window creates its registry key in the environment's HKCU text during construction,
    // before any connection succeeds.
    EXPECT_NE(environment.hkcuText().find("[SOFTWARE\\Brannoc Games\\Tallyrook]"),
              std::string::npos);
}

// Triggering Connect by hand shows a message box instead of failing silently, and the answerer
// closes that box with Ok.
TEST(ManagerWindow, ConnectFromToolbarWithoutServiceShowsTheErrorWithCode)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    auto window = MakeTestWindow();
    ASSERT_TRUE(WaitUntil([&] { return ToolBarEntry(*window, 0)->isEnabled(); }));
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);

    ToolBarEntry(*window, 0)->trigger();

    ASSERT_TRUE(WaitUntil([&] { return answerer.texts().size() == 1; }));
    EXPECT_TRUE(answerer.texts()[0].startsWith("Failed to connect to the service!"));
    // The error text carries a code in parentheses at its end; the stream output prints the whole
    // text when the suffix differs.
    EXPECT_TRUE(answerer.texts()[0].endsWith("(7)")) << answerer.texts()[0].toStdString();
    EXPECT_EQ(StatusMessage(*window), "Disconnected");
}

struct VersionCase
{
    // Text the fake service reports as its version.
    const char* version;
    // Whether the configuration file exists with content; when false the path names no file at
    // all.
    bool writableConfiguration;
    // Expected enabled toolbar indices, compared as a whole vector, so they must be in the order
    // EnabledToolBarEntries yields.
    std::vector<int> enabled;
};

class ManagerWindowVersion : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(ManagerWindowVersion, GatesUploadAndServerEntries)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    const boost::filesystem::path configuration = environment.root() / "config.xml";
    if (GetParam().writableConfiguration)
        std::ofstream(configuration) << "<config/>";
    FakeService service;
    service.SetVersionText(GetParam().version);
    service.SetConfigurationPath(configuration.string());
    auto window = MakeTestWindow();

    // Request 14 must reach the service before the toolbar is checked, so the window has started
    // its connection sequence.
    ASSERT_TRUE(service.WaitForRequest(14));
    WaitUntil([&] { return EnabledToolBarEntries(*window) == GetParam().enabled; });
    EXPECT_EQ(StatusMessage(*window), "Connected");
    EXPECT_EQ(EnabledToolBarEntries(*window), GetParam().enabled);
}

// Tracing the cases: only "Version 19" adds entries 4, 7 and 8, and entry 8 also needs the
// writable file; "unnumbered" and "Version nan" fall back to the same set as "Version 18".
INSTANTIATE_TEST_SUITE_P(
    Versions, ManagerWindowVersion,
    ::testing::Values(
        VersionCase{"Version 18", true, {1, 2, 3, 5, 6, 9, 10, 11, 12, 13, 14, 17}},
        VersionCase{"Version 19", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17}},
        VersionCase{"Version 19", false, {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 17}},
        VersionCase{"unnumbered", true, {1, 2, 3, 5, 6, 9, 10, 11, 12, 13, 14, 17}},
        VersionCase{"Version nan", true, {1, 2, 3, 5, 6, 9, 10, 11, 12, 13, 14, 17}}));

struct StatusCase
{
    int downloads;
    int uploads;
    // Expected status tooltip; the tray tooltip is this text after the "Tallyrook: " prefix.
    const char* text;
};

class ManagerWindowStatus : public ::testing::TestWithParam<StatusCase>
{
};

TEST_P(ManagerWindowStatus, IconFollowsTheRunningTransfers)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    FakeService service;
    service.SetStatistics(GetParam().downloads, GetParam().uploads);
    auto window = MakeTestWindow();
    ASSERT_TRUE(service.WaitForRequest(14));

    // A tick asks for the counters and shows those of the previous answer.
    WaitUntil([&] {
        // The window is ticked inside the predicate on every round, because one tick only shows
        // the previous answer, so at least two ticks are needed.
        QMetaObject::invokeMethod(window.get(), "timerFunction");
        return StatusToolTip(*window) == GetParam().text;
    });

    EXPECT_EQ(StatusToolTip(*window), GetParam().text);
    EXPECT_EQ(window->findChild<QSystemTrayIcon*>()->toolTip(),
              QString("Tallyrook: ") + GetParam().text);
}

// Uploads win over downloads: 3 downloads with 2 uploads reads "uploading", and only 0 and 0 reads
// "idle".
INSTANTIATE_TEST_SUITE_P(Counters, ManagerWindowStatus,
                         ::testing::Values(StatusCase{0, 0, "Connected (idle)"},
                                           StatusCase{2, 0, "Connected (downloading)"},
                                           StatusCase{0, 1, "Connected (uploading)"},
                                           StatusCase{3, 2, "Connected (uploading)"}));

TEST(ManagerWindow, ProgressBringsTheSlowPollBackToOneSecond)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    auto* timer = window->findChild<QTimer*>("pollTimer");
    // One tick with no transfer running slows the poll to 2000 ms, which is the starting point
    // this test needs.
    QMetaObject::invokeMethod(window.get(), "timerFunction");
    ASSERT_EQ(timer->interval(), 2000);

    // A single progress report makes the poll return to 1000 ms without any further tick from the
    // test.
    ASSERT_TRUE(service.SendDownloadProgress(MakeUid(1), 3, 10.0f, "map", 100));
    EXPECT_TRUE(WaitUntil([&] { return timer->interval() == 1000; }));
}

TEST(ManagerWindow, FailedPauseRequestDisconnects)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    // Held by pointer so the service can be destroyed partway through while the window stays
    // connected to it.
    auto service = std::make_unique<FakeService>();
    auto window = MakeTestWindow();
    ASSERT_TRUE(service->WaitForRequest(14));
    ASSERT_TRUE(WaitForConnected(*window));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 10.0f, "map", 100));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 1; }));
    service.reset(); // the service's queue is gone

    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);
    // The pause acts on the current row, so row 0 is selected first; column 1 is enough to pick
    // out the row.
    TransferTable(*window)->setCurrentIndex(TransferModel(*window)->index(0, 1));
    QMetaObject::invokeMethod(window.get(), "pauseTransfer");

    ASSERT_TRUE(WaitUntil([&] { return answerer.texts().size() == 1; }));
    EXPECT_TRUE(answerer.texts()[0].startsWith("Failed to pause the transfer!"));
    EXPECT_EQ(StatusMessage(*window), "Disconnected");
    // A failed request drops the window back to the same toolbar set as a fresh start without a
    // service.
    EXPECT_EQ(EnabledToolBarEntries(*window), (std::vector<int>{0, 13, 14, 17}));
}

TEST(ManagerWindow, QueryAnswerIsShownAfterTheReceiverWasReleasedAndNotWhenHidden)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& state = c.dialogs;
    auto& window = c.window;

    ASSERT_TRUE(service.SendPackageInformation(MakeUid(5), "Alps"));
    ASSERT_TRUE(WaitUntil([&] { return state->packageInformationShown == 1; }));
    EXPECT_EQ(state->lastPackageName, "Alps");

    // While hidden, the window does not show package information; the pumped 300 ms lets the
    // answer arrive and be dropped.
    window->hide();
    ASSERT_TRUE(service.SendPackageInformation(MakeUid(6), "Fjords"));
    PumpEvents(300);
    EXPECT_EQ(state->packageInformationShown, 1);
}

TEST(ManagerWindow, NotificationsArriveWhileTheQueryAnswerIsShownModally)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& state = c.dialogs;
    auto& window = c.window;
    ModalAnswerer answerer;
    bool finishedWhileShown = false;
    // Runs while the window shows the answer; the nested exec loop is what runs the queued timer
    // callback.
    state->whileShowingPackageInformation = [&] {
        // A modal dialog: the receiver must go on delivering meanwhile.
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(service.SendDownloadProgress(MakeUid(7), 3, 50.0f, "Alps", 100));
            // The finished message overtakes waiting progress: send it after the row exists.
            EXPECT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 1; }));
            EXPECT_TRUE(service.SendDownloadFinished(MakeUid(7), 0));
            finishedWhileShown = WaitUntil([&] { return CellText(*window, 0, 4) == "Success"; });
            // Queued last so the box closes only after the checks, which ends exec and lets the
            // window finish showing the answer.
            answerer.pressOnNextBox(QMessageBox::Ok);
        });
        QMessageBox box(QMessageBox::Information, "Package", "Alps", QMessageBox::Ok);
        box.exec();
    };

    ASSERT_TRUE(service.SendPackageInformation(MakeUid(7), "Alps"));
    ASSERT_TRUE(WaitUntil([&] { return state->packageInformationShown == 1; }));
    EXPECT_TRUE(finishedWhileShown);
}

TEST(ManagerWindow, QueryAndDownloadAskForTheUidAndSendTheRequest)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    PumpEvents(100);
    ModalAnswerer answerer;

    // Braces and surrounding spaces are accepted; the request carries the bare UID in lowercase
    // hyphenated form.
    answerer.enterTextInNextInput("  {12345678-9abc-def0-1234-56789abcdef0} ");
    ToolBarEntry(*window, 2)->trigger();
    ASSERT_TRUE(service.WaitForRequest(1));
    EXPECT_EQ(boost::uuids::to_string(service.LastRequest(1).uid),
              "12345678-9abc-def0-1234-56789abcdef0");

    answerer.enterTextInNextInput("not a uid");
    answerer.pressOnNextBox(QMessageBox::Ok);
    ToolBarEntry(*window, 3)->trigger();
    // Checked without waiting: the format error appears inside the trigger call itself, before any
    // request could be sent.
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(answerer.texts()[0], "The specified UID has an invalid format.");
    // Gives a stray request time to arrive, so that a count of zero means nothing was sent.
    PumpEvents(100);
    EXPECT_EQ(service.CountRequests(2), 0);

    // Thirty-two hex digits without hyphens are also a valid UID.
    answerer.enterTextInNextInput("123456789abcdef0123456789abcdef0");
    ToolBarEntry(*window, 3)->trigger();
    EXPECT_TRUE(service.WaitForRequest(2));
}

TEST(ManagerWindow, TrayIconActivationAndRestore)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    FakeService& service = c.service;
    auto& window = c.window;
    auto* tray = window->findChild<QSystemTrayIcon*>();
    const QList<QAction*> menu = tray->contextMenu()->actions();
    ASSERT_EQ(menu.size(), 9);
    EXPECT_EQ(menu[0]->text(), "Tallyrook");
    EXPECT_FALSE(menu[1]->isEnabled());
    QAction* restore = menu[3];
    // The test relies on these positions in the nine-entry menu: index 3 is Restore and index 4 is
    // Connect.
    QAction* connectAction = menu[4];

    // A Context activation refreshes the menu entries, so Connect becomes disabled while
    // connected.
    QMetaObject::invokeMethod(window.get(), "iconActivated",
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Context));
    EXPECT_FALSE(connectAction->isEnabled()); // connected
    // Counted beforehand, so that only the request caused by the middle click is looked for.
    const int versionRequests = service.CountRequests(8);
    QMetaObject::invokeMethod(
        window.get(), "iconActivated",
        Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::MiddleClick));
    EXPECT_TRUE(WaitUntil([&] { return service.CountRequests(8) == versionRequests + 1; }));

    EXPECT_FALSE(restore->isEnabled()); // shown, not maximized
    window->move(40, 30);
    window->hide();
    EXPECT_TRUE(restore->isEnabled());
    QMetaObject::invokeMethod(window.get(), "iconActivated",
                              Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::Trigger));
    // A single Trigger leaves a hidden window hidden; only DoubleClick shows it again.
    EXPECT_FALSE(window->isVisible());
    QMetaObject::invokeMethod(
        window.get(), "iconActivated",
        Q_ARG(QSystemTrayIcon::ActivationReason, QSystemTrayIcon::DoubleClick));
    EXPECT_TRUE(window->isVisible());
}
