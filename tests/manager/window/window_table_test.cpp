// The transfer table: rows from the service's notifications, clicks, delete and sorting.
#include <QHeaderView>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>

#include <boost/uuid/uuid_io.hpp>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

constexpr int STATE = 4;
constexpr int PAUSE = 5;
constexpr int CANCEL = 6;

} // namespace

struct SequenceStep
{
    int wireState; // download state on the wire (state + 1)
    float percent;
    int barMaximum;
    int barValue;
    const char* stateText;
    TransferStateClass stateClass;
    bool finishedBefore; // a successful finished message precedes this step
    bool restartBefore;  // the user starts the listed download again before this step
};

TEST(ManagerTransferTable, DownloadRowFollowsTheSequenceRules)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    const SequenceStep steps[] = {
        {3, 12.0f, 0, 12, "Downloading", TransferStateClass::Active, false, false}, // busy first
        {3, 99.9f, 100, 99, "Downloading", TransferStateClass::Active, false, false},
        {3, 250.0f, 100, 100, "Downloading", TransferStateClass::Active, false, false}, // clamped
        {3, std::numeric_limits<float>::quiet_NaN(), 100, 0, "Downloading",
         TransferStateClass::Active, false, false},
        {4, 40.0f, 100, 0, "Paused", TransferStateClass::Paused, false, false}, // bar unchanged
        {5, 0.0f, 100, 100, "Extracting", TransferStateClass::Active, false, false},
        // after a successful end late reports change nothing, a Querying one included...
        {3, 10.0f, 100, 100, "Success", TransferStateClass::Finished, true, false},
        {1, 0.0f, 100, 100, "Success", TransferStateClass::Finished, false, false},
        // ...until the user starts the download again: its reports take the row back
        {1, 0.0f, 100, 100, "Querying", TransferStateClass::Active, false, true},
        {3, 30.0f, 100, 30, "Downloading", TransferStateClass::Active, false, false},
    };
    ModalAnswerer answerer;
    int index = 0;
    for (const SequenceStep& step : steps) {
        SCOPED_TRACE(index++);
        if (step.finishedBefore) {
            ASSERT_TRUE(c.service.SendDownloadFinished(MakeUid(1), 0));
            c.waitForState(1, "Success");
        }
        if (step.restartBefore) {
            // The late reports before this step change nothing visible, so nothing shows they
            // were handled; give them time to arrive before the restart lets reports count again.
            PumpEvents(500);
            answerer.pressOnNextBox(QMessageBox::Yes); // "already in your download list"
            QMetaObject::invokeMethod(c.window.get(), "downloadPackage",
                                      Q_ARG(boost::uuids::uuid, MakeUid(1)));
            ASSERT_TRUE(c.service.WaitForRequest(2));
        }
        ASSERT_TRUE(
            c.service.SendDownloadProgress(MakeUid(1), step.wireState, step.percent, "Alps", 2048));
        // Wait for the expected row; a step that changes nothing is checked by the next one.
        WaitUntil([&] {
            QProgressBar* bar = ProgressBarAt(*c.window, 0);
            return bar && bar->maximum() == step.barMaximum && bar->value() == step.barValue &&
                   CellText(*c.window, 0, STATE) == step.stateText;
        });
        ASSERT_EQ(TransferModel(*c.window)->rowCount(), 1);
        EXPECT_EQ(ProgressBarAt(*c.window, 0)->maximum(), step.barMaximum);
        EXPECT_EQ(ProgressBarAt(*c.window, 0)->value(), step.barValue);
        EXPECT_EQ(CellText(*c.window, 0, STATE), step.stateText);
        EXPECT_EQ(CellRole(*c.window, 0, STATE, StateClassRole), static_cast<int>(step.stateClass));
    }
    EXPECT_EQ(CellText(*c.window, 0, 0), "Download");
    EXPECT_EQ(CellText(*c.window, 0, 1), "Alps");
    EXPECT_EQ(CellText(*c.window, 0, 2), "2 KB");
}

