// Construction of the main window, the service connection, the poll timer, the status
// display and the answers that reach the window from the service.
#include "manager/window.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "client/applogging.h"
#include "common/logging/logger.h"
#include "common/system/formatstring.h"
#include "manager/servicegroup.h"
#include "manager/versionstring.h"
#include "manager/windowdialogs.h"
#include "manager/windowregistry.h"

using PackageDownload::CPackageDownloadClient;

namespace {

// How long a poll may stay without any answer from the service before the service counts
// as unreachable: as long as a request may wait to be taken, and a second more.
constexpr int REPLY_DEADLINE_MS = 6000;
// Poll intervals while transfers run and while none does.
constexpr int ACTIVE_POLL_MS = 1000;
constexpr int IDLE_POLL_MS = 2000;
// Requests that may wait for the sender; more means the service takes none.
constexpr std::size_t SENDER_CAPACITY = 64;
// The GUI thread takes the service's messages at most this often.
constexpr std::int64_t INBOX_INTERVAL_MS = 200;
// The transfer table's columns are fitted to their texts at most this often.
constexpr int RESIZE_INTERVAL_MS = 250;

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LogConnection(const char* text)
{
    LoggerHandle logger = GetLogger("TallyrookLog");
    LogInfo(logger, text);
    ReleaseLogger(logger);
}

} // namespace

Window::Window() : Window(CreateWindowDialogs()) {}

Window::Window(std::unique_ptr<IWindowDialogs> dialogs)
    : m_Client(makeClient()), m_Sender(std::make_unique<CServiceSender>(m_Client, SENDER_CAPACITY)),
      m_Dialogs(std::move(dialogs))
{
    RegisterWindowMetaTypes();
    readSettings();
    startLanguage();

    createActions();
    createTrayIcon();
    connect(m_TrayIcon, &QSystemTrayIcon::activated, this, &Window::iconActivated);

    auto* layout = new QVBoxLayout(this);
    createToolBar();
    layout->addWidget(m_ToolBar);
    createTransferTable();
    layout->addWidget(m_TableView);
    m_StatusBar = new QStatusBar(this);
    m_StatusBar->setObjectName("statusBar");
    m_StatusLabel = new QLabel(m_StatusBar);
    m_StatusLabel->setObjectName("statusLabel");
    m_StatusBar->addPermanentWidget(m_StatusLabel);
    layout->addWidget(m_StatusBar);
    m_TrayIcon->show();

    setWindowTitle(tr("Tallyrook") + " (" + versionString() + ")");
    resize(800, 300);

    m_PollTimer = new QTimer(this);
    m_PollTimer->setObjectName("pollTimer");
    connect(m_PollTimer, &QTimer::timeout, this, &Window::timerFunction);
    m_ReplyWatch = new QTimer(this);
    m_ReplyWatch->setSingleShot(true);
    connect(m_ReplyWatch, &QTimer::timeout, this, &Window::replyDeadlinePassed);
    m_InboxTimer = new QTimer(this);
    m_InboxTimer->setSingleShot(true);
    connect(m_InboxTimer, &QTimer::timeout, this, &Window::drainInbox);
    m_ResizeTimer = new QTimer(this);
    m_ResizeTimer->setSingleShot(true);
    connect(m_ResizeTimer, &QTimer::timeout, this, &Window::fitColumns);

    connectToService(false);

    setWindowIcon(QIcon(":/images/sx45.ico"));
    updateTrayIcon();
    m_StatusBar->setSizeGripEnabled(true);
    setConnectionStatus(false);
    restoreWindowGeometry();
}

Window::~Window()
{
    stopClient();
}

