// After a connect the window asks the service about every download whose end it has not
// seen, and sets each row from the answer: installed, still running, or lost.
#include <QAction>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>

#include <boost/uuid/uuid_io.hpp>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

constexpr int NAME = 1;
constexpr int STATE = 4;
constexpr int PAUSE = 5;
constexpr int CANCEL = 6;

int RowOf(Window& window, int n)
{
    const QString uid = QString::fromStdString(boost::uuids::to_string(MakeUid(n)));
    QStandardItemModel* model = TransferModel(window);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, NAME)->data(UidRole).toString() == uid)
            return row;
    }
    return -1;
}

QString StateOf(Window& window, int n)
{
    const int row = RowOf(window, n);
    return row < 0 ? QString() : CellText(window, row, STATE);
}

} // namespace

TEST(ManagerAfterConnect, RowsShowWhatBecameOfTheirDownloads)
{
    Watchdog watchdog(60);
    WindowTestEnvironment environment;
    auto service = std::make_unique<FakeService>();
    auto dialogs = std::make_shared<RecordingDialogs::State>();
    auto window = MakeTestWindow(dialogs);
    ASSERT_TRUE(service->WaitForRequest(14));
    ASSERT_TRUE(WaitForConnected(*window));
    // The window asks for five downloads; three report, the fourth and fifth never do.
    for (int n = 1; n <= 5; ++n)
        QMetaObject::invokeMethod(window.get(), "downloadPackage",
                                  Q_ARG(boost::uuids::uuid, MakeUid(n)));
    ASSERT_TRUE(WaitUntil([&] { return service->CountRequests(2) == 5; }));
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(service->SendDownloadProgress(MakeUid(n), 3, 40.0f + n, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 3; }));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 72.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return ProgressBarAt(*window, 0)->value() == 72; }));

    // The service goes away; meanwhile it installed 1 and 4, still runs 2, lost 3 and 5.
    service.reset();
    QMetaObject::invokeMethod(window.get(), "timerFunction");
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 10000));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(StateOf(*window, n), "Interrupted") << n;
    service = std::make_unique<FakeService>();
    service->AnswerQueries(MakeUid(1), true);
    service->AnswerQueries(MakeUid(3), false);
    service->AnswerQueries(MakeUid(4), true);
    service->AnswerQueries(MakeUid(5), false);
    ToolBarEntry(*window, 0)->trigger(); // Connect

    ASSERT_TRUE(WaitUntil([&] { return service->CountRequests(1) == 5; })); // one query each
    ASSERT_TRUE(WaitUntil([&] {
        return StateOf(*window, 1) == "Success" && StateOf(*window, 4) == "Success" &&
               CellRole(*window, std::max(0, RowOf(*window, 3)), PAUSE, RestartRole) == 1 &&
               StateOf(*window, 5) == "Interrupted";
    }));
    QStandardItemModel* model = TransferModel(*window);
    // Installed: ended at 100 %, nothing to pause or cancel.
    for (int n : {1, 4}) {
        const int row = RowOf(*window, n);
        ASSERT_GE(row, 0) << n;
        EXPECT_EQ(CellRole(*window, row, STATE, StateClassRole),
                  static_cast<int>(TransferStateClass::Finished));
        EXPECT_EQ(ProgressBarAt(*window, row)->maximum(), 100) << n;
        EXPECT_EQ(ProgressBarAt(*window, row)->value(), 100) << n;
        EXPECT_FALSE(model->item(row, PAUSE)->isEditable()) << n;
        EXPECT_FALSE(model->item(row, CANCEL)->isEditable()) << n;
    }
    // Lost: interrupted, with Restart offered in place of pause.
    const int lost = RowOf(*window, 3);
    EXPECT_EQ(CellText(*window, lost, STATE), "Interrupted");
    EXPECT_TRUE(model->item(lost, PAUSE)->isEditable());
    EXPECT_EQ(model->item(lost, PAUSE)->toolTip(), "Restart");
    EXPECT_FALSE(model->item(lost, CANCEL)->isEditable());
    // Still running: not answered; its next report takes the row back.
    EXPECT_EQ(StateOf(*window, 2), "Interrupted");
    EXPECT_EQ(dialogs->packageInformationShown, 0); // the answers open no window
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(2), 3, 50.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*window, 2) == "Downloading"; }));
    EXPECT_TRUE(model->item(RowOf(*window, 2), PAUSE)->isEditable());

    // A row made before any report shows the UUID until a report names the package.
    const int unnamed = RowOf(*window, 5);
    EXPECT_EQ(CellText(*window, unnamed, NAME),
              QString::fromStdString(boost::uuids::to_string(MakeUid(5))));
    EXPECT_EQ(model->item(unnamed, PAUSE)->toolTip(), "Restart");
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(5), 1, 0.0f, "Dunes", 4096));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*window, 5) == "Querying"; }));
    EXPECT_EQ(CellText(*window, unnamed, NAME), "Dunes");
    EXPECT_EQ(CellText(*window, unnamed, 2), "4 KB");

    // Restart asks the service for the download again.
    const int before = service->CountRequests(2);
    TransferTable(*window)->setCurrentIndex(model->index(lost, PAUSE));
    QMetaObject::invokeMethod(window.get(), "tableViewClicked",
                              Q_ARG(QModelIndex, model->index(lost, PAUSE)));
    ASSERT_TRUE(WaitUntil([&] { return service->CountRequests(2) == before + 1; }));
    EXPECT_EQ(service->LastRequest(2).uid, MakeUid(3));
    EXPECT_EQ(StateOf(*window, 3), "Querying");
    EXPECT_EQ(model->item(lost, PAUSE)->toolTip(), "");
}