TEST(ManagerTransferTable, FinishedMessagesSetResultTextsAndClasses)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    c.download(1, 3, 50.0f);
    c.upload(2, 3, 50.0f);
    c.download(3, 3, 50.0f);

    ASSERT_TRUE(c.service.SendDownloadFinished(MakeUid(9), 0)); // no row: one made, ended
    ASSERT_TRUE(c.service.SendDownloadFinished(MakeUid(1), 4)); // wire 4: not found
    ASSERT_TRUE(c.service.SendUploadFinished(MakeUid(2), 2));   // wire 2: upload failed
    c.waitForState(1, "Package not found on server");
    c.waitForState(2, "Upload failed");

    EXPECT_EQ(CellText(*c.window, 0, STATE), "Package not found on server");
    EXPECT_EQ(CellRole(*c.window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Finished));
    EXPECT_FALSE(TransferModel(*c.window)->item(0, PAUSE)->isEditable());
    EXPECT_EQ(CellText(*c.window, 1, STATE), "Upload failed");
    EXPECT_FALSE(TransferModel(*c.window)->item(1, CANCEL)->isEditable());
    EXPECT_EQ(CellRole(*c.window, 1, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Finished));
    EXPECT_EQ(CellText(*c.window, 2, STATE), "Downloading");
    ASSERT_EQ(TransferModel(*c.window)->rowCount(), 4);
    EXPECT_EQ(CellText(*c.window, 3, STATE), "Success");
}

TEST(ManagerTransferTable, ClicksOnPauseAndCancelCellsSendTheRightRequests)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    c.download(1, 3, 10.0f); // row 0 active download
    c.download(2, 3, 10.0f); // row 1 paused download (a new row always offers pause)
    c.download(2, 4, 10.0f);
    c.upload(3, 3, 10.0f);   // row 2 active upload
    c.download(4, 3, 10.0f); // row 3 finished download
    ASSERT_TRUE(c.service.SendDownloadFinished(MakeUid(4), 0));
    c.waitForState(4, "Success");

    c.clickCell(0, PAUSE);
    ASSERT_TRUE(c.service.WaitForRequest(3)); // PauseDownload
    EXPECT_EQ(c.service.LastRequest(3).uid, MakeUid(1));
    EXPECT_TRUE(WaitUntil(
        [&] { return TransferModel(*c.window)->item(0, PAUSE)->data(PausedRole).toBool(); }));

    c.clickCell(1, PAUSE);
    ASSERT_TRUE(c.service.WaitForRequest(4)); // ResumeDownload
    EXPECT_EQ(c.service.LastRequest(4).uid, MakeUid(2));

    c.clickCell(2, PAUSE);
    ASSERT_TRUE(c.service.WaitForRequest(19)); // PauseUpload

    const std::size_t before = c.service.Requests().size();
    c.clickCell(3, PAUSE); // finished download: not clickable
    PumpEvents(200);
    EXPECT_EQ(c.service.Requests().size() - before, 0u);

    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::No);
    c.clickCell(0, CANCEL);
    PumpEvents(200);
    EXPECT_EQ(c.service.CountRequests(5), 0);
    answerer.pressOnNextBox(QMessageBox::Yes);
    c.clickCell(0, CANCEL);
    ASSERT_TRUE(c.service.WaitForRequest(5)); // CancelDownload
    answerer.pressOnNextBox(QMessageBox::Yes);
    c.clickCell(2, CANCEL);
    ASSERT_TRUE(c.service.WaitForRequest(21)); // CancelUpload
    EXPECT_EQ(answerer.texts().size(), 3);
}

TEST(ManagerTransferTable, DeleteRemovesOnlyPausedAndFinishedRowsAfterAsking)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    c.download(1, 3, 10.0f); // active
    c.download(2, 4, 10.0f); // paused
    c.download(3, 3, 10.0f); // finished below
    ASSERT_TRUE(c.service.SendDownloadFinished(MakeUid(3), 0));
    c.waitForState(3, "Success");
    ModalAnswerer answerer;
    auto removeRow = [&](int row) {
        TransferTable(*c.window)->setCurrentIndex(TransferModel(*c.window)->index(row, STATE));
        QMetaObject::invokeMethod(c.window.get(), "deleteTransfer");
    };

    removeRow(0); // active: nothing, no question
    EXPECT_EQ(TransferModel(*c.window)->rowCount(), 3);
    EXPECT_TRUE(answerer.texts().isEmpty());

    answerer.pressOnNextBox(QMessageBox::No);
    removeRow(1);
    EXPECT_EQ(TransferModel(*c.window)->rowCount(), 3);

    answerer.pressOnNextBox(QMessageBox::Yes);
    removeRow(1);
    EXPECT_EQ(TransferModel(*c.window)->rowCount(), 2);
    answerer.pressOnNextBox(QMessageBox::Yes);
    removeRow(1);
    ASSERT_EQ(TransferModel(*c.window)->rowCount(), 1);
    EXPECT_EQ(TransferModel(*c.window)->item(0, 1)->data(UidRole).toString().toStdString(),
              boost::uuids::to_string(MakeUid(1)));
    EXPECT_EQ(c.service.CountRequests(5), 0);
}

