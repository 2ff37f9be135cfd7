// The rows of the transfer table: made and updated by the progress notifications, ended by
// the finished notifications. Once a row has ended, only a run the user started again
// changes it.
#include <QHeaderView>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include "client/applogging.h"
#include "common/logging/logger.h"
#include "manager/window.h"
#include "manager/window_columns.h"

using namespace window_columns;

namespace {

QProgressBar* BarAt(QTableView* view, int row)
{
    return qobject_cast<QProgressBar*>(
        view->indexWidget(view->model()->index(row, PROGRESS_COLUMN)));
}

QString TypeIcon(bool upload, bool failed)
{
    if (upload)
        return failed ? ":/images/StateUploadingFailed.png" : ":/images/StateUploading.png";
    return failed ? ":/images/StateDownloadingFailed.png" : ":/images/StateDownloading.png";
}

// Rows made and ended go to the log at TRACE, so that a run can be followed row by row.
void LogRow(const char* what, const boost::uuids::uuid& uid, const QString& stateText)
{
    LoggerHandle logger = GetLogger("TallyrookLog");
    LogTrace(logger,
             std::string(what) + " " + UidText(uid).toStdString() + ": " + stateText.toStdString());
    ReleaseLogger(logger);
}

} // namespace

int Window::appendTransferRow(bool upload, const boost::uuids::uuid& uid, const std::string& name,
                              std::uint64_t size, float progress, const QString& stateText,
                              TransferStateClass stateClass)
{
    const QString sizeText = QString::fromStdString(formatSize(size));
    QList<QStandardItem*> items;
    auto* type =
        new QStandardItem(QIcon(TypeIcon(upload, false)), upload ? tr("Upload") : tr("Download"));
    type->setData(upload ? "u" : "d", TransferTypeRole);
    auto* nameItem = new QStandardItem(QString::fromUtf8(name.c_str()));
    nameItem->setData(UidText(uid), UidRole);
    auto* state = new QStandardItem(stateText);
    state->setData(static_cast<int>(stateClass), StateClassRole);
    auto* pause = new QStandardItem(QIcon(":/images/Pause.png"), QString());
    pause->setData(false, PausedRole);
    items << type << nameItem << new QStandardItem(sizeText)
          << new QStandardItem(upload ? sizeText : QString()) << state << pause
          << new QStandardItem(QIcon(":/images/Cancel.png"), QString());
    m_Model->appendRow(items);
    const int row = m_Model->rowCount() - 1;

    auto* bar = new QProgressBar(m_TableView);
    bar->setMinimum(0);
    bar->setMaximum(0); // busy until the first percentage
    bar->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    bar->setValue(progressPercent(progress));
    m_TableView->setIndexWidget(m_Model->index(row, PROGRESS_COLUMN), bar);
    LogRow("Row added", uid, stateText);
    return row;
}

bool Window::updateTransferRow(int row, bool upload, int state, bool transferring, bool finalStage,
                               float progress, const QString& stateText,
                               TransferStateClass stateClass)
{
    QStandardItem* stateItem = m_Model->item(row, STATE_COLUMN);
    const bool wasEnded = isEndedRow(row);
    if (wasEnded) {
        // A run started again: the end of the last one no longer holds.
        stateItem->setData(QVariant(), ResultRole);
        stateItem->setToolTip(QString());
    }
    QProgressBar* bar = BarAt(m_TableView, row);
    if (transferring && bar) {
        bar->setMaximum(100);
        bar->setValue(progressPercent(progress));
    } else if (finalStage && bar) {
        bar->setMaximum(100);
        bar->setValue(100);
    }

    bool changed = SetTextIfChanged(stateItem, stateText);
    if (stateItem->data(StateClassRole).toInt() != static_cast<int>(stateClass))
        stateItem->setData(static_cast<int>(stateClass), StateClassRole);
    offerRowActions(row, state == 3);

    QStandardItem* type = m_Model->item(row, TYPE_COLUMN);
    const QString typeText = upload ? tr("Upload") : tr("Download");
    if (wasEnded || type->text() != typeText) {
        type->setText(typeText);
        type->setIcon(QIcon(TypeIcon(upload, false)));
        type->setData(upload ? "u" : "d", TransferTypeRole);
        changed = true;
    }
    return changed;
}

