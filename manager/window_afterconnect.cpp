// After every connect the window asks the service what became of the downloads whose end it
// has not seen (the service may have finished them while the window was away) and sets each
// row from the answer: installed, held by the service (running, or a delta waiting for its
// base), or lost. A few questions wait for their answers at a time.
#include <vector>

#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

#include "manager/window.h"
#include "manager/window_columns.h"

using namespace window_columns;
using PackageDownload::CPackageDownloadClient;

namespace {

// Questions after a connect that may wait for their answers at the same time.
constexpr std::size_t MAX_QUESTIONS_IN_FLIGHT = 4;
// How long a question keeps its place without an answer or a report.
constexpr int QUESTION_PATIENCE_MS = 2000;

} // namespace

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
    m_AskedWhileBaseRuns.clear();
    m_QuestionsToSend.assign(uids.begin(), uids.end());
    m_QuestionsInFlight.clear();
    ++m_QuestionRound;
    sendNextQuestions();
}

void Window::sendNextQuestions()
{
    // A few questions at a time: every answer takes a place in the window's reply queue.
    while (m_Connected && m_QuestionsInFlight.size() < MAX_QUESTIONS_IN_FLIGHT &&
           !m_QuestionsToSend.empty()) {
        const boost::uuids::uuid uid = m_QuestionsToSend.front();
        m_QuestionsToSend.pop_front();
        if (m_AskedAfterConnect.count(uid) == 0)
            continue;
        m_QuestionsInFlight.insert(uid);
        const bool sent =
            sendToService([uid](CPackageDownloadClient& client) { client.QueryPackage(uid); },
                          [this](const RequestOutcome& outcome) {
                              if (outcome.failed)
                                  handleClientError();
                          });
        if (!sent)
            return;
        // A download the service is busy with may go unanswered: its place is freed by its
        // next report or, at the latest, after a while.
        const int round = m_QuestionRound;
        QTimer::singleShot(QUESTION_PATIENCE_MS, this, [this, uid, round] {
            if (round == m_QuestionRound)
                questionSettled(uid);
        });
    }
}

void Window::questionSettled(const boost::uuids::uuid& uid)
{
    if (m_QuestionsInFlight.erase(uid) > 0)
        sendNextQuestions();
}

bool Window::takeUnendedTransferAnswer(const PackageDownload::ClientPackageInformation& info)
{
    const PackageDownload::PackageInformation& package =
        info.m_IsDelta ? info.m_DeltaPackage : info.m_BasePackage;
    const boost::uuids::uuid uid = package.m_UID;
    if (m_AskedAfterConnect.erase(uid) == 0)
        return false;
    questionSettled(uid);
    const int row = findRowByUid(uid);
    if (row >= 0 && isEndedRow(row))
        return true; // its finished message came meanwhile
    if (package.m_Status == PackageDownload::PackageStatus::LocallyPresent) {
        m_Known.ForgetRequestedDownload(uid);
        endTransferRow(false, uid, static_cast<int>(PackageDownload::DownloadResult::Success),
                       downloadResultText(0), true, true);
        nameRowFromRequest(uid);
        return true;
    }
    if (info.m_Held != PackageDownload::HeldTransfer::None) {
        showHeldTransfer(uid, row, info.m_Held == PackageDownload::HeldTransfer::WaitingForBase);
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
    scheduleColumnResize();
    return true;
}

void Window::showHeldTransfer(const boost::uuids::uuid& uid, int row, bool waitingForBase)
{
    // The service goes on with it: a running download reports again, a delta waiting for its
    // base says so until its own download starts.
    const int shown = row >= 0 ? row : appendRowFromRequest(false, uid, TransferStateClass::Active);
    QStandardItem* state = m_Model->item(shown, STATE_COLUMN);
    if (row >= 0 &&
        state->data(StateClassRole).toInt() != static_cast<int>(TransferStateClass::Interrupted))
        return; // it reported again meanwhile
    state->setText(waitingForBase ? tr("Waiting for its base package")
                                  : downloadStateText(static_cast<int>(
                                        PackageDownload::DownloadState::Downloading)));
    state->setData(static_cast<int>(TransferStateClass::Active), StateClassRole);
    state->setToolTip(waitingForBase ? tr("The service downloads this package once its base "
                                          "package has been installed.")
                                     : QString());
    offerRowActions(shown, false);
    nameRowFromRequest(uid);
    scheduleColumnResize();
}
