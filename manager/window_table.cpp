// The transfer table: one row per download or upload, created and updated by the progress
// notifications and closed by the finished notifications.
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "manager/window.h"

namespace {

constexpr int TYPE_COLUMN = 0;
constexpr int NAME_COLUMN = 1;
constexpr int SIZE_COLUMN = 2;
constexpr int PROGRESS_COLUMN = 3;
constexpr int STATE_COLUMN = 4;
constexpr int PAUSE_COLUMN = 5;
constexpr int CANCEL_COLUMN = 6;

QString UidText(const boost::uuids::uuid& uid)
{
    return QString::fromStdString(boost::uuids::to_string(uid));
}

boost::uuids::uuid ParseUid(const QString& text)
{
    try {
        return boost::uuids::string_generator()(text.toStdString());
    } catch (const std::exception&) {
        return boost::uuids::uuid{};
    }
}

bool SetTextIfChanged(QStandardItem* item, const QString& text)
{
    if (item->text() == text)
        return false;
    item->setText(text);
    return true;
}

void SetClickable(QStandardItem* item, bool clickable)
{
    if (item->isEditable() != clickable)
        item->setEditable(clickable);
}

} // namespace

void Window::createTransferTable()
{
    m_TableView = new QTableView(this);
    m_TableView->setObjectName("transferTable");
    m_Model = new QStandardItemModel(0, 0, this);
    m_Model->setColumnCount(7);
    setHeaderTexts();
    m_TableView->setModel(m_Model);
    m_TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableView->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_TableView->horizontalHeader()->setStretchLastSection(true);
    m_TableView->horizontalHeader()->setSortIndicatorShown(false);
    m_TableView->setContextMenuPolicy(Qt::CustomContextMenu);

    m_ContextMenu = new QMenu(this);
    m_ContextMenu->addAction(m_PauseTransferAction);
    m_ContextMenu->addAction(m_ResumeTransferAction);
    m_ContextMenu->addAction(m_CancelTransferAction);
    m_ContextMenu->addAction(m_DeleteTransferAction);

    connect(m_TableView, &QTableView::clicked, this, &Window::tableViewClicked);
    connect(m_TableView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &Window::tableViewHeaderClicked);
    connect(m_TableView, &QTableView::customContextMenuRequested, this,
            &Window::customContextMenuRequested);
}

void Window::setHeaderTexts()
{
    m_Model->setHorizontalHeaderLabels({tr("Type"), tr("Name"), tr("Size"), tr("Progress [%]"),
                                        tr("State"), tr("Pause/Resume"), tr("Cancel")});
}

int Window::findRowByUid(const boost::uuids::uuid& uid) const
{
    // A plain scan: cheap for a list of transfers, and no model is built per notification.
    const QString text = UidText(uid);
    for (int row = 0; row < m_Model->rowCount(); ++row) {
        const QStandardItem* item = m_Model->item(row, NAME_COLUMN);
        if (item && item->data(UidRole).toString() == text)
            return row;
    }
    return -1;
}

boost::uuids::uuid Window::selectedUid() const
{
    const QModelIndexList selected = m_TableView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return boost::uuids::uuid{};
    const QStandardItem* item = m_Model->item(selected.first().row(), NAME_COLUMN);
    return item ? ParseUid(item->data(UidRole).toString()) : boost::uuids::uuid{};
}

TransferType Window::selectedTransferType() const
{
    const QModelIndexList selected = m_TableView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return TransferType::None;
    return transferTypeAt(m_Model->index(selected.first().row(), TYPE_COLUMN));
}

TransferType Window::transferTypeAt(const QModelIndex& index) const
{
    const QString type = index.data(TransferTypeRole).toString();
    if (type == "u")
        return TransferType::Upload;
    if (type == "d")
        return TransferType::Download;
    return TransferType::None;
}

void Window::setPauseIcon(QStandardItem* item, bool paused)
{
    if (item->data(PausedRole).isValid() && item->data(PausedRole).toBool() == paused)
        return;
    item->setData(paused, PausedRole);
    item->setIcon(QIcon(paused ? ":/images/Resume.png" : ":/images/Pause.png"));
}

void Window::setPausedByUid(const boost::uuids::uuid& uid, bool paused)
{
    const int row = findRowByUid(uid);
    QStandardItem* item = row >= 0 ? m_Model->item(row, PAUSE_COLUMN) : nullptr;
    if (item && item->isEditable())
        setPauseIcon(item, paused);
}

