// Requests of clients, of the service host's pause and continue controls and of jobs.
#include <algorithm>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/imap.h"
#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/imappackage.h"
#include "common/mappackage/mapdirectoryexception.h"
#include "common/system/conversions.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/finishoutcomes.h"
#include "packagedownloadservice/executive/folderwriteprobe.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

namespace {

// Gives the "base:" part of the log lines below: "yes" when the local package names no base UID,
// so it is a base itself, and "no" when it is a delta on some base.
const char* BaseText(const boost::uuids::uuid& baseUid)
{
    return baseUid.is_nil() ? "yes" : "no";
}

} // namespace

// Resets `baseUid` to nil first, so a false return never leaves an old value behind. True with a
// nil base means a full package; true with a non-nil base means a delta on that base. A directory
// error is logged and treated as "not present", so the request goes on to the servers instead of
// failing.
bool CExecutive::FindLocalPackage(const boost::uuids::uuid& uid, boost::uuids::uuid& baseUid)
{
    baseUid = boost::uuids::uuid{};
    try {
        const IMap* map = m_MapDirectory->GetMap(uid);
        if (!map) {
            return false;
        }
        baseUid = map->GetBaseUID();
        return true;
    } catch (const CMapDirectoryException& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        return false;
    }
}

// Order of steps: refuse without a temporary folder, create, let `setUp` fill in servers or upload
// data, then inherit a pending pause and resume a stalled archive. The last two run after `setUp`
// and before the job enters the list, so they see its final settings but not the job itself among
// `m_Jobs`. AppendJob gives null during a stop or when the factory made nothing. The final
// checkpoint request gets the new job into the saved jobs file.
IJob* CExecutive::AddJob(JobType type, const boost::uuids::uuid& uid,
                         const std::function<void(IJob&)>& setUp)
{
    if (m_TempFolder.empty()) {
        Log("No usable temporary folder: no job can run", LogLevel::Error);
        return nullptr;
    }
    std::unique_ptr<IJob> created = m_JobFactory->CreateJob(type, uid, m_TempFolder);
    if (created && setUp) {
        setUp(*created);
    }
    if (created) {
        InheritDownloadPause(*created);
        ResumeStalledDownload(*created);
    }
    IJob* job = AppendJob(std::move(created));
    if (!job) {
        return nullptr;
    }
    try {
        job->Start();
    } catch (const std::exception& e) {
        // A job that never ran would stay in the list for good. Clients can cause this at will
        // (a flood of requests up to the process limit): the lines are rate-limited.
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "job start",
                                std::string("Exception! ") + e.what());
        // AppendJob pushed this job to the back of `m_Jobs`, so the last entry is the one that
        // failed to start.
        m_Jobs.pop_back();
        return nullptr;
    }
    RequestCheckpoint();
    return job;
}

// Finished jobs are dropped first, so that a query that already ended does not count as an ongoing
// one below.
void CExecutive::QueryPackage(const boost::uuids::uuid& uid)
{
    OperationLock lock(m_OperationLock);
    Log("Querying Package", LogLevel::Trace);
    DeleteFinishedJobs();
    boost::uuids::uuid baseUid;
    if (FindLocalPackage(uid, baseUid)) {
        Log(std::string("Trying to query a locally present package (base: ") + BaseText(baseUid) +
                ")!",
            LogLevel::Warn);
        // Answered at once, with no job. For a local delta D on base B this gives isDelta, uidBase
        // B, uidDelta D and both present flags. For a local full package P it gives uidBase P.
        PackageInfo info;
        info.baseAlreadyPresent = true;
        if (baseUid.is_nil()) {
            info.uidBase = uid;
        } else {
            info.isDelta = true;
            info.deltaAlreadyPresent = true;
            info.uidBase = baseUid;
            info.uidDelta = uid;
        }
        m_ServerCommunication->ProvidePackageInfo(uid, info);
        return;
    }
    // A running download or a delta waiting for its base already knows the answer, so it replies
    // instead of a new query.
    if (AnswerFromRunningDownload(uid) || AnswerForWaitingDelta(uid)) {
        return;
    }
    // Only a query gives an answer of its own; a download's query starts the download instead.
    if (HasUnfinishedQuery(uid)) {
        Log("Ongoing query; ignoring", LogLevel::Trace);
        return;
    }
    Log("Creating new query job", LogLevel::Trace);
    AddJob(JobType::Query, uid, nullptr);
}

