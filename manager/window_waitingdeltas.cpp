// Deltas whose own download brings their base first: the service reports the base, under the
// base's UUID, long before the delta itself. When a transfer the window did not ask for reports
// (such a base), the window asks the service about its requested downloads that have no running
// row; a delta the service holds as waiting for its base gets its row (name, size, "Waiting for
// its base package"), and a finished delta started again goes back to waiting.
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>

#include "manager/window.h"
#include "manager/window_columns.h"

using namespace window_columns;
using PackageDownload::CPackageDownloadClient;

void Window::askAboutDeltasOfBase(const boost::uuids::uuid& reporting)
{
    const int reportingRow = findRowByUid(reporting);
    if ((reportingRow >= 0 && !isEndedRow(reportingRow)) ||
        m_Known.RequestedDownloads().count(reporting) > 0)
        return;
    for (const boost::uuids::uuid& requested : m_Known.RequestedDownloads()) {
        const int row = findRowByUid(requested);
        if ((row >= 0 && !(isEndedRow(row) && m_Restarting.count(requested) > 0)) ||
            !m_AskedWhileBaseRuns.insert(requested).second)
            continue;
        sendToService(
            [requested](CPackageDownloadClient& client) { client.QueryPackage(requested); },
            [this](const RequestOutcome& outcome) {
                if (outcome.failed)
                    handleClientError();
            });
    }
}

bool Window::takeBaseQuestionAnswer(const PackageDownload::ClientPackageInformation& info)
{
    const boost::uuids::uuid uid =
        info.m_IsDelta ? info.m_DeltaPackage.m_UID : info.m_BasePackage.m_UID;
    if (m_AskedWhileBaseRuns.erase(uid) == 0)
        return false;
    if (info.m_Held != PackageDownload::HeldTransfer::WaitingForBase)
        return true; // its own reports set its row
    const int row = findRowByUid(uid);
    if (row < 0 || !isEndedRow(row)) {
        showHeldTransfer(uid, row, true);
        return true;
    }
    // Started again after its end: the new run waits for its base.
    const QString text = tr("Waiting for its base package");
    updateTransferRow(row, false, 0, false, false, 0.0f, text, TransferStateClass::Active);
    m_Model->item(row, STATE_COLUMN)
        ->setToolTip(tr("The service downloads this package once its base package has been "
                        "installed."));
    if (auto* bar = qobject_cast<QProgressBar*>(
            m_TableView->indexWidget(m_Model->index(row, PROGRESS_COLUMN))))
        bar->setMaximum(0); // busy until its own download reports
    m_Restarting.erase(uid);
    afterRowChange(true);
    return true;
}
