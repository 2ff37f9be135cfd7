// The transfer table: its view, lookups, the selection, the actions offered in each row,
// clicks, sorting and removal. Rows are filled by window_rows.cpp.
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>

#include "manager/window.h"
#include "manager/window_columns.h"

using namespace window_columns;

// Builds the read-only, seven-column table and its context menu, then wires clicks, header clicks
// and menu requests to their slots. The four transfer actions are added to the menu here, so they
// must exist before this runs.
void Window::createTransferTable()
{
    m_TableView = new QTableView(this);
    m_TableView->setObjectName("transferTable");
    // Created with no columns, then given seven, matching the seven header labels and the column
    // constants.
    m_Model = new QStandardItemModel(0, 0, this);
    m_Model->setColumnCount(7);
    setHeaderTexts();
    m_TableView->setModel(m_Model);
    // With no edit triggers the editable flag never opens an editor. `tableViewClicked` and
    // `setPausedByUid` read that flag as whether a cell takes clicks.
    m_TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // One cell at a time. The selection helpers take the row of the first selected index.
    m_TableView->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_TableView->horizontalHeader()->setStretchLastSection(true);
    // The indicator is hidden, but `tableViewHeaderClicked` still reads its order when sorting.
    m_TableView->horizontalHeader()->setSortIndicatorShown(false);
    // The custom policy makes the view emit `customContextMenuRequested` with a point in viewport
    // coordinates.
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

void Window::fitColumns()
{
    // Fitting sizes the last column to its texts as well: stretched anew afterwards, it takes
    // the rest of the width the view has now, a scroll bar that came meanwhile left out.
    QHeaderView* header = m_TableView->horizontalHeader();
    header->setStretchLastSection(false);
    m_TableView->resizeColumnsToContents();
    header->setStretchLastSection(true);
}

void Window::setHeaderTexts()
{
    // Labels are in column order. The Progress column's cell is covered by the progress bar widget
    // the row code places there.
    m_Model->setHorizontalHeaderLabels({tr("Type"), tr("Name"), tr("Size"), tr("Progress [%]"),
                                        tr("State"), tr("Pause/Resume"), tr("Cancel")});
}

// Returns the first row whose Name cell carries this UID text in UidRole, or -1 if none does. Each
// call costs one pass over all rows.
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

// Nil when nothing is selected. Otherwise the UID is parsed from the Name cell of the selected
// row, whichever column was clicked.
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
    // Reads the Type cell of the selected row; it gives None when there is no selection.
    return transferTypeAt(m_Model->index(selected.first().row(), TYPE_COLUMN));
}

// Maps the "u"/"d" marks that the row code stores; any other or missing value gives None.
TransferType Window::transferTypeAt(const QModelIndex& index) const
{
    const QString type = index.data(TransferTypeRole).toString();
    if (type == "u")
        return TransferType::Upload;
    if (type == "d")
        return TransferType::Download;
    return TransferType::None;
}

// Skips the work when the stored state already matches and an icon is shown. After
// `withdrawRowActions` has cleared the icon, the next call sets it again.
void Window::setPauseIcon(QStandardItem* item, bool paused)
{
    if (item->data(PausedRole).isValid() && item->data(PausedRole).toBool() == paused &&
        !item->icon().isNull())
        return;
    item->setData(paused, PausedRole);
    item->setIcon(QIcon(paused ? ":/images/Resume.png" : ":/images/Pause.png"));
}

// Only a row whose pause cell still takes clicks changes. A row ended or interrupted while the
// request was out keeps its empty cell.
void Window::setPausedByUid(const boost::uuids::uuid& uid, bool paused)
{
    const int row = findRowByUid(uid);
    QStandardItem* item = row >= 0 ? m_Model->item(row, PAUSE_COLUMN) : nullptr;
    if (item && item->isEditable())
        setPauseIcon(item, paused);
}

// Nil for no selection, a missing row, an ended row, or a row marked Interrupted.
boost::uuids::uuid Window::selectedLiveUid() const
{
    const boost::uuids::uuid uid = selectedUid();
    const int row = uid.is_nil() ? -1 : findRowByUid(uid);
    if (row < 0 || isEndedRow(row))
        return boost::uuids::uuid{};
    const int stateClass = m_Model->item(row, STATE_COLUMN)->data(StateClassRole).toInt();
    if (stateClass == static_cast<int>(TransferStateClass::Interrupted))
        return boost::uuids::uuid{};
    return uid;
}

// Non-nil only for a row that `offerRestart` marked and nothing has since cleared.
boost::uuids::uuid Window::selectedRestartUid() const
{
    const boost::uuids::uuid uid = selectedUid();
    const int row = uid.is_nil() ? -1 : findRowByUid(uid);
    if (row < 0 || !m_Model->item(row, PAUSE_COLUMN)->data(RestartRole).toBool())
        return boost::uuids::uuid{};
    return uid;
}

