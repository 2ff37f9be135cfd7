// The first run as a new user meets it, with the real service on the local default that
// scripts/run-local.sh sets up: the window downloads the sample delta with its base and
// uploads the sample copy to the share; every row ends "Success" at 100 %. A service frozen
// during the download finishes it unseen; after Connect the rows show the installed packages.
#include <csignal>
#include <sstream>

#include <QAction>
#include <QProgressBar>
#include <QStandardItemModel>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "window_test_support.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int NAME = 1;
constexpr int STATE = 4;
constexpr int PAUSE = 5;
constexpr int CANCEL = 6;

class ManagerFirstRun : public ::testing::Test
{
protected:
    ~ManagerFirstRun() override
    {
        if (m_Service) {
            m_Service->Signal(SIGCONT);
            m_Service->Signal(SIGTERM);
            m_Service->Wait(30s);
        }
    }

    // The set-up of run-local.sh with this build's programs, then the service alone (no
    // display); the window's registry names the service's IPC folder.
    void StartService()
    {
        ChildProcess setup(HV_SOURCE_DIR "/scripts/run-local.sh",
                           {"--setup-only", Local().string()}, Environment(),
                           (Root() / "setup.txt").string());
        ASSERT_EQ(setup.Wait(120s), std::optional<int>(0)) << ReadFileText(Root() / "setup.txt");
        std::istringstream lines(ReadFileText(Local() / "sample-packages.txt"));
        std::string role, uid, name;
        while (lines >> role >> uid && std::getline(lines, name))
            m_Samples[role] = boost::uuids::string_generator()(uid);
        ASSERT_EQ(m_Samples.size(), 3u);

        m_Notify = std::make_unique<NotifySocket>(Root() / "notify.sock");
        auto environment = Environment();
        environment.emplace_back("NOTIFY_SOCKET", m_Notify->path());
        m_Service = std::make_unique<ChildProcess>(HV_SOURCE_DIR "/scripts/run-local.sh",
                                                   std::vector<std::string>{Local().string()},
                                                   environment, (Root() / "output.txt").string());
        ASSERT_TRUE(m_Notify->WaitFor("READY=1", 60s)) << ServiceLog();
        ASSERT_TRUE(::WaitUntil(
            [&] { return fs::exists(Local() / "ipc" / DAZodOravazore::kServerQueueName); }, 20s));
        m_Environment.writeHklm("IPCFolder=REG_SZ:" + (Local() / "ipc").string() + "\n");
        hv::platform::SetIPCFolder((Local() / "ipc").wstring());
    }

    std::vector<std::pair<std::string, std::string>> Environment() const
    {
        return {{"HV_BUILD_DIR", HV_BINARY_DIR}, {"DISPLAY", ""}, {"HV_LOGLEVEL", "TRACE"}};
    }
    fs::path Root() const { return m_Environment.root(); }
    fs::path Local() const { return Root() / "local"; }
    fs::path Maps() const { return Local() / "maps"; }
    std::string ServiceLog() const
    {
        return ReadFileText(Local() / "logs" / "serviceLog.txt") +
               ReadFileText(Root() / "output.txt");
    }

    // Where both tests begin: the service started, a window connected to it, the sample delta
    // queried and its download asked for.
    void StartDeltaDownload(std::unique_ptr<Window>& window)
    {
        ASSERT_NO_FATAL_FAILURE(StartService());
        auto dialogs = std::make_shared<RecordingDialogs::State>();
        window = MakeTestWindow(dialogs);
        ASSERT_TRUE(WaitForConnected(*window, 20000)) << ServiceLog();
        Query(*window, *dialogs, m_Samples["delta"]);
        Download(*window, m_Samples["delta"]);
    }

    // The README's first step: the user queries the package, whose window opens.
    void Query(Window& window, const RecordingDialogs::State& dialogs,
               const boost::uuids::uuid& uid)
    {
        ModalAnswerer answerer;
        answerer.enterTextInNextInput(QString::fromStdString(boost::uuids::to_string(uid)));
        QMetaObject::invokeMethod(&window, "queryPackage");
        EXPECT_TRUE(WaitUntil([&] { return dialogs.packageInformationShown > 0; }, 30000))
            << ServiceLog();
    }

    void Download(Window& window, const boost::uuids::uuid& uid)
    {
        QMetaObject::invokeMethod(&window, "downloadPackage", Q_ARG(boost::uuids::uuid, uid));
    }

