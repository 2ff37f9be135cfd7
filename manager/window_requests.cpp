// The request slots: each hands one request to the sender and shows its failure in a box.
#include <algorithm>
#include <memory>

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <boost/uuid/string_generator.hpp>

#include "client/applogging.h"
#include "common/logging/logger.h"
#include "manager/window.h"
#include "manager/window_columns.h"
#include "manager/windowdialogs.h"

using PackageDownload::CPackageDownloadClient;

namespace {

// How long the status bar may say that a query waits for its answer.
constexpr int QUERY_NOTICE_MS = 30000;

} // namespace

// Returns false when there is no sender or the sender refuses the request; otherwise `handled`
// runs later, on the window's own thread, with the outcome. A false return means `handled` will
// never run for this request. `onFailure` is handed to the sender unchanged, so each caller picks
// whether a failed request keeps the connection.
bool Window::sendToService(CServiceSender::Request request,
                           std::function<void(const RequestOutcome&)> handled,
                           CServiceSender::OnFailure onFailure)
{
    // With no sender nothing is posted, no error path runs, and the caller only sees false.
    if (!m_Sender)
        return false;
    // The outcome comes back as a queued call: the sender never waits for this thread.
    auto done = [this, handled = std::move(handled)](const RequestOutcome& outcome) {
        // The queued call puts the handler on the thread that owns the window. `outcome` is
        // captured by value, so it outlives the sender's call.
        QMetaObject::invokeMethod(
            this,
            [this, handled, outcome] {
                // Once the window is stopping, outcomes that arrive late are dropped instead of
                // reaching a window being torn down.
                if (!m_Stopping)
                    handled(outcome);
            },
            Qt::QueuedConnection);
    };
    // A refused post takes the same error path as a failed request. The warning is logged,
    // `handleClientError` runs, and `handled` is never called.
    if (!m_Sender->Post(std::move(request), std::move(done), onFailure)) {
        // The sender does not get through the requests it has: the service takes none.
        LoggerHandle logger = GetLogger("TallyrookLog");
        LogWarn(logger, "Too many requests wait for the service; the connection is given up");
        ReleaseLogger(logger);
        handleClientError();
        return false;
    }
    return true;
}

// Does nothing while disconnected. On a failed outcome it runs the error path and shows a box that
// starts with `failureOpening`. `sent` runs only when the outcome neither failed nor lost the
// connection, and only if it is not empty. An outcome that did not fail but is not connected does
// nothing.
void Window::sendRequest(const char* failureOpening, CServiceSender::Request request,
                         std::function<void()> sent)
{
    if (!m_Connected)
        return;
    sendToService(std::move(request),
                  [this, failureOpening, sent = std::move(sent)](const RequestOutcome& outcome) {
                      if (outcome.failed) {
                          // The error path runs before the box, because the box is modal and would
                          // otherwise hold back the connection state until the user closes it.
                          handleClientError();
                          showRequestError(failureOpening, outcome.errorText);
                      } else if (outcome.connected && sent) {
                          sent();
                      }
                  });
}

// `opening` is a raw literal marked with QT_TR_NOOP, so it is translated only here, through `tr`.
// The service's text follows on a new line, in single quotes, read as Latin-1.
void Window::showRequestError(const char* opening, const std::string& text)
{
    QMessageBox::critical(this, tr("Error"),
                          tr(opening) + "\n'" + QString::fromLatin1(text.c_str()) + "'");
}

