// How a transfer's row ends, fed through the real client by a stand-in service in the orders
// the wire allows: the finished message before any report, reports after it, and every
// result code of downloads and uploads.
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>

#include <boost/uuid/uuid_io.hpp>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

constexpr int TYPE = 0;
constexpr int NAME = 1;
constexpr int STATE = 4;
constexpr int PAUSE = 5;
constexpr int CANCEL = 6;

bool SameIcon(const QIcon& icon, const char* path)
{
    return !icon.isNull() && icon.pixmap(16, 16).toImage() == QIcon(path).pixmap(16, 16).toImage();
}

QString UidText(const boost::uuids::uuid& uid)
{
    return QString::fromStdString(boost::uuids::to_string(uid));
}

enum class Order
{
    FinishedFirst,   // the finished message overtook every report
    ReportsFirst,    // two reports at 40 %, then the end
    FinalStageFirst, // a report at 40 %, one of the last stage (a full bar), then the end
};

struct EndCase
{
    bool upload;
    int wireResult;
    const char* stateText;
    const char* reason; // a part of the tooltip
    bool success;
};

void PrintTo(const EndCase& c, std::ostream* os)
{
    *os << (c.upload ? "upload " : "download ") << c.wireResult;
}

class ManagerRowEnd : public ::testing::TestWithParam<std::tuple<EndCase, Order>>
{
};

} // namespace

TEST_P(ManagerRowEnd, TheRowShowsTheEndAndNothingLaterChangesIt)
{
    Watchdog watchdog(60);
    const auto& [param, order] = GetParam();
    ConnectedWindow c;
    Window& window = *c.window;
    const boost::uuids::uuid uid = MakeUid(1);
    QStringList balloons; // of the transfers' ends (the connection shows one of its own)
    QObject::connect(&window, &Window::trayMessageShown,
                     [&](const QString& title, const QString& text) {
                         if (title.endsWith("finished"))
                             balloons << title + "|" + text;
                     });
    auto report = [&](const boost::uuids::uuid& id, int wireState, float percent) {
        return param.upload ? c.service.SendUploadProgress(id, wireState, percent, "Fjords", 4096)
                            : c.service.SendDownloadProgress(id, wireState, percent, "Alps", 4096);
    };
    if (order == Order::ReportsFirst) {
        ASSERT_TRUE(report(uid, 3, 40.0f));
        ASSERT_TRUE(report(uid, 3, 40.0f));
        c.waitForState(1, param.upload ? "Uploading" : "Downloading");
    } else if (order == Order::FinalStageFirst) {
        ASSERT_TRUE(report(uid, 3, 40.0f));
        ASSERT_TRUE(report(uid, param.upload ? 6 : 5, 0.0f)); // Renaming, Extracting
        c.waitForState(1, param.upload ? "Renaming" : "Extracting");
    }
    ASSERT_TRUE(param.upload ? c.service.SendUploadFinished(uid, param.wireResult)
                             : c.service.SendDownloadFinished(uid, param.wireResult));
    c.waitForState(1, param.stateText);
    // Reports after the end: the first state of a run and a percentage. A report of a second
    // transfer, sent after them, tells that they have been handled.
    ASSERT_TRUE(report(uid, 1, 5.0f));
    ASSERT_TRUE(report(uid, 3, 10.0f));
    ASSERT_TRUE(report(MakeUid(2), 3, 10.0f));
    c.waitForState(2, param.upload ? "Uploading" : "Downloading");

    QStandardItemModel* model = TransferModel(window);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(CellText(window, 0, STATE), param.stateText);
    EXPECT_EQ(CellRole(window, 0, STATE, StateClassRole),
              static_cast<int>(TransferStateClass::Finished));
    EXPECT_TRUE(model->item(0, STATE)->toolTip().contains(param.reason))
        << model->item(0, STATE)->toolTip().toStdString();
    const QString name = order != Order::FinishedFirst ? (param.upload ? "Fjords" : "Alps")
                         : param.upload                ? QString()
                                                       : UidText(uid);
    EXPECT_EQ(CellText(window, 0, NAME), name);
    QProgressBar* bar = ProgressBarAt(window, 0);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 100); // never busy once ended
    // A failed transfer keeps how far it came, but never reads as complete: a failure after
    // the data came in full leaves no package, and an empty bar.
    EXPECT_EQ(bar->value(), param.success ? 100 : order == Order::ReportsFirst ? 40 : 0);
    const char* icon = param.upload ? (param.success ? ":/images/StateUploading.png"
                                                     : ":/images/StateUploadingFailed.png")
                                    : (param.success ? ":/images/StateDownloading.png"
                                                     : ":/images/StateDownloadingFailed.png");
    EXPECT_TRUE(SameIcon(model->item(0, TYPE)->icon(), icon));
    // Pause, resume and cancel are no longer offered.
    for (int column : {PAUSE, CANCEL}) {
        EXPECT_FALSE(model->item(0, column)->isEditable()) << column;
        EXPECT_TRUE(model->item(0, column)->icon().isNull()) << column;
    }
    // The tray message names the package (when known), the result and why.
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_TRUE(balloons[0].startsWith(param.upload ? "Upload finished|" : "Download finished|"));
    if (!name.isEmpty()) {
        EXPECT_TRUE(balloons[0].contains(name + ": ")) << balloons[0].toStdString();
    }
    EXPECT_EQ(balloons[0].contains(param.reason), !param.success) << balloons[0].toStdString();

    ModalAnswerer answerer;
    TransferTable(window)->setCurrentIndex(model->index(0, STATE));
    c.clickCell(0, CANCEL);
    QMetaObject::invokeMethod(&window, "pauseTransfer");
    PumpEvents(100);
    EXPECT_TRUE(answerer.texts().isEmpty()); // nothing asks, nothing is sent
    EXPECT_EQ(c.service.CountRequests(param.upload ? 21 : 5), 0);
    EXPECT_EQ(c.service.CountRequests(param.upload ? 19 : 3), 0);
    answerer.pressOnNextBox(QMessageBox::Yes);
    TransferTable(window)->setCurrentIndex(model->index(0, STATE));
    QMetaObject::invokeMethod(&window, "deleteTransfer");
    EXPECT_EQ(answerer.texts().size(), 1);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->item(0, NAME)->data(UidRole).toString(), UidText(MakeUid(2)));
}

