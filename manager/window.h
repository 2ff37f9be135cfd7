#pragma once
// The main window of the tray application: the only owner of the service client. It turns
// the client's notifications into its own signals handled on the GUI thread, offers every
// request through slots (toolbar, tray menu, transfer table) and shows the connection state.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QByteArray>
#include <QDialog>
#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QSystemTrayIcon>
#include <QTranslator>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadclient.h"
#include "manager/knowntransfers.h"
#include "manager/metatypes.h"
#include "manager/replyinbox.h"
#include "manager/servicequeuewatch.h"
#include "manager/servicesender.h"
#include "manager/uploadconfiguration.h"
#include "manager/windowsettings.h"

class IWindowDialogs;
class QAction;
class QCloseEvent;
class QEvent;
class QLabel;
class QMenu;
class QPixmap;
class QStandardItem;
class QStandardItemModel;
class QStatusBar;
class QTableView;
class QTimer;
class QToolBar;

// How far a transfer is, as its row shows it.
enum class TransferStateClass
{
    Unknown = 0,
    Active = 1,
    Paused = 2,
    Finished = 3,
    // No report since the connection to the service was lost.
    Interrupted = 4,
};

enum class TransferType
{
    Download = 0,
    Upload = 1,
    None = 2,
};

// Item data roles of the transfer table.
enum TransferTableRole
{
    UidRole = Qt::UserRole, // Name cell: the UUID text
    TransferTypeRole,       // Type cell: "d" or "u"
    PausedRole,             // Pause/Resume cell: shown as paused
    StateClassRole,         // State cell: TransferStateClass as int
    ResultRole,             // State cell: the result code, once the transfer has ended
    RestartRole,            // Pause/Resume cell: offers to start the download again
};

class Window : public QDialog
{
    Q_OBJECT

public:
    Window();
    // With the dialogs to open (the application's own by default).
    explicit Window(std::unique_ptr<IWindowDialogs> dialogs);
    ~Window() override;

    // Stops the service client and its threads (for an exit that does not come back through
    // the event loop); nothing more is sent or shown afterwards.
    void stopServiceClient();

    void setVisible(bool visible) override;
    // Escape closes the window as its close button does.
    void reject() override;

    // Texts and classes of the transfer table.
    static QString downloadStateText(int state);
    static QString uploadStateText(int state);
    static QString downloadResultText(int result);
    static QString uploadResultText(int result);
    // Why a transfer ended so, in a sentence for the row's tooltip and the tray message.
    static QString downloadResultReason(int result);
    static QString uploadResultReason(int result);
    // What the user is told when a connect failed; `group` is the service's group. A refusal
    // for lack of rights (the queues' security error, or `accessDenied` when the user lacks
    // the rights on the IPC folder or the service's queue) names the group.
    static QString connectFailureText(int errorCode, const std::string& errorText,
                                      const std::string& group, bool accessDenied = false);
    static TransferStateClass downloadStateClass(int state);
    static TransferStateClass uploadStateClass(int state);
    static std::string formatSize(std::uint64_t bytes);
    // Percent for a progress bar: 0..100, non-finite values as 0.
    static int progressPercent(float progress);

signals:
    // A tray message was shown (the tray host may show it or not).
    void trayMessageShown(const QString& title, const QString& text);

public slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showMessage();
    void connectToServiceSlot();
    void addDownload();
    void addUpload();
    void refreshPackages();
    void refreshServerConfiguration();
    void editServerConfiguration();
    void queryPackage();
    void pauseTransfer();
    void resumeTransfer();
    void pauseAllTransfers();
    void resumeAllTransfers();
    void cancelTransfer();
    void deleteTransfer();
    void openSettings();
    void help();
    void restoreWidget();
    void timerFunction();
    void shutDownApplication();
    void downloadPackage(boost::uuids::uuid uid);
    void uploadPackage(UploadConfiguration::ServerInfo serverInfo);
    void downloadProgressReceiver(PackageDownload::PackageDownloadNotification notification);
    void downloadFinishedReceiver(boost::uuids::uuid uid, PackageDownload::DownloadResult result);
    void uploadProgressReceiver(PackageDownload::PackageUploadNotification notification);
    void uploadFinishedReceiver(boost::uuids::uuid uid, PackageDownload::UploadResult result);
    void packageQueryResultReceiver(PackageDownload::ClientPackageInformation info);
    void serverConfigurationReceiver(boost::filesystem::path serverConfigurationPath);
    void tableViewClicked(QModelIndex index);
    void tableViewHeaderClicked(int logicalIndex);
    void customContextMenuRequested(QPoint pos);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Service connection (window.cpp)
    PackageDownload::CPackageDownloadClient makeClient();
    void noteReply();
    // The inbox of the service's messages: drained on the GUI thread at a bounded rate.
    void scheduleInboxDrain();
    void drainInbox();
    // Fits the table's columns to their texts a moment later (once for many changes).
    void scheduleColumnResize();
    // Fits the columns to their texts; the last one takes the rest of the table's width.
    void fitColumns();
    void connectToService(bool showError);
    void connectionEstablished();
    // The service is gone or unreachable (a failed request or poll, an unanswered poll):
    // Disconnected everywhere at once, the client taken down on the sender's thread.
    void handleClientError();
    void stopClient();
    void updateActions();
    bool isConfigurationWritable() const;
    void getConnectionStatus(QPixmap& pixmap, QString& text);
    void setConnectionStatus(bool quiet);
    void updateTrayIcon();
    void replyDeadlinePassed();
    void storeStatistics(const PackageDownload::ServerStatisticsInformation& statistics);
    void storeServerVersion(const std::string& version);
    void showPendingPackageInformation();