// Checks run from the cheapest local failure to the network. An unwritable temporary folder or a
// missing map package directory ends the download with OtherFailure. A local package ends it with
// PackageAlreadyPresent. Only then is a download query started, which later brings the download
// job itself.
void CExecutive::DownloadPackage(const boost::uuids::uuid& uid, const ServerAddress& server,
                                 const ServerAddress& deltaServer)
{
    OperationLock lock(m_OperationLock);
    Log("Downloading package", LogLevel::Trace);
    boost::system::error_code error;
    std::string why;
    if (m_TempFolder.empty() || !CanWriteInFolder(m_TempFolder, why)) {
        // The download fails here, for a local reason: its plug-ins could not even keep what
        // the servers answer.
        Log(m_TempFolder.empty() ? std::string("No usable temporary folder: no job can run")
                                 : "Temporary folder '" + WideToNarrow(m_TempFolder) +
                                       "' cannot be written (" + why + ")!",
            LogLevel::Error);
        m_ServerCommunication->FinishDownload(
            uid, static_cast<std::int32_t>(DownloadResultCode::OtherFailure), OUTCOME_FAILURE);
        return;
    }
    if (m_MapPackagePath.empty() ||
        !boost::filesystem::exists(boost::filesystem::path(m_MapPackagePath), error)) {
        Log("Map Package Directory does not exist!", LogLevel::Error);
        m_ServerCommunication->FinishDownload(
            uid, static_cast<std::int32_t>(DownloadResultCode::OtherFailure), OUTCOME_FAILURE);
        return;
    }
    boost::uuids::uuid baseUid;
    if (FindLocalPackage(uid, baseUid)) {
        Log(std::string("Trying to download a locally present package (base: ") +
                BaseText(baseUid) + ")!",
            LogLevel::Warn);
        m_ServerCommunication->FinishDownload(
            uid, static_cast<std::int32_t>(DownloadResultCode::PackageAlreadyPresent),
            OUTCOME_ALREADY_PRESENT);
        return;
    }
    // A running plain query, upload or cancelled download query gives no download: the
    // download starts beside it.
    if (HasUnfinishedDownload(uid)) {
        Log("Downlading package for which download is in progress; ignoring", LogLevel::Trace);
        // The running job speaks for the UUID.
        ReplaceCancelledDownloadQueries(uid);
        return;
    }
    Log("Querying package for download", LogLevel::Trace);
    // `setUp` runs inside AddJob before it returns, so the captured references to the arguments
    // are still live. The servers are set before InheritDownloadPause looks at the job.
    const IJob* added = AddJob(JobType::DownloadQuery, uid, [&server, &deltaServer](IJob& job) {
        if (CQueryJob* query = AsQueryJob(&job)) {
            query->SetServer(server);
            query->SetDeltaServer(deltaServer);
        }
    });
    // Called only once the new query is in the list, so the UUID always has a live job answering
    // for it.
    if (added) {
        ReplaceCancelledDownloadQueries(uid);
    }
}

// The map package path is read again before the refresh, so a changed setting takes effect here.
// The refresh lock is taken as well as the operation lock.
void CExecutive::RefreshPackageDirectory()
{
    OperationLock lock(m_OperationLock);
    std::lock_guard<std::mutex> refresh(m_RefreshLock);
    ReadMapPackagePath();
    try {
        m_MapDirectory->Refresh(boost::filesystem::path(m_MapPackagePath));
    } catch (const CMapDirectoryException& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
    }
}

// Matches on the job's UUID or on its second UUID: a download's delta UUID, or an upload's
// notification UUID. Only the first match is handled. It returns true as soon as a job of the type
// matches, even a finished one that is left unchanged. Callers therefore fall back to download
// queries only when no such job exists at all.
bool CExecutive::ChangeRunningTransfer(JobType type, const boost::uuids::uuid& uid,
                                       const std::function<void(CTransferJob&)>& change)
{
    OperationLock lock(m_OperationLock);
    DeleteFinishedJobs();
    for (const auto& job : m_Jobs) {
        if (job->GetJobType() != type || (job->GetUID() != uid && SecondUID(*job) != uid)) {
            continue;
        }
        // A job just started may not have marked itself running yet: its thread takes the
        // request when it begins.
        CTransferJob* transfer = AsTransferJob(job.get());
        if (transfer && job->GetState() != JobState::Finished) {
            change(*transfer);
            RequestCheckpoint();
        }
        return true;
    }
    return false;
}

