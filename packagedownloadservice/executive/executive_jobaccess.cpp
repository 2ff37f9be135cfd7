/*
 * Helpers that reach the job-specific data behind IJob through dynamic_cast: a getter returns a
 * default value and a setter does nothing when the job is not of the expected type.
 * PendingDownloadEntry and SavePause write a pending download into a wptree entry as a download
 * query, and RestorePause reads the pause flag back. ReadDownloadJob and ReadUploadJob copy job
 * state into plain structs, and the SetUp functions fill a new job. A download's kept plugin state
 * links the two sides: ResumeDownloadJob applies it only for the same server, and
 * RemoveKeptArchive deletes the file it names.
 */
#include "packagedownloadservice/executive/executive_jobaccess.h"

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/jobs/uploadjob.h"

namespace DAZodOravazore {

CQueryJob* AsQueryJob(IJob* job)
{
    return dynamic_cast<CQueryJob*>(job);
}

CTransferJob* AsTransferJob(IJob* job)
{
    return dynamic_cast<CTransferJob*>(job);
}

// Returns false without touching the entry for jobs that need no saved entry. Returns true only
// after the entry has been written.
bool PendingDownloadEntry(IJob& job, boost::property_tree::wptree& entry)
{
    boost::uuids::uuid uid{};
    ServerAddress server;
    ServerAddress deltaServer;
    if (CQueryJob* query = AsQueryJob(&job)) {
        // A query that failed has told its clients; one that succeeded is followed by its
        // download.
        if (job.GetJobType() != JobType::DownloadQuery || query->IsCancelled() ||
            query->IsReplaced() ||
            (job.GetState() == JobState::Finished && job.GetResult() != JobResult::Success)) {
            return false;
        }
        uid = RequestedDownload(job);
        server = query->GetServer();
        deltaServer = query->GetDeltaServer();
    } else if (auto* download = dynamic_cast<CDownloadJob*>(&job)) {
        // Cancelled, ended, or stopping to save an entry of its own.
        if (download->IsInterrupted() || download->GetState() == JobState::Finished) {
            return false;
        }
        // A base download that brings a delta was asked for as the delta. The servers that
        // answered are not kept: every configured server is asked again.
        uid = download->GetDeltaUID().is_nil() ? job.GetUID() : download->GetDeltaUID();
    } else {
        return false;
    }
    // Every entry is saved with the DownloadQuery type, whatever kind of job produced it.
    entry.put(L"JobType", static_cast<int>(JobType::DownloadQuery));
    entry.put(L"uid", uid);
    // Only queries supply servers; for downloads both addresses stay empty and are left out of the
    // entry.
    if (!server.m_Address.empty()) {
        server.Save(entry.put_child(L"server", {}));
    }
    if (!deltaServer.m_Address.empty()) {
        deltaServer.Save(entry.put_child(L"deltaServer", {}));
    }
    SavePause(job, entry);
    return true;
}

void SavePause(IJob& job, boost::property_tree::wptree& entry)
{
    const CQueryJob* query = AsQueryJob(&job);
    const CTransferJob* transfer = AsTransferJob(&job);
    // The flag is written only when a pause was requested. A missing key therefore means not
    // paused, which matches RestorePause's default of false.
    if ((query && query->IsPauseRequested()) || (transfer && transfer->IsPauseRequested())) {
        entry.put(L"paused", true);
    }
}

void RestorePause(IJob& job, const boost::property_tree::wptree& entry)
{
    if (!entry.get<bool>(L"paused", false)) {
        return;
    }
    if (CQueryJob* query = AsQueryJob(&job)) {
        query->SetPauseRequest(true);
    } else if (CTransferJob* transfer = AsTransferJob(&job)) {
        transfer->SetPauseRequest(true);
    }
}

// Gives the delta UID for a download, the notification UID for an upload, and the nil UUID for any
// other job.
boost::uuids::uuid SecondUID(IJob& job)
{
    if (const auto* download = dynamic_cast<const CDownloadJob*>(&job)) {
        return download->GetDeltaUID();
    }
    if (const auto* upload = dynamic_cast<const CUploadJob*>(&job)) {
        return upload->GetNotificationUID();
    }
    return {};
}

boost::uuids::uuid RequestedDownload(IJob& job)
{
    CQueryJob* query = AsQueryJob(&job);
    // A query that holds package information gives that information's uidDelta; any other job,
    // including a query without information, gives its own UID.
    return query && query->HasPackageInfo() ? query->GetPackageInfo().uidDelta : job.GetUID();
}

void SetJobTemporaryFolder(IJob& job, const std::wstring& folder)
{
    if (auto* base = dynamic_cast<CJob*>(&job)) {
        base->SetTemporaryFolder(folder);
    }
}

PackageInfo JobPackageInfo(IJob& job)
{
    const auto* base = dynamic_cast<CJob*>(&job);
    return base ? base->GetPackageInfo() : PackageInfo{};
}

// For a job that is not a download, only the UID and package information are filled in, and the
// other fields keep their defaults.
DownloadJobData ReadDownloadJob(IJob& job)
{
    DownloadJobData data;
    data.uid = job.GetUID();
    data.info = JobPackageInfo(job);
    if (const auto* download = dynamic_cast<const CDownloadJob*>(&job)) {
        data.deltaUID = download->GetDeltaUID();
        data.localFile = download->GetLocalFile();
        data.resultCode = download->GetResultCode();
        data.deltaServer = download->GetDeltaServer();
        if (const auto* kept = download->KeptPluginState()) {
            data.keptState = *kept;
        }
        data.resumed = download->IsResumed();
    }
    return data;
}

void RemoveKeptArchive(const boost::property_tree::wptree& pluginState)
{
    // Only the file named by "localAddress" is removed, and removal errors are ignored. Without
    // that key nothing happens.
    if (const auto archive = pluginState.get_optional<std::wstring>(L"localAddress")) {
        boost::system::error_code ignored;
        boost::filesystem::remove(boost::filesystem::path(*archive), ignored);
    }
}

bool ResumeDownloadJob(IJob& job, const boost::property_tree::wptree& pluginState)
{
    auto* download = dynamic_cast<CDownloadJob*>(&job);
    const auto server = pluginState.get_child_optional(L"serverAddress");
    // Resuming is refused when the job is not a download, when no server was saved, or when the
    // saved server address differs from the job's server, so kept state from another server is
    // never applied.
    if (!download || !server ||
        ServerAddress::Load(*server).m_Address != download->GetServer().m_Address) {
        return false;
    }
    download->ResumeFrom(pluginState);
    return true;
}

void SetUpDownloadJob(IJob& job, const ServerAddress& server, const ServerAddress& deltaServer,
                      const PackageInfo& info, const boost::uuids::uuid& deltaUID)
{
    // For a job of any other type, all four settings are silently dropped.
    if (auto* download = dynamic_cast<CDownloadJob*>(&job)) {
        download->SetServer(server);
        download->SetDeltaServer(deltaServer);
        download->SetPackageInfo(info);
        download->SetDeltaUID(deltaUID);
    }
}

UploadJobData ReadUploadJob(IJob& job)
{
    UploadJobData data;
    data.info = JobPackageInfo(job);
    if (const auto* upload = dynamic_cast<const CUploadJob*>(&job)) {
        data.notificationUID = upload->GetNotificationUID();
        data.resultCode = upload->GetResultCode();
    }
    return data;
}

void SetUpUploadJob(IJob& job, const ServerAddress& server,
                    const boost::uuids::uuid& notificationUID, const std::wstring& packageFolder)
{
    if (auto* upload = dynamic_cast<CUploadJob*>(&job)) {
        upload->SetServer(server);
        upload->SetNotificationUID(notificationUID);
        upload->SetPackageFolder(packageFolder);
    }
}

} // namespace DAZodOravazore