    // The status bar says what a request is waiting for until the service's first answer
    // about its package (`text` takes the package's name or UUID as %1).
    void noteWaiting(const boost::uuids::uuid& uid, const QString& text);
    void stopWaiting(const boost::uuids::uuid& uid);
    void showWaiting();
    // An answer about a package ends the notices of the packages it names; one that names
    // none (a package no server has) answers the user's oldest open query.
    void endQuestionNotices(const PackageDownload::ClientPackageInformation& info);

    // Requests (window_requests.cpp): each runs on the sender's thread; `handled` gets its
    // outcome back on the GUI thread.
    // False (and the connection given up) when the sender takes no more requests.
    bool sendToService(CServiceSender::Request request,
                       std::function<void(const RequestOutcome&)> handled,
                       CServiceSender::OnFailure onFailure = CServiceSender::OnFailure::Disconnect);
    // A request with the error box that names it; `sent` runs when the request went out.
    void sendRequest(const char* failureOpening, CServiceSender::Request request,
                     std::function<void()> sent = {});
    void showRequestError(const char* opening, const std::string& text);
    // Pauses or resumes the selected transfer.
    void setSelectedTransferPaused(bool paused);
    bool askUid(boost::uuids::uuid& uid);
    // Sends the download request; a row that has ended (and its base's) takes the new run.
    void requestDownload(const boost::uuids::uuid& uid);

    // Transfer table (window_table.cpp)
    void createTransferTable();
    int findRowByUid(const boost::uuids::uuid& uid) const;
    boost::uuids::uuid selectedUid() const;
    TransferType selectedTransferType() const;
    TransferType transferTypeAt(const QModelIndex& index) const;
    void setPauseIcon(QStandardItem* item, bool paused);
    // The pause icon of the transfer's row, when that cell is still clickable; set once the
    // request has gone out (the selection may have moved meanwhile).
    void setPausedByUid(const boost::uuids::uuid& uid, bool paused);
    // The selected transfer when it can still be paused, resumed or cancelled, else nil.
    boost::uuids::uuid selectedLiveUid() const;
    void markRowsInterrupted();
    void setHeaderTexts();
    int appendTransferRow(bool upload, const boost::uuids::uuid& uid, const std::string& name,
                          std::uint64_t size, float progress, const QString& stateText,
                          TransferStateClass stateClass);
    // The row of a progress report's transfer; -1 once a row has been made for a transfer not
    // shown yet.
    int rowOfReport(bool upload, const boost::uuids::uuid& uid, const std::string& name,
                    std::uint64_t size, float progress, const QString& stateText,
                    TransferStateClass stateClass);
    bool updateTransferRow(int row, bool upload, int state, bool transferring, bool finalStage,
                           float progress, const QString& stateText, TransferStateClass stateClass);
    // The transfer has ended: its finished message came, or it reported its last state.
    bool isEndedRow(int row) const;
    // A row before any report, named as the window knows the package from the request.
    int appendRowFromRequest(bool upload, const boost::uuids::uuid& uid,
                             TransferStateClass stateClass);
    // Shows the end of the transfer in its row (made when there is none); returns the row.
    int endTransferRow(bool upload, const boost::uuids::uuid& uid, int result,
                       const QString& stateText, bool success, bool knownResult);
    void showFinishedMessage(int row, const QString& title, const QString& resultText,
                             bool success);
    // Pause/Resume and Cancel offered (live), taken away, or Restart offered in their place.
    void offerRowActions(int row, bool paused);
    void withdrawRowActions(int row);
    void offerRestart(int row);
    // An ended download's new report may be of the base of a download started again.
    bool mayBeBaseOfRestart(const boost::uuids::uuid& uid) const;
    // The selected download when its row offers to start it again, else nil.
    boost::uuids::uuid selectedRestartUid() const;
    // A row made before any report, or one whose reports carry no name, takes the name
    // that the window knows from the request.
    void nameRowFromRequest(const boost::uuids::uuid& uid);
    // After a connect: asks the service about every download that has not ended.
    void askAboutUnendedTransfers();
    // Sends the next of those questions while few wait for their answers.
    void sendNextQuestions();
    // The question is answered, or the download reported: its place is free.
    void questionSettled(const boost::uuids::uuid& uid);
    // Sets the row from the answer to such a question; false for any other answer.
    bool takeUnendedTransferAnswer(const PackageDownload::ClientPackageInformation& info);
    // Shows a download that the service says it holds (`row` is its row, or -1).
    void showHeldTransfer(const boost::uuids::uuid& uid, int row, bool waitingForBase);
    // A transfer the window did not ask for reports (window_waitingdeltas.cpp): perhaps the
    // base that a requested delta brings. The requested downloads without a running row are
    // asked about.
    void askAboutDeltasOfBase(const boost::uuids::uuid& reporting);
    // Shows a delta from the answer to such a question as waiting for its base; false for any
    // other answer.
    bool takeBaseQuestionAnswer(const PackageDownload::ClientPackageInformation& info);
    void afterRowChange(bool textChanged);
    void showTrayMessage(const QString& title, const QString& text);