TEST(ManagerTransferTable, HeaderSortsByTheFirstFourColumnsOnly)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    c.download(1, 3, 10.0f, "Ccc");
    c.download(2, 5, 10.0f, "Aaa");
    c.download(3, 1, 10.0f, "Bbb");
    auto names = [&] {
        QStringList list;
        for (int row = 0; row < 3; ++row)
            list << CellText(*c.window, row, 1);
        return list;
    };
    const QStringList original{"Ccc", "Aaa", "Bbb"};
    ASSERT_EQ(names(), original);

    for (int column : {STATE, PAUSE, CANCEL}) {
        QMetaObject::invokeMethod(c.window.get(), "tableViewHeaderClicked", Q_ARG(int, column));
        EXPECT_EQ(names(), original) << column;
    }
    // The header's order, which nothing changes, is the toolkit's initial descending one.
    ASSERT_EQ(TransferTable(*c.window)->horizontalHeader()->sortIndicatorOrder(),
              Qt::DescendingOrder);
    QMetaObject::invokeMethod(c.window.get(), "tableViewHeaderClicked", Q_ARG(int, 1));
    EXPECT_EQ(names(), (QStringList{"Ccc", "Bbb", "Aaa"}));
    QMetaObject::invokeMethod(c.window.get(), "tableViewHeaderClicked", Q_ARG(int, 1));
    EXPECT_EQ(names(), (QStringList{"Ccc", "Bbb", "Aaa"})); // a second click keeps the order
    // The bars and the UUIDs move with their rows.
    for (int row = 0; row < 3; ++row) {
        ASSERT_NE(ProgressBarAt(*c.window, row), nullptr);
        EXPECT_EQ(TransferModel(*c.window)->item(row, 1)->data(UidRole).toString().toStdString(),
                  boost::uuids::to_string(MakeUid(row == 0   ? 1
                                                  : row == 1 ? 3
                                                             : 2)));
    }
}

TEST(ManagerTransferTable, UnknownStatesAndResultsGiveTheUnknownClass)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    auto window = MakeTestWindow();
    PackageDownload::PackageDownloadNotification notification;
    notification.m_UID = MakeUid(1);
    notification.m_State = PackageDownload::DownloadState::Downloading;
    window->downloadProgressReceiver(notification);
    notification.m_State = static_cast<PackageDownload::DownloadState>(9);
    window->downloadProgressReceiver(notification);
    EXPECT_EQ(CellText(*window, 0, STATE), "Unknown");
    EXPECT_EQ(CellRole(*window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Unknown));

    window->downloadFinishedReceiver(MakeUid(1), static_cast<PackageDownload::DownloadResult>(7));
    EXPECT_EQ(CellText(*window, 0, STATE), "");
    EXPECT_EQ(CellRole(*window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Unknown));

    // An upload ended by a result the window does not know either.
    PackageDownload::PackageUploadNotification upload;
    upload.m_UID = MakeUid(2);
    upload.m_State = PackageDownload::UploadState::Uploading;
    window->uploadProgressReceiver(upload);
    window->uploadFinishedReceiver(MakeUid(2), static_cast<PackageDownload::UploadResult>(11));

    // Both have ended all the same: a late report brings neither Pause nor Cancel back.
    notification.m_State = PackageDownload::DownloadState::Downloading;
    window->downloadProgressReceiver(notification);
    window->uploadProgressReceiver(upload);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_NE(CellText(*window, row, STATE), row == 0 ? "Downloading" : "Uploading");
        EXPECT_FALSE(TransferModel(*window)->item(row, PAUSE)->isEditable());
        EXPECT_FALSE(TransferModel(*window)->item(row, CANCEL)->isEditable());
        EXPECT_TRUE(TransferModel(*window)->item(row, PAUSE)->icon().isNull());
    }
}

struct LateReportCase
{
    bool upload;
    int result;    // DownloadResult or UploadResult
    int lateState; // DownloadState or UploadState of the report after the end
    const char* finishedText;
};

class ManagerLateReport : public ::testing::TestWithParam<LateReportCase>
{
};