// After a reconnect a delta that waits for its base says so (and can still be cancelled), and a
// row ended from an answer keeps the name and size an earlier answer gave.
TEST(ManagerAfterConnect, AWaitingDeltaWaitsAndAnEndedRowKeepsItsName)
{
    Watchdog watchdog(60);
    WindowTestEnvironment environment;
    auto service = std::make_unique<FakeService>();
    auto window = MakeTestWindow();
    ASSERT_TRUE(service->WaitForRequest(14));
    ASSERT_TRUE(WaitForConnected(*window));
    ASSERT_TRUE(service->SendPackageInformation(MakeUid(3), "Dunes"));
    for (int n : {1, 3})
        QMetaObject::invokeMethod(window.get(), "downloadPackage",
                                  Q_ARG(boost::uuids::uuid, MakeUid(n)));
    ASSERT_TRUE(WaitUntil([&] { return service->CountRequests(2) == 2; }));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 1, 0.0f, "Alps winter", 1024));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*window, 1) == "Querying"; }));

    service.reset();
    QMetaObject::invokeMethod(window.get(), "timerFunction");
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 10000));
    service = std::make_unique<FakeService>();
    service->AnswerQueriesWaitingForBase(MakeUid(1), MakeUid(2), "Alps winter", 1024);
    service->AnswerQueries(MakeUid(3), true);
    ToolBarEntry(*window, 0)->trigger(); // Connect

    ASSERT_TRUE(WaitUntil([&] {
        return StateOf(*window, 1) == "Waiting for its base package" &&
               StateOf(*window, 3) == "Success";
    }));
    QStandardItemModel* model = TransferModel(*window);
    const int delta = RowOf(*window, 1);
    EXPECT_EQ(CellText(*window, delta, NAME), "Alps winter");
    EXPECT_TRUE(model->item(delta, CANCEL)->isEditable());
    EXPECT_NE(model->item(delta, PAUSE)->toolTip(), "Restart");
    const int installed = RowOf(*window, 3);
    EXPECT_EQ(CellText(*window, installed, NAME), "Dunes");
    EXPECT_EQ(CellText(*window, installed, 2), "4 KB");
}

// A delta whose download brings its base first has its own row, waiting for its base, from the
// base's first report on (not only after a reconnect); started again after its end, it goes
// back to waiting while the base is fetched once more.
TEST(ManagerAfterConnect, ADeltaBringingItsBaseWaitsInItsOwnRow)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    const boost::uuids::uuid delta = MakeUid(1);
    const boost::uuids::uuid base = MakeUid(2);
    c.service.AnswerQueriesWaitingForBase(delta, base, "Alps winter", 1024);
    QMetaObject::invokeMethod(c.window.get(), "downloadPackage", Q_ARG(boost::uuids::uuid, delta));
    ASSERT_TRUE(c.service.WaitForRequest(2));
    ASSERT_TRUE(c.service.SendDownloadProgress(base, 3, 10.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*c.window, 1) == "Waiting for its base package"; }));
    const int row = RowOf(*c.window, 1);
    EXPECT_EQ(CellText(*c.window, row, NAME), "Alps winter");
    EXPECT_EQ(CellText(*c.window, row, 2), "1024 B");
    EXPECT_EQ(StatusMessage(*c.window).toStdString().find(boost::uuids::to_string(delta)),
              std::string::npos);

    ASSERT_TRUE(c.service.SendDownloadProgress(base, 8, 100.0f, "Alps", 2048));
    ASSERT_TRUE(c.service.SendDownloadProgress(delta, 3, 50.0f, "Alps winter", 1024));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*c.window, 1) == "Downloading"; }));
    ASSERT_TRUE(c.service.SendDownloadFinished(delta, 0));
    ASSERT_TRUE(WaitUntil([&] { return StateOf(*c.window, 1) == "Success"; }));

    // Its base was removed meanwhile: the service fetches it again first.
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Yes); // "already in your download list"
    QMetaObject::invokeMethod(c.window.get(), "downloadPackage", Q_ARG(boost::uuids::uuid, delta));
    ASSERT_TRUE(WaitUntil([&] { return c.service.CountRequests(2) == 2; }));
    ASSERT_TRUE(c.service.SendDownloadProgress(base, 3, 5.0f, "Alps", 2048));
    EXPECT_TRUE(WaitUntil([&] { return StateOf(*c.window, 1) == "Waiting for its base package"; }));
    EXPECT_EQ(RowOf(*c.window, 1), row);
}