    // Desktop side (window_tray.cpp)
    void readSettings();
    void startLanguage();
    void createActions();
    void createTrayIcon();
    void createToolBar();
    void retranslate();
    void setToolButtonStyle();
    void setHideCloseToTrayNotification(bool hide);
    void switchLanguage(const QString& locale);
    void loadTranslator(QTranslator& translator, const QString& fileName, bool toolkit);
    void restoreWindowGeometry();
    bool saveWindowGeometry();

    std::uint64_t m_DownloadedBytes = 0;
    std::uint64_t m_DownloadedPackages = 0;
    std::uint64_t m_UploadedBytes = 0;
    std::uint64_t m_UploadedPackages = 0;
    std::uint32_t m_ActiveDownloads = 0;
    std::uint32_t m_ActiveUploads = 0;
    CReplyInbox m_Inbox;
    QTimer* m_InboxTimer = nullptr;
    std::int64_t m_LastDrainMs = 0;
    QTimer* m_ResizeTimer = nullptr;
    PackageDownload::CPackageDownloadClient m_Client;
    // The only caller of m_Client while the window lives; stopped (and reset) by stopClient.
    std::unique_ptr<CServiceSender> m_Sender;
    // The connection as the outcomes of the requests report it.
    bool m_Connected = false;
    // The service's queue file of the connection, looked at by every poll.
    CServiceQueueWatch m_ServiceQueue;
    bool m_Connecting = false;
    bool m_PollPending = false;
    // Outcomes that arrive once the window is stopping are not shown.
    bool m_Stopping = false;
    // A poll's answer is awaited until this timer runs out (single shot).
    QTimer* m_ReplyWatch = nullptr;
    std::int64_t m_PollPostedMs = 0;
    // When the receiver last delivered anything from the service (steady clock, ms).
    std::atomic<std::int64_t> m_LastReplyMs{0};
    // Finished downloads the user has started again: their next report revives the row.
    std::set<boost::uuids::uuid> m_Restarting;
    // Those of them whose base (if they are deltas) is not known.
    std::set<boost::uuids::uuid> m_RestartsOfUnknownBase;
    CKnownTransfers m_Known;
    // Requests waiting for the service's first answer, and what the status bar says of each.
    std::map<boost::uuids::uuid, QString> m_Waiting;
    // The user's queries whose notice still shows, oldest first.
    std::deque<boost::uuids::uuid> m_OpenQueries;
    // Downloads asked about after a connect whose answer has not come yet.
    std::set<boost::uuids::uuid> m_AskedAfterConnect;
    std::deque<boost::uuids::uuid> m_QuestionsToSend;
    std::set<boost::uuids::uuid> m_QuestionsInFlight;
    int m_QuestionRound = 0;
    // Requested downloads asked about while a base of theirs may run; answers not yet come.
    std::set<boost::uuids::uuid> m_AskedWhileBaseRuns;
    WindowSettings m_Settings;
    QPoint m_RestorePosition;
    // The geometry read at the start, until the window is first shown.
    QByteArray m_SavedGeometry;
    QTimer* m_PollTimer = nullptr;
    QAction* m_RestoreAction = nullptr;
    QAction* m_ConnectAction = nullptr;
    QAction* m_RefreshAction = nullptr;
    QAction* m_ReloadAction = nullptr;
    QAction* m_QuitAction = nullptr;
    QAction* m_PauseTransferAction = nullptr;
    QAction* m_ResumeTransferAction = nullptr;
    QAction* m_CancelTransferAction = nullptr;
    QAction* m_DeleteTransferAction = nullptr;
    std::unique_ptr<IWindowDialogs> m_Dialogs;
    QSystemTrayIcon* m_TrayIcon = nullptr;
    QMenu* m_TrayMenu = nullptr;
    QStatusBar* m_StatusBar = nullptr;
    QLabel* m_StatusLabel = nullptr;
    QStandardItemModel* m_Model = nullptr;
    QToolBar* m_ToolBar = nullptr;
    QTableView* m_TableView = nullptr;
    QString m_CurrentLanguage;
    QTranslator m_AppTranslator;
    QTranslator m_QtTranslator;
    QMenu* m_ContextMenu = nullptr;
    float m_ServerVersion = 0.0f;
    std::wstring m_ServerConfigurationPath;
    // The latest query answer waiting to be shown once the receiver has been released.
    std::unique_ptr<PackageDownload::ClientPackageInformation> m_PendingPackageInformation;
};