// Only jobs in the Running state are asked. For downloads the pending download queries are paused
// or resumed as well, so a download whose transfer has not begun follows the same control. One
// checkpoint request covers all changes.
void CExecutive::SetPauseOfAll(JobType type, bool pause)
{
    OperationLock lock(m_OperationLock);
    DeleteFinishedJobs();
    for (const auto& job : m_Jobs) {
        if (job->GetJobType() != type || job->GetState() != JobState::Running) {
            continue;
        }
        if (CTransferJob* transfer = AsTransferJob(job.get())) {
            transfer->RequestPause(pause);
        }
    }
    if (type == JobType::Download) {
        PauseDownloadQueries(nullptr, pause);
    }
    RequestCheckpoint();
}

// A null `uid` means every pending download query. Queries already in the wanted state are
// skipped, so no duplicate state report goes out. Matching is on the download the query serves:
// the follow-up query for a delta D's base is found under D.
void CExecutive::PauseDownloadQueries(const boost::uuids::uuid* uid, bool pause)
{
    for (const auto& job : m_Jobs) {
        CQueryJob* query = AsQueryJob(job.get());
        if (!query || job->GetJobType() != JobType::DownloadQuery || !IsJobInProgress(*job) ||
            query->IsCancelled() || query->IsReplaced()) {
            continue;
        }
        const boost::uuids::uuid requested = RequestedDownload(*job);
        if ((uid && requested != *uid) || query->IsPauseRequested() == pause) {
            continue;
        }
        query->SetPauseRequest(pause);
        ReportDownloadState(requested,
                            static_cast<std::int32_t>(pause ? DownloadProgressState::Paused
                                                            : DownloadProgressState::Querying));
    }
}

// Called once all transfers are subscribed. Transfers announce their own pause; a paused download
// query has no transfer yet, so its Paused state is reported here under the download it serves.
void CExecutive::AnnouncePausedTransfers()
{
    OperationLock lock(m_OperationLock);
    for (const auto& job : m_Jobs) {
        CTransferJob* transfer = AsTransferJob(job.get());
        if (transfer && job->GetState() != JobState::Finished) {
            transfer->AnnouncePause();
        }
    }
    for (const auto& job : m_Jobs) {
        const CQueryJob* query = AsQueryJob(job.get());
        if (query && job->GetJobType() == JobType::DownloadQuery && IsJobInProgress(*job) &&
            query->IsPauseRequested() && !query->IsCancelled() && !query->IsReplaced()) {
            ReportDownloadState(RequestedDownload(*job),
                                static_cast<std::int32_t>(DownloadProgressState::Paused));
        }
    }
}

// A new download or download query takes over the pause of an unfinished, uncancelled download
// query for the same download. It matches either the job's served download or, when not nil, its
// second UUID. Without this, a download paused during its query would start running once its job
// is created.
void CExecutive::InheritDownloadPause(IJob& job)
{
    const JobType type = job.GetJobType();
    if (type != JobType::Download && type != JobType::DownloadQuery) {
        return;
    }
    const boost::uuids::uuid served = RequestedDownload(job);
    const boost::uuids::uuid second = SecondUID(job);
    const bool paused = std::any_of(m_Jobs.begin(), m_Jobs.end(), [&](const auto& entry) {
        const CQueryJob* query = AsQueryJob(entry.get());
        if (!query || entry->GetJobType() != JobType::DownloadQuery || !query->IsPauseRequested() ||
            query->IsCancelled() || !IsJobInProgress(*entry)) {
            return false;
        }
        const boost::uuids::uuid requested = RequestedDownload(*entry);
        return requested == served || (!second.is_nil() && requested == second);
    });
    if (!paused) {
        return;
    }
    if (CTransferJob* transfer = AsTransferJob(&job)) {
        transfer->SetPauseRequest(true);
    } else if (CQueryJob* query = AsQueryJob(&job)) {
        query->SetPauseRequest(true);
    }
}