// Shows a modal text dialog and writes `uid` only when the text parses. It returns false on
// Cancel, and also on a bad format after a warning box, leaving `uid` as it was.
bool Window::askUid(boost::uuids::uuid& uid)
{
    QInputDialog dialog(this, Qt::MSWindowsFixedSizeDialogHint);
    dialog.setWindowTitle(tr("Enter package UID"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(tr("Package UID:"));
    dialog.setInputMethodHints(Qt::ImhNoPredictiveText);
    dialog.setTextEchoMode(QLineEdit::Normal);
    // Only the width is fixed at 300; the height the dialog already has is kept.
    dialog.resize(300, dialog.height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Leading and trailing spaces are cut, so a pasted UID with stray blanks still parses.
    const std::string text = dialog.textValue().trimmed().toStdString();
    try {
        // The string generator throws on a malformed UID; the catch turns that into the warning
        // and a false return.
        uid = boost::uuids::string_generator()(text);
        return true;
    } catch (const std::exception&) {
        QMessageBox::warning(this, tr("Invalid UID"),
                             tr("The specified UID has an invalid format."));
        return false;
    }
}

void Window::queryPackage()
{
    if (!m_Connected)
        return;
    // Starts nil; it is filled in only if `askUid` returns true.
    boost::uuids::uuid uid{};
    if (!askUid(uid))
        return;
    // The user's own question: its answer is shown, not taken as one after a connect.
    m_AskedAfterConnect.erase(uid);
    // `%1` is filled by `noteWaiting` with the package's known name, or else its UID text.
    noteWaiting(uid, tr("Waiting for the service's answer about the package %1..."));
    // Kept in asking order. `endQuestionNotices` ends the oldest entry when an answer carries no
    // UUID.
    m_OpenQueries.push_back(uid);
    // A package no server knows gets no answer the window sees: the notice goes in time.
    QTimer::singleShot(QUERY_NOTICE_MS, this, [this, uid] { stopWaiting(uid); });
    // The closure captures only the UID, and whatever the query returns is not kept; the answer
    // reaches the window through other paths.
    sendRequest(QT_TR_NOOP("Failed to query the package!\n\nException message:"),
                [uid](CPackageDownloadClient& client) { client.QueryPackage(uid); });
}

void Window::addDownload()
{
    if (!m_Connected)
        return;
    boost::uuids::uuid uid{};
    if (askUid(uid))
        downloadPackage(uid);
}

// A UID already in the table needs a Yes before it is sent again; No or closing the box sends
// nothing. A UID with no row goes straight to `requestDownload`.
void Window::downloadPackage(boost::uuids::uuid uid)
{
    const int row = findRowByUid(uid);
    if (row >= 0 &&
        QMessageBox::question(this, tr("Question"),
                              tr("This package is already in your download list, do you want to "
                                 "restart/resume the transfer?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    requestDownload(uid);
}

void Window::requestDownload(const boost::uuids::uuid& uid)
{
    if (!m_Connected)
        return;
    // An ended row takes the reports of the new run (which may come before the outcome), and
    // so does the row of a delta's base, which the service may have to fetch again first.
    const int row = findRowByUid(uid);
    // Only an ended row is marked as restarting. A row still running gets no mark, and its reports
    // go on updating it as before.
    if (row >= 0 && isEndedRow(row)) {
        m_Restarting.insert(uid);
        // A nil base means the window does not know whether this is a delta, so the UID is kept
        // apart for `mayBeBaseOfRestart`.
        const boost::uuids::uuid base = m_Known.BaseOf(uid);
        if (!base.is_nil())
            m_Restarting.insert(base);
        else
            m_RestartsOfUnknownBase.insert(uid); // perhaps a delta never asked about
    }
    // This is recorded before sending. `downloadFinishedReceiver` and `deleteTransfer` are what
    // forget it again.
    m_Known.NoteRequestedDownload(uid);
    noteWaiting(uid, tr("Waiting for the service to start the download of %1..."));
    // Both server descriptions are default-constructed: no server is named for the download.
    sendRequest(QT_TR_NOOP("Failed to download the package!\n\nException message:"),
                [uid](CPackageDownloadClient& client) {
                    client.DownloadPackage(uid, PackageDownload::RemoteServerInformation(),
                                           PackageDownload::RemoteServerInformation());
                });
}

void Window::addUpload()
{
    if (!m_Connected)
        return;
    UploadConfiguration::ServerInfo serverInfo;
    if (m_Dialogs->RunUploadWindow(this, serverInfo))
        uploadPackage(serverInfo);
}

// Sends an upload built from the dialog's choices. The two flags go as the strings "true" and
// "false", and the certificate path as a narrow string.
void Window::uploadPackage(UploadConfiguration::ServerInfo serverInfo)
{
    if (!m_Connected)
        return;
    PackageDownload::RemoteServerInformation server;
    server.m_Url = serverInfo.m_Url;
    server.SetProperty("username", serverInfo.m_Username);
    server.SetProperty("password", serverInfo.m_Password);
    server.SetProperty("SSL", serverInfo.m_UseSSL ? "true" : "false");
    server.SetProperty("VerifyPeer", serverInfo.m_VerifyPeer ? "true" : "false");
    server.SetProperty("CertificatePath", serverInfo.m_CertificatePath.string());
    const std::wstring path = serverInfo.m_PackagePath.wstring();
    // The row names the package even when no report carries its name.
    const KnownPackage package = ReadUploadPackage(serverInfo.m_PackagePath);
    // The request closure and the outcome closure are separate objects. This shared cell is how
    // the UUID the client returns reaches the outcome handler.
    auto notification = std::make_shared<boost::uuids::uuid>();
    // An upload that the client refuses by itself leaves the connection; one that does not
    // reach the service ends it like every other request.
    sendToService(
        [path, server, notification](CPackageDownloadClient& client) {
            *notification = client.UploadPackage(path, boost::uuids::uuid{}, server);
        },
        [this, package, notification](const RequestOutcome& outcome) {
            // On success the package is recorded under the returned UUID. The row is named only if
            // a row with that UUID already exists.
            if (!outcome.failed) {
                m_Known.NotePackage(*notification, package);
                nameRowFromRequest(*notification);
                return;
            }
            // With KeepConnection a refused upload can fail while still connected; only a lost
            // connection runs the error path. The box is shown in both cases.
            if (!outcome.connected)
                handleClientError();
            showRequestError(QT_TR_NOOP("Failed to upload the package!\n\nException message:"),
                             outcome.errorText);
        },
        CServiceSender::OnFailure::KeepConnection);
}

void Window::refreshPackages()
{
    sendRequest(QT_TR_NOOP("Failed to refresh the package folder!\n\nException message:"),
                [](CPackageDownloadClient& client) { client.RefreshPackageDirectory(); });
}

void Window::refreshServerConfiguration()
{
    sendRequest(QT_TR_NOOP("Failed to refresh the server's configuration!\n\nException message:"),
                [](CPackageDownloadClient& client) { client.ReloadConfigurationFile(); });
}

// Does nothing unless the configuration can be written. The service reloads it only when the
// dialog reports true.
void Window::editServerConfiguration()
{
    if (!isConfigurationWritable())
        return;
    if (m_Dialogs->RunServerConfigurationWindow(this, m_ServerConfigurationPath))
        refreshServerConfiguration();
}

void Window::pauseTransfer()
{
    setSelectedTransferPaused(true);
}

void Window::resumeTransfer()
{
    setSelectedTransferPaused(false);
}

// Resuming a row marked for restart asks for the download again instead of resuming it. Every
// other case sends a pause or resume for the selected live transfer. The pause icon changes only
// after a connected, non-failed outcome.
void Window::setSelectedTransferPaused(bool paused)
{
    // Pausing never restarts, so the restart UID stays nil and the live path is taken.
    const boost::uuids::uuid restart = paused ? boost::uuids::uuid{} : selectedRestartUid();
    if (!restart.is_nil() && m_Connected) {
        // A download the service no longer knows: resuming it is asking for it again.
        const int row = findRowByUid(restart);
        // The row is known to exist, because `selectedRestartUid` found it. It is reset to an
        // active download at state 0 with no progress before the request goes out.
        updateTransferRow(row, false, 0, false, false, 0.0f, downloadStateText(0),
                          TransferStateClass::Active);
        // Passing true schedules a column resize and shortens the poll interval to one second if
        // it is longer.
        afterRowChange(true);
        requestDownload(restart);
        return;
    }
    // Nil for no selection, an ended row or an interrupted row; in each of these cases nothing is
    // sent.
    const boost::uuids::uuid uid = selectedLiveUid();
    if (uid.is_nil())
        return;
    const bool upload = selectedTransferType() == TransferType::Upload;
    sendRequest(
        paused ? QT_TR_NOOP("Failed to pause the transfer!\n\nException message:")
               : QT_TR_NOOP("Failed to resume the transfer!\n\nException message:"),
        [uid, upload, paused](CPackageDownloadClient& client) {
            // The upload flag is read from the row before sending, so the four cases pick the
            // matching client call.
            if (upload && paused)
                client.PauseUpload(uid);
            else if (upload)
                client.ResumeUpload(uid);
            else if (paused)
                client.PauseDownload(uid);
            else
                client.ResumeDownload(uid);
        },
        [this, uid, paused] { setPausedByUid(uid, paused); });
}

void Window::pauseAllTransfers()
{
    // Both directions go in one request: a failure in either shows a single "pause all" error.
    sendRequest(QT_TR_NOOP("Failed to pause all transfers!\n\nException message:"),
                [](CPackageDownloadClient& client) {
                    client.PauseDownloading();
                    client.PauseUploading();
                });
}

void Window::resumeAllTransfers()
{
    sendRequest(QT_TR_NOOP("Failed to resume all transfers!\n\nException message:"),
                [](CPackageDownloadClient& client) {
                    client.ResumeDownloading();
                    client.ResumeUploading();
                });
}

void Window::cancelTransfer()
{
    // Only a live transfer can be cancelled. No row changes here, because `sent` is empty; the row
    // ends when the finished notification comes.
    const boost::uuids::uuid uid = selectedLiveUid();
    if (uid.is_nil())
        return;
    const bool upload = selectedTransferType() == TransferType::Upload;
    if (QMessageBox::question(this, tr("Really cancel?"),
                              tr("Do you really want to cancel this transfer?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    sendRequest(QT_TR_NOOP("Failed to cancel the transfer!\n\nException message:"),
                [uid, upload](CPackageDownloadClient& client) {
                    if (upload)
                        client.CancelUpload(uid);
                    else
                        client.CancelDownload(uid);
                });
}

void Window::showMessage()
{
    // Only sends the query; nothing in this method shows the version.
    sendRequest(QT_TR_NOOP("Failed to query the server's version!\n\nException message:"),
                [](CPackageDownloadClient& client) { client.QueryServerVersion(); });
}

// `m_Waiting` holds one notice per UID, so a second note for the same package replaces the first.
void Window::noteWaiting(const boost::uuids::uuid& uid, const QString& text)
{
    const KnownPackage known = m_Known.Find(uid);
    const QString name =
        known.name.empty() ? window_columns::UidText(uid) : QString::fromUtf8(known.name.c_str());
    m_Waiting[uid] = text.arg(name);
    showWaiting();
}

void Window::stopWaiting(const boost::uuids::uuid& uid)
{
    // Every copy of the UID is erased, so two open queries for the same package both end together.
    m_OpenQueries.erase(std::remove(m_OpenQueries.begin(), m_OpenQueries.end(), uid),
                        m_OpenQueries.end());
    // The status bar is redrawn only when a notice was actually removed.
    if (m_Waiting.erase(uid) > 0)
        showWaiting();
}

// Ends the notices of the base and the delta the answer names. Example: with queries A then B
// open, an answer whose base and delta are both nil ends A's notice and leaves B's.
void Window::endQuestionNotices(const PackageDownload::ClientPackageInformation& info)
{
    const boost::uuids::uuid base = info.m_BasePackage.m_UID;
    const boost::uuids::uuid delta = info.m_DeltaPackage.m_UID;
    // The answer about a package no server has carries no UUID: the queries are answered in
    // the order they were asked.
    if (base.is_nil() && delta.is_nil() && !m_OpenQueries.empty())
        stopWaiting(m_OpenQueries.front());
    // A nil UID here removes nothing unless a nil entry was stored.
    stopWaiting(base);
    stopWaiting(delta);
}

// With notices left, the one with the greatest key in the ordered map is shown, which is not
// necessarily the newest.
void Window::showWaiting()
{
    // A request still waiting, else the connection.
    if (m_Waiting.empty())
        setConnectionStatus(false);
    else
        m_StatusBar->showMessage(m_Waiting.rbegin()->second);
}