void Window::afterRowChange(bool textChanged)
{
    // Resizing measures every cell: do it only when a text changed.
    if (textChanged)
        scheduleColumnResize();
    if (m_PollTimer && m_PollTimer->isActive() && m_PollTimer->interval() > 1000)
        m_PollTimer->setInterval(1000);
}

int Window::appendRowFromRequest(bool upload, const boost::uuids::uuid& uid,
                                 TransferStateClass stateClass)
{
    KnownPackage known = m_Known.Find(uid);
    // A download is asked for by its UUID; an upload's name may still come with the
    // request's outcome.
    if (known.name.empty() && !upload)
        known.name = UidText(uid).toStdString();
    return appendTransferRow(upload, uid, known.name, known.size, 0.0f, QString(), stateClass);
}

int Window::endTransferRow(bool upload, const boost::uuids::uuid& uid, int result,
                           const QString& stateText, bool success, bool knownResult)
{
    int row = findRowByUid(uid);
    // The finished message overtook every report, or none came: the row starts ended.
    if (row < 0)
        row = appendRowFromRequest(upload, uid, TransferStateClass::Finished);
    QStandardItem* state = m_Model->item(row, STATE_COLUMN);
    state->setText(stateText);
    state->setData(
        static_cast<int>(knownResult ? TransferStateClass::Finished : TransferStateClass::Unknown),
        StateClassRole);
    state->setData(result, ResultRole);
    state->setToolTip(upload ? uploadResultReason(result) : downloadResultReason(result));
    m_Model->item(row, TYPE_COLUMN)->setIcon(QIcon(TypeIcon(upload, !success)));
    // Done in full, or as far as it came; a failure after the data came in full (in the last
    // stages) left no package, and a full bar would read as done.
    if (QProgressBar* bar = BarAt(m_TableView, row)) {
        bar->setMaximum(100);
        bar->setValue(success ? 100 : bar->value() >= 100 ? 0 : std::max(0, bar->value()));
    }
    withdrawRowActions(row);
    scheduleColumnResize();
    LogRow("Row ended", uid, stateText);
    return row;
}

void Window::showFinishedMessage(int row, const QString& title, const QString& resultText,
                                 bool success)
{
    const QString name = m_Model->item(row, NAME_COLUMN)->text();
    QString text = name.isEmpty() ? resultText : name + ": " + resultText;
    if (!success)
        text += "\n" + m_Model->item(row, STATE_COLUMN)->toolTip();
    showTrayMessage(title, text);
}

void Window::nameRowFromRequest(const boost::uuids::uuid& uid)
{
    const int row = findRowByUid(uid);
    const KnownPackage known = m_Known.Find(uid);
    if (row < 0 || known.name.empty())
        return;
    QStandardItem* name = m_Model->item(row, NAME_COLUMN);
    if (!name->text().isEmpty() && name->text() != UidText(uid))
        return;
    name->setText(QString::fromUtf8(known.name.c_str()));
    if (known.size > 0)
        m_Model->item(row, SIZE_COLUMN)->setText(QString::fromStdString(formatSize(known.size)));
    scheduleColumnResize();
}

int Window::rowOfReport(bool upload, const boost::uuids::uuid& uid, const std::string& name,
                        std::uint64_t size, float progress, const QString& stateText,
                        TransferStateClass stateClass)
{
    const int row = findRowByUid(uid);
    if (row >= 0)
        return row;
    appendTransferRow(upload, uid, name, size, progress, stateText, stateClass);
    if (name.empty())
        nameRowFromRequest(uid);
    return -1;
}