PackageDownload::CPackageDownloadClient Window::makeClient()
{
    // The callbacks run on the client's receiver thread. Each notes that the service answered
    // and leaves the message in the inbox, without waiting for the GUI thread: the receiver
    // keeps taking messages off the reply queue however busy the window is.
    auto post = [this](CReplyInbox::Delivery delivery) {
        noteReply();
        if (m_Inbox.Post(std::move(delivery)))
            QMetaObject::invokeMethod(this, &Window::scheduleInboxDrain, Qt::QueuedConnection);
    };
    return PackageDownload::CPackageDownloadClient(
        [this, post](PackageDownload::PackageDownloadNotification n) {
            post([this, n] { downloadProgressReceiver(n); });
        },
        [this, post](boost::uuids::uuid uid, PackageDownload::DownloadResult result) {
            post([this, uid, result] { downloadFinishedReceiver(uid, result); });
        },
        [this, post](PackageDownload::PackageUploadNotification n) {
            post([this, n] { uploadProgressReceiver(n); });
        },
        [this, post](boost::uuids::uuid uid, PackageDownload::UploadResult result) {
            post([this, uid, result] { uploadFinishedReceiver(uid, result); });
        },
        [this, post](PackageDownload::ClientPackageInformation info) {
            if (!info.m_Found) {
                // Not found: nothing is shown, but the question no longer waits.
                post([this, info] { endQuestionNotices(info); });
                return;
            }
            post([this, info] { packageQueryResultReceiver(info); });
        },
        [post, this](PackageDownload::ServerStatisticsInformation statistics) {
            post([this, statistics] { storeStatistics(statistics); });
        },
        [this, post](PackageDownload::ServerConfigInformation config) {
            post([this, config] { serverConfigurationReceiver(config.m_ConfigurationPath); });
        },
        [post, this](PackageDownload::ServerVersionInformation version) {
            post([this, version] { storeServerVersion(version.m_Version); });
        });
}

void Window::scheduleInboxDrain()
{
    if (m_InboxTimer->isActive())
        return;
    // What arrives within the interval is taken together: one pass over the table (and one
    // repaint) for a batch of messages rather than one per message.
    const std::int64_t sinceLast = SteadyMs() - m_LastDrainMs;
    m_InboxTimer->start(static_cast<int>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(INBOX_INTERVAL_MS, INBOX_INTERVAL_MS - sinceLast))));
}

void Window::drainInbox()
{
    m_LastDrainMs = SteadyMs();
    std::vector<CReplyInbox::Delivery> deliveries = m_Inbox.TakeAll();
    for (CReplyInbox::Delivery& delivery : deliveries) {
        if (m_Stopping)
            return;
        delivery();
    }
}

void Window::scheduleColumnResize()
{
    // Measuring every cell is dear with many rows: at most a few times a second.
    if (!m_ResizeTimer->isActive())
        m_ResizeTimer->start(RESIZE_INTERVAL_MS);
}

void Window::noteReply()
{
    m_LastReplyMs.store(SteadyMs());
}

void Window::storeStatistics(const PackageDownload::ServerStatisticsInformation& statistics)
{
    m_DownloadedBytes = statistics.m_DownloadedBytes;
    m_DownloadedPackages = statistics.m_DownloadedPackages;
    m_UploadedBytes = statistics.m_UploadedBytes;
    m_UploadedPackages = statistics.m_UploadedPackages;
    m_ActiveUploads = static_cast<std::uint32_t>(std::max(0, statistics.m_ActiveUploads));
    m_ActiveDownloads = static_cast<std::uint32_t>(std::max(0, statistics.m_ActiveDownloads));
    m_ReplyWatch->stop();
}

void Window::storeServerVersion(const std::string& version)
{
    float number = 0.0f;
    // "nan" would pass every version check; only a finite number counts.
    if (std::sscanf(version.c_str(), "Version %f", &number) == 1 && std::isfinite(number))
        m_ServerVersion = number;
    showTrayMessage(tr("Server version"), QString::fromLocal8Bit(version.c_str()));
}