boost::uuids::uuid Window::selectedLiveUid() const
{
    const boost::uuids::uuid uid = selectedUid();
    const int row = uid.is_nil() ? -1 : findRowByUid(uid);
    if (row < 0)
        return boost::uuids::uuid{};
    const int stateClass = m_Model->item(row, STATE_COLUMN)->data(StateClassRole).toInt();
    if (stateClass == static_cast<int>(TransferStateClass::Finished) ||
        stateClass == static_cast<int>(TransferStateClass::Interrupted))
        return boost::uuids::uuid{};
    return uid;
}

void Window::markRowsInterrupted()
{
    bool changed = false;
    for (int row = 0; row < m_Model->rowCount(); ++row) {
        QStandardItem* state = m_Model->item(row, STATE_COLUMN);
        const int stateClass = state->data(StateClassRole).toInt();
        if (stateClass == static_cast<int>(TransferStateClass::Finished) ||
            stateClass == static_cast<int>(TransferStateClass::Interrupted))
            continue;
        state->setText(tr("Interrupted"));
        state->setData(static_cast<int>(TransferStateClass::Interrupted), StateClassRole);
        SetClickable(m_Model->item(row, PAUSE_COLUMN), false);
        SetClickable(m_Model->item(row, CANCEL_COLUMN), false);
        changed = true;
    }
    if (changed)
        m_TableView->resizeColumnsToContents();
}

int Window::appendTransferRow(bool upload, const boost::uuids::uuid& uid, const std::string& name,
                              std::uint64_t size, float progress, const QString& stateText,
                              TransferStateClass stateClass)
{
    const QString sizeText = QString::fromStdString(formatSize(size));
    QList<QStandardItem*> items;
    auto* type = new QStandardItem(
        QIcon(upload ? ":/images/StateUploading.png" : ":/images/StateDownloading.png"),
        upload ? tr("Upload") : tr("Download"));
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
    return row;
}

bool Window::isFinishedRow(int row) const
{
    return m_Model->item(row, STATE_COLUMN)->data(StateClassRole).toInt() ==
           static_cast<int>(TransferStateClass::Finished);
}

bool Window::updateTransferRow(int row, bool upload, int state, bool transferring, bool finalStage,
                               float progress, const QString& stateText,
                               TransferStateClass stateClass)
{
    QStandardItem* stateItem = m_Model->item(row, STATE_COLUMN);
    const bool wasFinished = isFinishedRow(row);
    auto* bar =
        qobject_cast<QProgressBar*>(m_TableView->indexWidget(m_Model->index(row, PROGRESS_COLUMN)));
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

    QStandardItem* pause = m_Model->item(row, PAUSE_COLUMN);
    setPauseIcon(pause, state == 3);
    SetClickable(pause, true);
    SetClickable(m_Model->item(row, CANCEL_COLUMN), true);

    QStandardItem* type = m_Model->item(row, TYPE_COLUMN);
    const QString typeText = upload ? tr("Upload") : tr("Download");
    if (wasFinished || type->text() != typeText) {
        type->setText(typeText);
        type->setIcon(
            QIcon(upload ? ":/images/StateUploading.png" : ":/images/StateDownloading.png"));
        type->setData(upload ? "u" : "d", TransferTypeRole);
        changed = true;
    }
    return changed;
}

void Window::afterRowChange(bool textChanged)
{
    // Resizing measures every cell: do it only when a text changed.
    if (textChanged) {
        m_TableView->horizontalHeader()->setStretchLastSection(true);
        m_TableView->resizeColumnsToContents();
    }
    if (m_PollTimer && m_PollTimer->isActive() && m_PollTimer->interval() > 1000)
        m_PollTimer->setInterval(1000);
}

void Window::downloadProgressReceiver(PackageDownload::PackageDownloadNotification notification)
{
    const int state = static_cast<int>(notification.m_State);
    const QString stateText = downloadStateText(state);
    const TransferStateClass stateClass = downloadStateClass(state);
    const int row = findRowByUid(notification.m_UID);
    bool changed = true;
    if (row < 0) {
        appendTransferRow(false, notification.m_UID, notification.m_Name, notification.m_Size,
                          notification.m_Progress, stateText, stateClass);
    } else {
        // A report after the end of its transfer (it may overtake the finished message) is
        // late; only a run the user started again takes the row back.
        if (isFinishedRow(row) && m_Restarting.erase(notification.m_UID) == 0)
            return;
        const bool transferring =
            state == static_cast<int>(PackageDownload::DownloadState::Downloading);
        changed = updateTransferRow(row, false, state, transferring, state >= 4,
                                    notification.m_Progress, stateText, stateClass);
    }
    afterRowChange(changed);
}