void Window::downloadProgressReceiver(PackageDownload::PackageDownloadNotification notification)
{
    questionSettled(notification.m_UID);
    stopWaiting(notification.m_UID);
    askAboutDeltasOfBase(notification.m_UID);
    const int state = static_cast<int>(notification.m_State);
    const QString stateText = downloadStateText(state);
    const TransferStateClass stateClass = downloadStateClass(state);
    const int row = rowOfReport(false, notification.m_UID, notification.m_Name, notification.m_Size,
                                notification.m_Progress, stateText, stateClass);
    bool changed = true;
    if (row >= 0) {
        // A report after the end of its transfer (the finished message overtakes the reports
        // still waiting) is late; only a run the user started again takes the row back.
        if (isEndedRow(row) && m_Restarting.erase(notification.m_UID) == 0 &&
            !mayBeBaseOfRestart(notification.m_UID))
            return;
        const bool transferring =
            state == static_cast<int>(PackageDownload::DownloadState::Downloading);
        changed = updateTransferRow(row, false, state, transferring, state >= 4,
                                    notification.m_Progress, stateText, stateClass);
        // A row made before any report shows the UUID until a report names the package.
        QStandardItem* name = m_Model->item(row, NAME_COLUMN);
        if (!notification.m_Name.empty() && name->text() == UidText(notification.m_UID)) {
            name->setText(QString::fromUtf8(notification.m_Name.c_str()));
            m_Model->item(row, SIZE_COLUMN)
                ->setText(QString::fromStdString(formatSize(notification.m_Size)));
            changed = true;
        }
    }
    afterRowChange(changed);
}

bool Window::mayBeBaseOfRestart(const boost::uuids::uuid& uid) const
{
    // While a download whose base the window does not know runs again, an ended download that
    // reports again is taken as that base, which the service fetches once more first.
    return !m_RestartsOfUnknownBase.empty() && m_RestartsOfUnknownBase.count(uid) == 0;
}

void Window::uploadProgressReceiver(PackageDownload::PackageUploadNotification notification)
{
    const int state = static_cast<int>(notification.m_State);
    const QString stateText = uploadStateText(state);
    const TransferStateClass stateClass = uploadStateClass(state);
    const int row = rowOfReport(true, notification.m_UID, notification.m_Name, notification.m_Size,
                                notification.m_Progress, stateText, stateClass);
    bool changed = true;
    if (row >= 0) {
        if (isEndedRow(row))
            return; // a late report: an upload is never started again under its UUID
        const bool transferring =
            state == static_cast<int>(PackageDownload::UploadState::Uploading);
        changed = updateTransferRow(row, true, state, transferring, state >= 5,
                                    notification.m_Progress, stateText, stateClass);
        if (!notification.m_Name.empty())
            changed |= SetTextIfChanged(m_Model->item(row, NAME_COLUMN),
                                        QString::fromUtf8(notification.m_Name.c_str()));
        if (transferring)
            changed |= SetTextIfChanged(m_Model->item(row, SIZE_COLUMN),
                                        QString::fromStdString(formatSize(notification.m_Size)));
    }
    afterRowChange(changed);
}

void Window::downloadFinishedReceiver(boost::uuids::uuid uid,
                                      PackageDownload::DownloadResult result)
{
    const int code = static_cast<int>(result);
    const bool success = result == PackageDownload::DownloadResult::Success;
    questionSettled(uid);
    stopWaiting(uid);
    m_RestartsOfUnknownBase.erase(uid);
    m_Restarting.erase(uid);
    m_Restarting.erase(m_Known.BaseOf(uid));
    m_Known.ForgetRequestedDownload(uid);
    const QString text = downloadResultText(code);
    const int row = endTransferRow(false, uid, code, text, success, code >= 0 && code <= 6);
    showFinishedMessage(row, tr("Download finished"), text, success);
}

void Window::uploadFinishedReceiver(boost::uuids::uuid uid, PackageDownload::UploadResult result)
{
    const int code = static_cast<int>(result);
    const bool success = result == PackageDownload::UploadResult::Success;
    QString text = uploadResultText(code);
    // A failed upload says its reason in short in its row; the tooltip says it in full.
    if (text.isEmpty())
        text = tr("Error");
    const int row = endTransferRow(true, uid, code, text, success, code >= 0 && code <= 10);
    showFinishedMessage(row, tr("Upload finished"), text, success);
}

void Window::showTrayMessage(const QString& title, const QString& text)
{
    m_TrayIcon->showMessage(title, text, QSystemTrayIcon::Information, 5000);
    emit trayMessageShown(title, text);
}