// Wire results: downloads 0 to 6 and one the client does not know; uploads 0 to 10 and
// one it does not know. A failed row says its reason in short; its tooltip says it in full.
INSTANTIATE_TEST_SUITE_P(
    Results, ManagerRowEnd,
    ::testing::Combine(
        ::testing::Values(
            EndCase{false, 0, "Success", "downloaded and installed", true},
            EndCase{false, 1, "Not enough free local HDD space", "Not enough disk space", false},
            EndCase{false, 2, "Cancelled", "download was cancelled", false},
            EndCase{false, 3, "Download failed", "transfer from the server failed", false},
            EndCase{false, 4, "Package not found on server", "Package not found", false},
            EndCase{false, 5, "Package is already locally present", "already installed", false},
            EndCase{false, 6, "Download failed", "could not be installed", false},
            EndCase{false, 9, "Download failed", "could not be installed", false},
            EndCase{true, 0, "Success", "is on the server", true},
            EndCase{true, 1, "Upload cancelled", "upload was cancelled", false},
            EndCase{true, 2, "Upload failed", "transfer to the server failed", false},
            EndCase{true, 3, "Package not found", "Package not found", false},
            EndCase{true, 4, "Package is already present on the remote server",
                    "server already holds", false},
            EndCase{true, 5, "Upload failed", "service's log", false},
            EndCase{true, 6, "Package deployment failed", "metadata is missing or damaged", false},
            EndCase{true, 7, "Remote server not found", "could not be reached", false},
            EndCase{true, 8, "A temporary package is already present on the remote server",
                    "unfinished upload", false},
            EndCase{true, 9, "Package deployment failed (package not published)", "not published",
                    false},
            EndCase{true, 10, "Package deployment failed (archive error)",
                    "archive could not be made", false},
            EndCase{true, 11, "Upload failed", "service's log", false}),
        ::testing::Values(Order::FinishedFirst, Order::ReportsFirst, Order::FinalStageFirst)));