// A download can be at any of three stages (transfer, query, delta waiting for its base), so each
// one is asked to cancel; stages that find nothing do nothing.
void CExecutive::CancelDownload(const boost::uuids::uuid& uid)
{
    ChangeRunningTransfer(JobType::Download, uid, [](CTransferJob& job) { job.RequestCancel(); });
    CancelDownloadQuery(uid);
    CancelWaitingDelta(uid);
}

void CExecutive::PauseAllDownloads()
{
    SetPauseOfAll(JobType::Download, true);
}

void CExecutive::PauseDownload(const boost::uuids::uuid& uid)
{
    // Held across the search and the fallback, so no job can appear or end between them.
    // ChangeRunningTransfer takes the same lock again.
    OperationLock lock(m_OperationLock);
    if (!ChangeRunningTransfer(JobType::Download, uid,
                               [](CTransferJob& job) { job.RequestPause(true); })) {
        PauseDownloadQueries(&uid, true);
    }
}

void CExecutive::ResumeAllDownloads()
{
    SetPauseOfAll(JobType::Download, false);
}

void CExecutive::ResumeDownload(const boost::uuids::uuid& uid)
{
    OperationLock lock(m_OperationLock);
    if (!ChangeRunningTransfer(JobType::Download, uid,
                               [](CTransferJob& job) { job.RequestPause(false); })) {
        PauseDownloadQueries(&uid, false);
    }
}

// An empty folder is looked up from the map directory. If the package is unknown, the folder stays
// empty.
void CExecutive::UploadPackage(const boost::uuids::uuid& packageUid,
                               const boost::uuids::uuid& notificationUid,
                               const std::wstring& packageFolder, const ServerAddress& server)
{
    OperationLock lock(m_OperationLock);
    std::wstring folder = packageFolder;
    if (folder.empty()) {
        try {
            if (const IMapPackage* package = m_MapDirectory->GetMapPackage(packageUid)) {
                folder = package->GetPackageDirectory(false).wstring();
            }
        } catch (const CMapDirectoryException& e) {
            // The upload then fails in its deployment step, as for an unknown package.
            Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        }
    }
    AddJob(JobType::Upload, packageUid,
           [&](IJob& job) { SetUpUploadJob(job, server, notificationUid, folder); });
}

void CExecutive::CancelUpload(const boost::uuids::uuid& uid)
{
    ChangeRunningTransfer(JobType::Upload, uid, [](CTransferJob& job) { job.RequestCancel(); });
}

void CExecutive::PauseAllUploads()
{
    SetPauseOfAll(JobType::Upload, true);
}

void CExecutive::PauseUpload(const boost::uuids::uuid& uid)
{
    ChangeRunningTransfer(JobType::Upload, uid, [](CTransferJob& job) { job.RequestPause(true); });
}

void CExecutive::ResumeAllUploads()
{
    SetPauseOfAll(JobType::Upload, false);
}

void CExecutive::ResumeUpload(const boost::uuids::uuid& uid)
{
    ChangeRunningTransfer(JobType::Upload, uid, [](CTransferJob& job) { job.RequestPause(false); });
}

// Only jobs in the Running state count as active. Download queries and finished jobs still in the
// list are not counted.
void CExecutive::GetStatistics(std::uint64_t& downloadedBytes, std::uint64_t& downloadedPackages,
                               std::uint64_t& uploadedBytes, std::uint64_t& uploadedPackages,
                               int& activeUploads, int& activeDownloads)
{
    OperationLock lock(m_OperationLock);
    downloadedBytes = m_DownloadedBytes;
    downloadedPackages = m_DownloadedPackages;
    uploadedBytes = m_UploadedBytes;
    uploadedPackages = m_UploadedPackages;
    activeUploads = 0;
    activeDownloads = 0;
    for (const auto& job : m_Jobs) {
        if (job->GetState() != JobState::Running) {
            continue;
        }
        if (job->GetJobType() == JobType::Download) {
            ++activeDownloads;
        } else if (job->GetJobType() == JobType::Upload) {
            ++activeUploads;
        }
    }
}

// A directory error is logged and reported as "not present".
bool CExecutive::IsPackagePresent(const boost::uuids::uuid& uid)
{
    OperationLock lock(m_OperationLock);
    try {
        return m_MapDirectory->GetMap(uid) != nullptr;
    } catch (const CMapDirectoryException& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        return false;
    }
}

} // namespace DAZodOravazore