void Window::uploadProgressReceiver(PackageDownload::PackageUploadNotification notification)
{
    const int state = static_cast<int>(notification.m_State);
    const QString stateText = uploadStateText(state);
    const TransferStateClass stateClass = uploadStateClass(state);
    const int row = findRowByUid(notification.m_UID);
    bool changed = true;
    if (row < 0) {
        appendTransferRow(true, notification.m_UID, notification.m_Name, notification.m_Size,
                          notification.m_Progress, stateText, stateClass);
    } else {
        if (isFinishedRow(row))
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
    const QString text = downloadResultText(code);
    const int row = findRowByUid(uid);
    m_Restarting.erase(uid);
    if (row >= 0) {
        QStandardItem* state = m_Model->item(row, STATE_COLUMN);
        state->setText(text);
        const bool known = code >= 0 && code <= 6;
        state->setData(
            static_cast<int>(known ? TransferStateClass::Finished : TransferStateClass::Unknown),
            StateClassRole);
        m_TableView->resizeColumnsToContents();
        m_Model->item(row, TYPE_COLUMN)
            ->setIcon(QIcon(result == PackageDownload::DownloadResult::Success
                                ? ":/images/StateDownloading.png"
                                : ":/images/StateDownloadingFailed.png"));
        SetClickable(m_Model->item(row, CANCEL_COLUMN), false);
        SetClickable(m_Model->item(row, PAUSE_COLUMN), false);
    }
    showTrayMessage(tr("Download finished"), text);
}

void Window::uploadFinishedReceiver(boost::uuids::uuid uid, PackageDownload::UploadResult result)
{
    const int code = static_cast<int>(result);
    const QString text = uploadResultText(code);
    const int row = findRowByUid(uid);
    if (row >= 0) {
        QStandardItem* state = m_Model->item(row, STATE_COLUMN);
        const bool known = code >= 0 && code <= 10;
        state->setData(
            static_cast<int>(known ? TransferStateClass::Finished : TransferStateClass::Unknown),
            StateClassRole);
        if (result == PackageDownload::UploadResult::Success) {
            m_Model->item(row, TYPE_COLUMN)->setIcon(QIcon(":/images/StateUploading.png"));
            if (auto* bar = qobject_cast<QProgressBar*>(
                    m_TableView->indexWidget(m_Model->index(row, PROGRESS_COLUMN)))) {
                bar->setMaximum(100);
                bar->setValue(100);
            }
        } else {
            state->setText(tr("Error"));
            m_Model->item(row, TYPE_COLUMN)->setIcon(QIcon(":/images/StateUploadingFailed.png"));
            m_TableView->resizeColumnsToContents();
        }
        // An ended upload can no longer be paused, resumed or cancelled.
        SetClickable(m_Model->item(row, CANCEL_COLUMN), false);
        SetClickable(m_Model->item(row, PAUSE_COLUMN), false);
    }
    showTrayMessage(tr("Upload finished"), text);
}

void Window::showTrayMessage(const QString& title, const QString& text)
{
    m_TrayIcon->showMessage(title, text, QSystemTrayIcon::Information, 5000);
}

void Window::tableViewClicked(QModelIndex index)
{
    QStandardItem* item = m_Model->itemFromIndex(index);
    if (!item || !item->isEditable())
        return;
    if (index.column() == PAUSE_COLUMN) {
        if (item->data(PausedRole).toBool())
            resumeTransfer();
        else
            pauseTransfer();
    } else if (index.column() == CANCEL_COLUMN) {
        cancelTransfer();
    }
}

void Window::tableViewHeaderClicked(int logicalIndex)
{
    if (logicalIndex < TYPE_COLUMN || logicalIndex > PROGRESS_COLUMN)
        return;
    m_TableView->sortByColumn(logicalIndex, m_TableView->horizontalHeader()->sortIndicatorOrder());
}

void Window::customContextMenuRequested(QPoint pos)
{
    if (!m_TableView->indexAt(pos).isValid())
        return;
    m_ContextMenu->popup(m_TableView->viewport()->mapToGlobal(pos));
}

void Window::deleteTransfer()
{
    const boost::uuids::uuid uid = selectedUid();
    if (uid.is_nil())
        return;
    const QModelIndexList selected = m_TableView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    const int stateClass =
        m_Model->item(selected.first().row(), STATE_COLUMN)->data(StateClassRole).toInt();
    if (stateClass != static_cast<int>(TransferStateClass::Paused) &&
        stateClass != static_cast<int>(TransferStateClass::Finished) &&
        stateClass != static_cast<int>(TransferStateClass::Interrupted))
        return;
    if (QMessageBox::question(this, tr("Really remove?"),
                              tr("Do you really want to remove this transfer from the list?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const int row = findRowByUid(uid);
    if (row >= 0)
        m_Model->removeRow(row);
}