void Window::connectToService(bool showError)
{
    if (m_Connected || m_Connecting || !m_Sender)
        return;
    m_Connecting = true;
    updateActions();
    const std::wstring folder = ReadIPCFolderSetting();
    // Opened before the connection, so that a service restarted meanwhile shows at once.
    auto serviceQueue = std::make_shared<CServiceQueueWatch>();
    const bool sent = sendToService(
        [folder, serviceQueue](CPackageDownloadClient& client) {
            client.SetIPCFolder(folder);
            serviceQueue->Open();
            client.Connect();
            client.SubscribeToDownloads();
            client.QueryServerConfigurationFilePath();
        },
        [this, showError, serviceQueue](const RequestOutcome& outcome) {
            m_Connecting = false;
            m_ServiceQueue = std::move(*serviceQueue);
            if (!outcome.failed && outcome.connected)
                connectionEstablished();
            updateTrayIcon();
            setConnectionStatus(false);
            updateActions();
            if (outcome.failed && showError) {
                QMessageBox::critical(this, tr("Error"),
                                      connectFailureText(outcome.errorCode, outcome.errorText,
                                                         ServiceGroupName(),
                                                         ServiceAccessDenied()));
            }
        });
    if (!sent) {
        m_Connecting = false;
        updateActions();
    }
}

void Window::connectToServiceSlot()
{
    connectToService(true);
}

void Window::connectionEstablished()
{
    m_Connected = true;
    m_PollPending = false;
    m_ReplyWatch->stop();
    m_PollTimer->start(ACTIVE_POLL_MS);
    LogConnection("Connected to the service");
    askAboutUnendedTransfers();
}

void Window::handleClientError()
{
    if (!m_Connected)
        return;
    m_Connected = false;
    m_PollTimer->stop();
    m_ReplyWatch->stop();
    LogConnection("Disconnected from the service");
    // The client may still count itself connected (an unanswered poll): take it down too.
    sendToService([](CPackageDownloadClient& client) { client.Disconnect(); },
                  [](const RequestOutcome&) {}, CServiceSender::OnFailure::KeepConnection);
    m_Waiting.clear();
    m_OpenQueries.clear();
    m_RestartsOfUnknownBase.clear();
    markRowsInterrupted();
    updateTrayIcon();
    setConnectionStatus(false);
    updateActions();
}

void Window::replyDeadlinePassed()
{
    if (m_Connected && m_LastReplyMs.load() < m_PollPostedMs)
        handleClientError();
}

void Window::stopServiceClient()
{
    stopClient();
}

void Window::stopClient()
{
    if (m_PollTimer)
        m_PollTimer->stop();
    if (m_ReplyWatch)
        m_ReplyWatch->stop();
    if (!m_Sender)
        return;
    // Messages still in the inbox, and any that come before the receiver ends, are not shown.
    m_Stopping = true;
    const bool unsubscribe = m_Connected;
    m_Sender->Stop([unsubscribe](CPackageDownloadClient& client) {
        if (unsubscribe) {
            try {
                client.UnsubscribeFromDownloads();
            } catch (const PackageDownload::CPackageDownloadException&) {
            }
        }
        client.Disconnect();
    });
    m_Sender.reset();
    m_Connected = false;
}

void Window::shutDownApplication()
{
    // The settings first: they are kept even if the end is cut short. Nothing is shown while
    // the client stops (a send under way gives up within a moment).
    saveWindowGeometry();
    hide();
    m_TrayIcon->hide();
    stopClient();
    QCoreApplication::quit();
}

void Window::timerFunction()
{
    if (!m_Connected)
        return;
    // A service that stopped has removed its queue, a restarted one has made a new one: either
    // way this connection is over, and requests would wait for nothing.
    if (!m_ServiceQueue.IsSameFile()) {
        LogConnection("The service's queue is gone or was made anew");
        handleClientError();
        return;
    }
    // One poll at a time: a service that has not answered the last one gets no more.
    if (!m_PollPending && !m_ReplyWatch->isActive()) {
        m_PollPending = true;
        m_PollPostedMs = SteadyMs();
        sendToService([](CPackageDownloadClient& client) { client.QueryServerStats(); },
                      [this](const RequestOutcome& outcome) {
                          m_PollPending = false;
                          if (outcome.failed)
                              handleClientError();
                          else if (m_Connected && m_LastReplyMs.load() < m_PollPostedMs)
                              m_ReplyWatch->start(REPLY_DEADLINE_MS); // no answer yet
                      });
    }
    setConnectionStatus(true);
    updateTrayIcon();
    // Idle, the poll is slower but still notices a service that has gone within moments.
    if (m_ActiveDownloads == 0 && m_ActiveUploads == 0)
        m_PollTimer->setInterval(IDLE_POLL_MS);
}