// Two reports at 75 % (the first shows the busy bar), the finished message, then the late
// report.
template <class Notification, class Result>
void FeedFinishedThenLate(Window& window, Notification report,
                          void (Window::*progress)(Notification),
                          void (Window::*finished)(boost::uuids::uuid, Result),
                          const LateReportCase& param)
{
    report.m_UID = MakeUid(1);
    report.m_Name = "Alps";
    report.m_Progress = 75.0f;
    (window.*progress)(report);
    (window.*progress)(report);
    (window.*finished)(report.m_UID, static_cast<Result>(param.result));
    report.m_State = static_cast<decltype(report.m_State)>(param.lateState);
    report.m_Progress = 10.0f;
    (window.*progress)(report);
}

// The table fed directly: a report that arrives after the finished message of its transfer
// (the service sends the finished message at a higher priority, so it overtakes reports).
TEST_P(ManagerLateReport, AFinishedRowStaysFinishedAndCanBeRemoved)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    auto window = MakeTestWindow();
    const LateReportCase& param = GetParam();
    if (param.upload) {
        PackageDownload::PackageUploadNotification report;
        report.m_State = PackageDownload::UploadState::Uploading;
        FeedFinishedThenLate(*window, report, &Window::uploadProgressReceiver,
                             &Window::uploadFinishedReceiver, param);
    } else {
        PackageDownload::PackageDownloadNotification report;
        report.m_State = PackageDownload::DownloadState::Downloading;
        FeedFinishedThenLate(*window, report, &Window::downloadProgressReceiver,
                             &Window::downloadFinishedReceiver, param);
    }

    ASSERT_EQ(TransferModel(*window)->rowCount(), 1);
    EXPECT_EQ(CellText(*window, 0, STATE), param.finishedText);
    EXPECT_EQ(CellRole(*window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Finished));
    EXPECT_FALSE(TransferModel(*window)->item(0, PAUSE)->isEditable());
    EXPECT_FALSE(TransferModel(*window)->item(0, CANCEL)->isEditable());
    const int barValue = param.result == 0 ? 100 : 75;
    EXPECT_EQ(ProgressBarAt(*window, 0)->maximum(), 100);
    EXPECT_EQ(ProgressBarAt(*window, 0)->value(), barValue);

    // Nothing is left to cancel; the row can be removed.
    ModalAnswerer answerer;
    TransferTable(*window)->setCurrentIndex(TransferModel(*window)->index(0, STATE));
    QMetaObject::invokeMethod(window.get(), "cancelTransfer");
    EXPECT_TRUE(answerer.texts().isEmpty());
    answerer.pressOnNextBox(QMessageBox::Yes);
    QMetaObject::invokeMethod(window.get(), "deleteTransfer");
    EXPECT_EQ(answerer.texts().size(), 1);
    EXPECT_EQ(TransferModel(*window)->rowCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ManagerLateReport,
    ::testing::Values(
        // a failed download's "Extracting" report overtaken by its finished message
        LateReportCase{false, 5, 4, "Download failed"}, LateReportCase{false, 0, 2, "Success"},
        LateReportCase{false, 0, 0, "Success"},
        LateReportCase{false, 1, 6, "Package not found on server"},
        LateReportCase{true, 4, 2, "Upload failed"}, LateReportCase{true, 0, 5, "Success"}));

// The columns fit their texts, and the last one takes the rest of the table's width, also
// after the columns were fitted again for new rows, after the window grew and once a scroll
// bar shows.
TEST(ManagerTransferTable, TheLastColumnFillsTheTable)
{
    Watchdog watchdog(30);
    ConnectedWindow c;
    QTableView* table = TransferTable(*c.window);
    QHeaderView* header = table->horizontalHeader();
    const int last = header->count() - 1;
    const auto fills = [&] {
        return header->sectionViewportPosition(last) + header->sectionSize(last) ==
               table->viewport()->width();
    };
    c.download(1, 3, 50.0f, "A package");
    EXPECT_TRUE(WaitUntil(fills)) << header->sectionViewportPosition(last) << "+"
                                  << header->sectionSize(last) << " of "
                                  << table->viewport()->width();
    c.window->resize(c.window->width() + 200, c.window->height());
    // More rows than the table shows: the vertical scroll bar takes its part of the width.
    for (int n = 2; n <= 12; ++n)
        c.download(n, 3, 50.0f, "Another");
    EXPECT_TRUE(WaitUntil(fills)) << header->sectionViewportPosition(last) << "+"
                                  << header->sectionSize(last) << " of "
                                  << table->viewport()->width();
}