// An upload that fails at once: its finished message comes before any report and perhaps
// before the request's own outcome; the row still names the package (its folder's name,
// as this folder holds no readable metadata).
TEST(ManagerRowEnds, AnUploadThatFailsAtOnceNamesItsPackage)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    UploadConfiguration::ServerInfo server;
    server.m_PackagePath = c.environment.root() / "maps" / "Fjords";
    server.m_Url = "ftp://127.0.0.1/packages";
    QMetaObject::invokeMethod(c.window.get(), "uploadPackage",
                              Q_ARG(UploadConfiguration::ServerInfo, server));
    ASSERT_TRUE(c.service.WaitForRequest(16));
    const boost::uuids::uuid uid = c.service.LastRequest(16).uid;
    ASSERT_FALSE(uid.is_nil());
    ASSERT_TRUE(c.service.SendUploadFinished(uid, 6));              // deployment failed
    ASSERT_TRUE(c.service.SendUploadProgress(uid, 1, 0.0f, "", 0)); // the late "Deploying"
    ASSERT_TRUE(c.service.SendUploadProgress(MakeUid(2), 3, 10.0f, "Other", 0));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*c.window)->rowCount() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return CellText(*c.window, 0, NAME) == "Fjords"; }));
    EXPECT_EQ(CellText(*c.window, 0, STATE), "Package deployment failed");
    EXPECT_TRUE(TransferModel(*c.window)->item(0, STATE)->toolTip().contains(
        "metadata is missing or damaged"));
    EXPECT_FALSE(TransferModel(*c.window)->item(0, CANCEL)->isEditable());
}

// A download started again after its end takes its row back, and so does the download of a
// delta's base that the service has to fetch again first.
TEST(ManagerRowEnds, ARestartedDeltaShowsItsBaseInTheBaseRow)
{
    // Whether or not the delta was asked about before (its answer names the base).
    for (const bool queried : {true, false}) {
        SCOPED_TRACE(queried);
        Watchdog watchdog(60);
        ConnectedWindow c;
        const boost::uuids::uuid delta = MakeUid(1);
        const boost::uuids::uuid base = MakeUid(2);
        auto dialogs = c.dialogs;
        if (queried) {
            ASSERT_TRUE(c.service.SendDeltaInformation(delta, "Alps winter", base, "Alps"));
            ASSERT_TRUE(WaitUntil([&] { return dialogs->packageInformationShown == 1; }));
        }

        // The first run: the base is fetched and installed, the delta fails.
        ASSERT_TRUE(c.service.SendDownloadProgress(base, 3, 50.0f, "Alps", 2048));
        c.waitForState(2, "Downloading");
        ASSERT_TRUE(c.service.SendDownloadProgress(base, 8, 100.0f, "Alps", 2048));
        c.waitForState(2, "Finished");
        ASSERT_TRUE(c.service.SendDownloadProgress(delta, 3, 20.0f, "Alps winter", 1024));
        ASSERT_TRUE(c.service.SendDownloadFinished(delta, 3));
        c.waitForState(1, "Download failed");

        // Started again: the service fetches the base once more, then the delta.
        ModalAnswerer answerer;
        answerer.pressOnNextBox(QMessageBox::Yes); // "already in your download list"
        QMetaObject::invokeMethod(c.window.get(), "downloadPackage",
                                  Q_ARG(boost::uuids::uuid, delta));
        ASSERT_TRUE(c.service.WaitForRequest(2));
        ASSERT_TRUE(c.service.SendDownloadProgress(base, 3, 30.0f, "Alps", 2048));
        ASSERT_TRUE(c.service.SendDownloadProgress(base, 3, 35.0f, "Alps", 2048));
        const int baseRow = 0; // its first report came first
        ASSERT_EQ(TransferModel(*c.window)->rowCount(), 2);
        EXPECT_TRUE(WaitUntil([&] {
            return CellText(*c.window, baseRow, STATE) == "Downloading" &&
                   ProgressBarAt(*c.window, baseRow)->value() == 35;
        }));
        EXPECT_TRUE(TransferModel(*c.window)->item(baseRow, PAUSE)->isEditable());
        ASSERT_TRUE(c.service.SendDownloadProgress(delta, 1, 0.0f, "Alps winter", 1024));
        c.waitForState(1, "Querying");
        ASSERT_TRUE(c.service.SendDownloadFinished(delta, 0));
        c.waitForState(1, "Success");
    }
}
