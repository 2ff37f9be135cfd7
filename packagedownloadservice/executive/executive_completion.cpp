// Completion of jobs and the progress relays: called on job and plug-in threads.
#include <functional>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/finishoutcomes.h"
#include "packagedownloadservice/executive/timedlock.h"
#include "packagedownloadservice/jobs/queryanswers.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

namespace {

// A server named in the request wins; otherwise the server that answered the query.
ServerAddress SelectServerEntry(const CQueryJob& job, bool delta)
{
    const PackageInfo& info = job.GetPackageInfo();
    if (delta) {
        return !job.GetDeltaServer().m_Address.empty() || info.deltaServers.empty()
                   ? job.GetDeltaServer()
                   : job.GetFoundDeltaServer();
    }
    return !job.GetServer().m_Address.empty() || info.baseServers.empty()
               ? job.GetServer()
               : job.GetFoundBaseServer();
}

const char* TypeText(JobType type)
{
    switch (type) {
    case JobType::Query:
        return "Query";
    case JobType::DownloadQuery:
        return "DownloadQuery";
    case JobType::Download:
        return "Download";
    case JobType::Upload:
        return "Upload";
    }
    return "Unknown";
}

const char* ResultText(JobResult result)
{
    switch (result) {
    case JobResult::Success:
        return "Success";
    case JobResult::Failure:
        return "Failure";
    case JobResult::Persisted:
        return "Persisted";
    }
    return "Unknown";
}

// Records, however the handling ends, that the job's JobFinished call has returned.
class CompletionReturned
{
public:
    CompletionReturned(std::function<void()> mark) : m_Mark(std::move(mark)) {}
    ~CompletionReturned() { m_Mark(); }
    CompletionReturned(const CompletionReturned&) = delete;
    CompletionReturned& operator=(const CompletionReturned&) = delete;

private:
    std::function<void()> m_Mark;
};

} // namespace

void CExecutive::JobFinished(IJob* job)
{
    // The transfer leaves the saved jobs file only once it has been handled completely.
    const CompletionReturned returned([this, job] {
        MarkCompletionReturned(job);
        RequestCheckpoint();
        if (m_Reaper) {
            m_Reaper->Wake();
        }
    });
    const JobType type = job->GetJobType();
    const JobResult result = job->GetResult();
    Log(std::string("JobFinished (") + TypeText(type) + "/" + ResultText(result) + ")",
        LogLevel::Trace);
    switch (type) {
    case JobType::Query:
    case JobType::DownloadQuery:
        OnQueryJobFinished(job);
        return;
    case JobType::Download:
        if (result != JobResult::Persisted) {
            OnDownloadJobFinished(job);
        }
        return;
    case JobType::Upload:
        if (result != JobResult::Persisted) {
            OnUploadJobFinished(job);
        }
        return;
    }
    Log("Unknown job type", LogLevel::Error);
}

// A successful completion waits a limited time for the operation lock and is dropped
// without it.
bool CExecutive::LockForCompletion(OperationLock& lock)
{
    lock = OperationLock(m_OperationLock, std::defer_lock);
    return TryLockFor(lock, m_CompletionWait);
}

void CExecutive::OnQueryJobFinished(IJob* job)
{
    const bool forDownload = job->GetJobType() == JobType::DownloadQuery;
    const auto failWaiting = [&](DownloadResultCode code) {
        if (forDownload) {
            FailWaitingDeltas(job->GetUID(), static_cast<std::int32_t>(code));
        }
    };
    // Without an answer the download ends as well: its clients would otherwise wait for good.
    const auto failDownload = [&] {
        if (!forDownload || EndCancelledDownloadQuery(*job)) {
            return;
        }
        m_ServerCommunication->FinishDownload(
            RequestedDownload(*job), static_cast<std::int32_t>(DownloadResultCode::OtherFailure),
            OUTCOME_FAILURE);
        failWaiting(DownloadResultCode::OtherFailure);
    };
    if (job->GetResult() != JobResult::Success) {
        // Every query a client sends can fail so (no thread for its plug-ins, say).
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "query failed", "Query job failed!");
        failDownload();
        return;
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        Log("Query could not be completed: the service stayed busy", LogLevel::Error);
        failDownload();
        return;
    }
    CQueryJob* query = AsQueryJob(job);
    if (!query) {
        Log("Unknown job type", LogLevel::Error);
        return;
    }
    const PackageInfo info = query->GetPackageInfo();
    if (forDownload && EndCancelledDownloadQuery(*job)) {
        return;
    }
    if (!info.basePackageFound && !info.deltaPackageFound) {
        // The client learns from the package information that nothing was found; a download
        // ends there as well.
        m_ServerCommunication->ProvidePackageInfo(job->GetUID(), info);
        if (forDownload) {
            m_ServerCommunication->FinishDownload(
                job->GetUID(), static_cast<std::int32_t>(DownloadResultCode::PackageNotFound),
                OUTCOME_FAILURE);
        }
        failWaiting(DownloadResultCode::PackageNotFound);
        return;
    }
    if (!info.isDelta || query->HasPackageInfo()) {
        Log("Either not a delta or a follow-up job", LogLevel::Trace);
        if (forDownload) {
            DownloadBasePackage(info.uidBase, SelectServerEntry(*query, false), info.uidDelta,
                                SelectServerEntry(*query, true), info);
        } else {
            const boost::uuids::uuid reply = query->HasPackageInfo() ? info.uidDelta
                                             : info.basePackageFound ? info.uidBase
                                                                     : job->GetUID();
            m_ServerCommunication->ProvidePackageInfo(reply, info);
        }
        return;
    }
    Log("Initial query for delta done, find out if base needed", LogLevel::Trace);
    if (!info.baseAlreadyPresent) {
        QueryBasePackage(forDownload, *query);
    } else if (forDownload) {
        DownloadDeltaPackage(info.uidDelta, SelectServerEntry(*query, true), info);
    } else {
        m_ServerCommunication->ProvidePackageInfo(job->GetUID(), info);
    }
}