    // The row of the package, -1 when there is none.
    static int RowOf(Window& window, const boost::uuids::uuid& uid)
    {
        const QString text = QString::fromStdString(boost::uuids::to_string(uid));
        QStandardItemModel* model = TransferModel(window);
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->item(row, NAME)->data(UidRole).toString() == text)
                return row;
        }
        return -1;
    }

    // Waits until the package's row reads "Success" at 100 % and offers nothing to pause or
    // cancel.
    static void ExpectSuccessRow(Window& window, const boost::uuids::uuid& uid, const QString& name,
                                 int timeoutMs)
    {
        EXPECT_TRUE(WaitUntil(
            [&] {
                const int row = RowOf(window, uid);
                return row >= 0 && CellText(window, row, STATE) == "Success";
            },
            timeoutMs))
            << boost::uuids::to_string(uid);
        const int row = RowOf(window, uid);
        if (row < 0)
            return;
        EXPECT_EQ(CellText(window, row, NAME), name);
        EXPECT_EQ(CellText(window, row, STATE), "Success");
        EXPECT_EQ(ProgressBarAt(window, row)->maximum(), 100);
        EXPECT_EQ(ProgressBarAt(window, row)->value(), 100);
        EXPECT_FALSE(TransferModel(window)->item(row, PAUSE)->isEditable());
        EXPECT_FALSE(TransferModel(window)->item(row, CANCEL)->isEditable());
    }

    WindowTestEnvironment m_Environment;
    std::map<std::string, boost::uuids::uuid> m_Samples;
    std::unique_ptr<NotifySocket> m_Notify;
    std::unique_ptr<ChildProcess> m_Service;
};

} // namespace

TEST_F(ManagerFirstRun, RowsEndSuccessAtFullBarAndTheUploadNamesItsPackage)
{
    Watchdog watchdog(110);
    std::unique_ptr<Window> window;
    ASSERT_NO_FATAL_FAILURE(StartDeltaDownload(window));

    ExpectSuccessRow(*window, m_Samples["delta"], "Sample winter", 60000);
    ExpectSuccessRow(*window, m_Samples["base"], "Sample", 5000);

    UploadConfiguration::ServerInfo share;
    share.m_PackagePath = Maps() / "Sample copy";
    share.m_Url = "\\\\localhost\\packages\\";
    QMetaObject::invokeMethod(window.get(), "uploadPackage",
                              Q_ARG(UploadConfiguration::ServerInfo, share));
    ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 3; }, 30000))
        << ServiceLog();
    const QString uploadUid = TransferModel(*window)->item(2, NAME)->data(UidRole).toString();
    ExpectSuccessRow(*window, boost::uuids::string_generator()(uploadUid.toStdString()),
                     "Sample copy", 60000);
    EXPECT_EQ(CellText(*window, 2, 0), "Upload");
}

TEST_F(ManagerFirstRun, AfterAFrozenServiceFinishedConnectShowsTheInstalledPackages)
{
    Watchdog watchdog(110);
    std::unique_ptr<Window> window;
    ASSERT_NO_FATAL_FAILURE(StartDeltaDownload(window));

    // Frozen as soon as the download has a row (or at once, should it be over already).
    WaitUntil([&] { return TransferModel(*window)->rowCount() > 0; }, 20000);
    m_Service->Signal(SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 30000));
    // Thawed, it installs both packages while the window does not listen.
    m_Service->Signal(SIGCONT);
    ASSERT_TRUE(::WaitUntil(
        [&] { return fs::exists(Maps() / "Sample" / "deltas" / "Sample winter" / "metadata.mrf"); },
        60s))
        << ServiceLog();

    ToolBarEntry(*window, 0)->trigger(); // Connect
    ASSERT_TRUE(WaitForConnected(*window, 20000));
    ExpectSuccessRow(*window, m_Samples["delta"], "Sample winter", 30000);
    const int base = RowOf(*window, m_Samples["base"]);
    if (base >= 0) // the base had a row when the service froze
        ExpectSuccessRow(*window, m_Samples["base"], "Sample", 30000);
}

// A package no server has: the notice that the window waits for the answer goes when the
// answer comes, and the service does not count the answer as an error.
TEST_F(ManagerFirstRun, AnUnknownPackageEndsItsNoticeAndIsNoErrorOfTheService)
{
    Watchdog watchdog(110);
    ASSERT_NO_FATAL_FAILURE(StartService());
    auto dialogs = std::make_shared<RecordingDialogs::State>();
    std::unique_ptr<Window> window = MakeTestWindow(dialogs);
    ASSERT_TRUE(WaitForConnected(*window, 20000)) << ServiceLog();
    QString whileShown;
    dialogs->whileShowingPackageInformation = [&] { whileShown = StatusMessage(*window); };

    Query(*window, *dialogs,
          boost::uuids::string_generator()("0badc0de-0000-4000-8000-00000000abcd"));
    ASSERT_EQ(dialogs->packageInformationShown, 1);
    EXPECT_FALSE(whileShown.startsWith("Waiting")) << whileShown.toStdString();
    PumpEvents(50);
    EXPECT_EQ(StatusMessage(*window).toStdString(), "Connected");
    std::istringstream log(ReadFileText(Local() / "logs" / "serviceLog.txt"));
    for (std::string line; std::getline(log, line);)
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}