// A row counts as ended if `endTransferRow` stored a result, even with an Unknown class, or if its
// class is Finished.
bool Window::isEndedRow(int row) const
{
    const QStandardItem* state = m_Model->item(row, STATE_COLUMN);
    return state->data(ResultRole).isValid() ||
           state->data(StateClassRole).toInt() == static_cast<int>(TransferStateClass::Finished);
}

// Clears any restart mark, shows pause or resume, puts back a cancel icon that was withdrawn, and
// makes both cells clickable.
void Window::offerRowActions(int row, bool paused)
{
    QStandardItem* pause = m_Model->item(row, PAUSE_COLUMN);
    QStandardItem* cancel = m_Model->item(row, CANCEL_COLUMN);
    if (pause->data(RestartRole).toBool()) {
        pause->setData(QVariant(), RestartRole);
        pause->setToolTip(QString());
    }
    setPauseIcon(pause, paused);
    if (cancel->icon().isNull())
        cancel->setIcon(QIcon(":/images/Cancel.png"));
    SetClickable(pause, true);
    SetClickable(cancel, true);
}

// Both action cells lose their icon, their restart mark and their clickability, so clicks and
// `setPausedByUid` leave them alone.
void Window::withdrawRowActions(int row)
{
    QStandardItem* pause = m_Model->item(row, PAUSE_COLUMN);
    QStandardItem* cancel = m_Model->item(row, CANCEL_COLUMN);
    pause->setData(QVariant(), RestartRole);
    pause->setToolTip(QString());
    pause->setIcon(QIcon());
    cancel->setIcon(QIcon());
    SetClickable(pause, false);
    SetClickable(cancel, false);
}

// Starts from a withdrawn row, so cancel stays off and only the pause cell is offered back, marked
// for restart.
void Window::offerRestart(int row)
{
    withdrawRowActions(row);
    QStandardItem* pause = m_Model->item(row, PAUSE_COLUMN);
    // Shown as paused, so that a click and the Resume action start it again.
    pause->setData(true, PausedRole);
    pause->setData(true, RestartRole);
    pause->setIcon(QIcon(":/images/Resume.png"));
    pause->setToolTip(tr("Restart"));
    SetClickable(pause, true);
}

void Window::markRowsInterrupted()
{
    bool changed = false;
    // Ended rows and rows already interrupted are skipped. A resize is scheduled only if some row
    // changed.
    for (int row = 0; row < m_Model->rowCount(); ++row) {
        QStandardItem* state = m_Model->item(row, STATE_COLUMN);
        if (isEndedRow(row) || state->data(StateClassRole).toInt() ==
                                   static_cast<int>(TransferStateClass::Interrupted))
            continue;
        state->setText(tr("Interrupted"));
        state->setData(static_cast<int>(TransferStateClass::Interrupted), StateClassRole);
        withdrawRowActions(row);
        changed = true;
    }
    if (changed)
        scheduleColumnResize();
}

// Cells that do not take clicks are ignored. The actions work on the selected row, not on `index`
// itself, and the choice between pause and resume follows PausedRole.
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
    // Only the columns from Type to Progress sort; clicks on State, Pause/Resume and Cancel do
    // nothing.
    if (logicalIndex < TYPE_COLUMN || logicalIndex > PROGRESS_COLUMN)
        return;
    m_TableView->sortByColumn(logicalIndex, m_TableView->horizontalHeader()->sortIndicatorOrder());
}

void Window::customContextMenuRequested(QPoint pos)
{
    // The menu opens only over a cell. The viewport-relative point is mapped to screen
    // coordinates.
    if (!m_TableView->indexAt(pos).isValid())
        return;
    m_ContextMenu->popup(m_TableView->viewport()->mapToGlobal(pos));
}

void Window::deleteTransfer()
{
    const boost::uuids::uuid uid = selectedUid();
    if (uid.is_nil())
        return;
    // The UID check and this one both need a selection; the row comes from the selected index.
    const QModelIndexList selected = m_TableView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // Running transfers stay; an ended, paused or interrupted one can go.
    const int row = selected.first().row();
    const int stateClass = m_Model->item(row, STATE_COLUMN)->data(StateClassRole).toInt();
    // Only ended, paused or interrupted rows may be removed; anything else returns without asking.
    if (!isEndedRow(row) && stateClass != static_cast<int>(TransferStateClass::Paused) &&
        stateClass != static_cast<int>(TransferStateClass::Interrupted))
        return;
    if (QMessageBox::question(this, tr("Really remove?"),
                              tr("Do you really want to remove this transfer from the list?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The question box runs its own event loop, during which notifications can change the rows. So
    // the row is looked up again by UID before it is removed.
    const int current = findRowByUid(uid);
    if (current >= 0)
        m_Model->removeRow(current);
    // Nothing asks the service about a removed download any more.
    m_Known.ForgetRequestedDownload(uid);
}