void Window::updateActions()
{
    const QList<QAction*> entries = m_ToolBar->actions();
    const bool connected = m_Connected;
    m_ConnectAction->setEnabled(!connected && !m_Connecting);
    for (int i = 0; i < entries.size(); ++i) {
        if (i == 0)
            entries[i]->setEnabled(!connected && !m_Connecting);
        else if (i <= 12)
            entries[i]->setEnabled(connected);
    }
    if (connected && entries.size() > 8) {
        entries[8]->setEnabled(isConfigurationWritable());
        if (m_ServerVersion < 19.0f) {
            entries[4]->setEnabled(false);
            entries[7]->setEnabled(false);
            entries[8]->setEnabled(false);
        }
    }
}

bool Window::isConfigurationWritable() const
{
    if (m_ServerConfigurationPath.empty())
        return false;
    const std::string path = boost::filesystem::path(m_ServerConfigurationPath).string();
    const QFileInfo info(QString::fromUtf8(path.c_str()));
    if (!info.exists() || !info.isFile() || !info.isWritable())
        return false;
    FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

void Window::getConnectionStatus(QPixmap& pixmap, QString& text)
{
    if (!m_Connected) {
        pixmap = QPixmap(":/images/package_manager_Disconnected.png");
        text += tr("Disconnected");
    } else if (m_ActiveUploads > 0) {
        pixmap = QPixmap(":/images/package_manager_Uploading.png");
        text += tr("Connected (uploading)");
    } else if (m_ActiveDownloads > 0) {
        pixmap = QPixmap(":/images/package_manager_Downloading.png");
        text += tr("Connected (downloading)");
    } else {
        pixmap = QPixmap(":/images/package_manager_Idle.png");
        text += tr("Connected (idle)");
    }
}

void Window::setConnectionStatus(bool quiet)
{
    if (!quiet)
        m_StatusBar->showMessage(m_Connected ? tr("Connected") : tr("Disconnected"));
    QPixmap pixmap;
    QString text;
    getConnectionStatus(pixmap, text);
    m_StatusLabel->setPixmap(pixmap.scaled(20, 20, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    m_StatusLabel->setToolTip(text);
}

void Window::updateTrayIcon()
{
    QPixmap pixmap;
    QString text;
    getConnectionStatus(pixmap, text);
    m_TrayIcon->setIcon(QIcon(pixmap));
    m_TrayIcon->setToolTip(tr("Tallyrook") + ": " + text);
}

void Window::packageQueryResultReceiver(PackageDownload::ClientPackageInformation info)
{
    endQuestionNotices(info);
    m_Known.NoteQueryAnswer(info);
    if (takeUnendedTransferAnswer(info) || takeBaseQuestionAnswer(info))
        return;
    if (!isVisible())
        return;
    // Shown once the batch of messages has been handled, so that no dialog loop runs in the
    // middle of it.
    const bool scheduled = m_PendingPackageInformation != nullptr;
    m_PendingPackageInformation = std::make_unique<PackageDownload::ClientPackageInformation>(info);
    if (!scheduled)
        QMetaObject::invokeMethod(this, &Window::showPendingPackageInformation,
                                  Qt::QueuedConnection);
}

void Window::showPendingPackageInformation()
{
    if (m_Stopping)
        return;
    std::unique_ptr<PackageDownload::ClientPackageInformation> info =
        std::move(m_PendingPackageInformation);
    if (!info || !isVisible())
        return;
    m_Dialogs->ShowPackageInformation(this, *info,
                                      [this](boost::uuids::uuid uid) { downloadPackage(uid); });
}

void Window::serverConfigurationReceiver(boost::filesystem::path serverConfigurationPath)
{
    m_ServerConfigurationPath = serverConfigurationPath.wstring();
    updateActions();
}
