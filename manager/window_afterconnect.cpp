// After every connect the window asks the service what became of the downloads whose end it
// has not seen (the service may have finished them while the window was away) and sets each
// row from the answer. A download still running is not answered (the service ignores a
// query for a package it is busy with); its next report takes the row back.
#include <vector>

#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>

#include "manager/window.h"
#include "manager/window_columns.h"

using namespace window_columns;
using PackageDownload::CPackageDownloadClient;

void Window::askAboutUnendedTransfers()
{
    std::vector<boost::uuids::uuid> uids;
    for (int row = 0; row < m_Model->rowCount(); ++row) {
        const QModelIndex type = m_Model->index(row, TYPE_COLUMN);
        if (transferTypeAt(type) != TransferType::Download || isEndedRow(row))
            continue;
        const boost::uuids::uuid uid =
            ParseUid(m_Model->item(row, NAME_COLUMN)->data(UidRole).toString());
        if (!uid.is_nil())
            uids.push_back(uid);
    }
    // Downloads asked for whose reports never came.
    for (const boost::uuids::uuid& uid : m_Known.RequestedDownloads()) {
        if (findRowByUid(uid) < 0)
            uids.push_back(uid);
    }
    // Questions of an earlier connection are answered no more.
    m_AskedAfterConnect = std::set<boost::uuids::uuid>(uids.begin(), uids.end());
    if (uids.empty())
        return;
    sendToService(
        [uids](CPackageDownloadClient& client) {
            for (const boost::uuids::uuid& uid : uids)
                client.QueryPackage(uid);
        },
        [this](const RequestOutcome& outcome) {
            if (outcome.failed)
                handleClientError();
        });
}

bool Window::takeUnendedTransferAnswer(const PackageDownload::ClientPackageInformation& info)
{
    const PackageDownload::PackageInformation& package =
        info.m_IsDelta ? info.m_DeltaPackage : info.m_BasePackage;
    const boost::uuids::uuid uid = package.m_UID;
    if (m_AskedAfterConnect.erase(uid) == 0)
        return false;
    const int row = findRowByUid(uid);
    if (row >= 0 && isEndedRow(row))
        return true; // its finished message came meanwhile
    if (package.m_Status == PackageDownload::PackageStatus::LocallyPresent) {
        m_Known.ForgetRequestedDownload(uid);
        endTransferRow(false, uid, static_cast<int>(PackageDownload::DownloadResult::Success),
                       downloadResultText(0), true, true);
        return true;
    }
    // Not installed and not being downloaded: the service lost it (a restart, a crash).
    const int shown =
        row >= 0 ? row : appendRowFromRequest(false, uid, TransferStateClass::Interrupted);
    QStandardItem* state = m_Model->item(shown, STATE_COLUMN);
    if (state->data(StateClassRole).toInt() != static_cast<int>(TransferStateClass::Interrupted))
        return true; // it reported again meanwhile
    if (auto* bar = qobject_cast<QProgressBar*>(
            m_TableView->indexWidget(m_Model->index(shown, PROGRESS_COLUMN))))
        bar->setMaximum(100); // nothing runs
    state->setText(tr("Interrupted"));
    state->setData(static_cast<int>(TransferStateClass::Interrupted), StateClassRole);
    state->setToolTip(tr("The service no longer knows this download; it can be restarted."));
    offerRestart(shown);
    m_TableView->resizeColumnsToContents();
    return true;
}