void CExecutive::QueryBasePackage(bool forDownload, CQueryJob& finished)
{
    const PackageInfo& info = finished.GetPackageInfo();
    const boost::uuids::uuid base = info.uidBase;
    if (forDownload && FollowBaseBeingBrought(finished)) {
        return;
    }
    // A plain query of the base, for another client, gives neither this answer nor a download;
    // nor does an upload of the base.
    if (!HasUnfinishedDownload(base)) {
        Log(std::string("Querying for base package (for download: ") +
                (forDownload ? "yes" : "no") + ")",
            LogLevel::Trace);
        AddJob(forDownload ? JobType::DownloadQuery : JobType::Query, base, [&](IJob& job) {
            if (CQueryJob* query = AsQueryJob(&job)) {
                query->SetPackageInfo(info);
                query->SetServer(finished.GetServer());
                query->SetFoundDeltaServer(finished.GetFoundDeltaServer());
                query->SetDeltaServer(finished.GetDeltaServer());
            }
        });
        return;
    }
    Log("Querying for a base package that's already under investigation!", LogLevel::Info);
    IJob* download = nullptr;
    for (const auto& job : m_Jobs) {
        if (job->GetJobType() == JobType::Download &&
            (job->GetUID() == base || SecondUID(*job) == base)) {
            download = job.get();
            break;
        }
    }
    if (!download) {
        return;
    }
    if (forDownload) {
        return;
    }
    Log("Providing additional base package info", LogLevel::Trace);
    PackageInfo answer = info;
    // The base side of the running download, as a follow-up query would take it.
    TakeFirstAnswer(answer, JobPackageInfo(*download), true);
    m_ServerCommunication->ProvidePackageInfo(finished.GetUID(), answer);
}

bool CExecutive::FollowBaseBeingBrought(CQueryJob& finished)
{
    const PackageInfo& info = finished.GetPackageInfo();
    IJob* bringing = nullptr;
    for (const auto& job : m_Jobs) {
        const JobType type = job->GetJobType();
        // A query replaced by a new request for its delta brings the base no more.
        const CQueryJob* query = AsQueryJob(job.get());
        if ((type == JobType::Download || type == JobType::DownloadQuery) &&
            job->GetUID() == info.uidBase && IsJobInProgress(*job) &&
            !(query && query->IsReplaced())) {
            bringing = job.get();
            break;
        }
    }
    if (!bringing) {
        return false;
    }
    if (JoinWaitingDeltas(info.uidBase, {info.uidDelta, SelectServerEntry(finished, true), info})) {
        return true;
    }
    Log("Delta download waits for the base that another request brings", LogLevel::Trace);
    if (CTransferJob* transfer = AsTransferJob(bringing)) {
        // A paused download of the base resumes.
        if (bringing->GetState() != JobState::Finished) {
            transfer->SetPauseRequest(false);
        }
    }
    return true;
}

void CExecutive::DownloadDeltaPackage(const boost::uuids::uuid& uid, const ServerAddress& entry,
                                      const PackageInfo& info)
{
    Log("Downloading delta package", LogLevel::Trace);
    DownloadBasePackage(uid, entry, boost::uuids::uuid{}, entry, info);
}

void CExecutive::DownloadBasePackage(const boost::uuids::uuid& uid, const ServerAddress& entry,
                                     const boost::uuids::uuid& followUid,
                                     const ServerAddress& followEntry, const PackageInfo& info)
{
    Log("Downloading base package", LogLevel::Trace);
    if (!followUid.is_nil()) {
        // Every client waiting for the delta also hears about the base download.
        m_ServerCommunication->CopySubscribers(followUid, uid);
    }
    AddJob(JobType::Download, uid,
           [&](IJob& job) { SetUpDownloadJob(job, entry, followEntry, info, followUid); });
}

void CExecutive::OnDownloadJobFinished(IJob* job)
{
    DownloadJobData data = ReadDownloadJob(*job);
    const bool failed = job->GetResult() != JobResult::Success;
    const auto fail = [&] {
        Log("Download job failed!", LogLevel::Error);
        if (data.keptState) {
            KeepStalledDownload(data.uid, *data.keptState);
        }
        FinishFailedDownload(data, data.resultCode);
    };
    // A download restored after a crash that came between its installation and the drop of its
    // saved job may find its server gone or changed: its package is in place all the same.
    const bool mayBeInstalled =
        data.resumed && data.resultCode != static_cast<std::int32_t>(DownloadResultCode::Cancelled);
    if (failed && !mayBeInstalled) {
        fail();
        return;
    }
    // The saved entry names the complete archive before the installation starts: a restart
    // during it installs that archive instead of fetching it again.
    if (!failed) {
        FlushCheckpoint();
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        // The clients would otherwise wait for good; the job removes the archive.
        Log("Download could not be installed: the service stayed busy", LogLevel::Error);
        FinishFailedDownload(data, static_cast<std::int32_t>(DownloadResultCode::OtherFailure));
        return;
    }
    if (failed) {
        if (InstalledPackageFolder(data.uid).empty()) {
            fail();
            return;
        }
        Log("Download job failed, but its package is installed already", LogLevel::Info);
        if (data.keptState) {
            RemoveKeptArchive(*data.keptState);
        }
        data.resultCode = static_cast<std::int32_t>(DownloadResultCode::Success);
    }
    CompleteDownload(data);
}

// The delta that was to follow a failed base download ends with it: its clients asked for the
// delta and wait for a result under its UUID.
void CExecutive::FinishFailedDownload(const DownloadJobData& job, std::int32_t resultCode)
{
    m_ServerCommunication->FinishDownload(job.uid, resultCode, OUTCOME_FAILURE);
    if (!job.deltaUID.is_nil()) {
        m_ServerCommunication->FinishDownload(job.deltaUID, resultCode, OUTCOME_FAILURE);
    }
    FailWaitingDeltas(job.uid, resultCode);
}

void CExecutive::ReportDownloadState(const boost::uuids::uuid& uid, std::int32_t state)
{
    TransferNotification notification;
    notification.m_UID = uid;
    notification.m_State = state;
    DownloadProgress(notification);
}

void CExecutive::OnUploadJobFinished(IJob* job)
{
    const UploadJobData data = ReadUploadJob(*job);
    if (job->GetResult() != JobResult::Success) {
        Log("Upload job failed!", LogLevel::Error);
        m_ServerCommunication->FinishUpload(data.notificationUID, data.resultCode, OUTCOME_FAILURE);
        return;
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        Log("Upload could not be completed: the service stayed busy", LogLevel::Error);
        m_ServerCommunication->FinishUpload(
            data.notificationUID, static_cast<std::int32_t>(UploadResultCode::OtherFailure),
            OUTCOME_FAILURE);
        return;
    }
    ++m_UploadedPackages;
    m_UploadedBytes += data.info.baseDownloadSize;
    TransferNotification notification;
    notification.m_UID = data.notificationUID;
    notification.m_State = static_cast<std::int32_t>(UploadProgressState::Finished);
    UploadProgress(notification);
    m_ServerCommunication->FinishUpload(data.notificationUID, data.resultCode, OUTCOME_SUCCESS);
}

void CExecutive::DownloadProgress(const TransferNotification& n)
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (TryLockFor(lock, m_ProgressWait)) {
        m_ServerCommunication->ProvideDownloadProgress(n.m_UID, n.m_State, n.m_Progress,
                                                       n.m_ProgressValue, n.m_Name, n.m_Size);
    }
}

void CExecutive::UploadProgress(const TransferNotification& n)
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (TryLockFor(lock, m_ProgressWait)) {
        m_ServerCommunication->ProvideUploadProgress(n.m_UID, n.m_State, n.m_Progress,
                                                     n.m_ProgressValue, n.m_Name, n.m_Size);
    }
}

} // namespace DAZodOravazore
