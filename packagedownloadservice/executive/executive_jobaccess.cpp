#include "packagedownloadservice/executive/executive_jobaccess.h"

#include <boost/filesystem/operations.hpp>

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
    if (const auto archive = pluginState.get_optional<std::wstring>(L"localAddress")) {
        boost::system::error_code ignored;
        boost::filesystem::remove(boost::filesystem::path(*archive), ignored);
    }
}

bool ResumeDownloadJob(IJob& job, const boost::property_tree::wptree& pluginState)
{
    auto* download = dynamic_cast<CDownloadJob*>(&job);
    const auto server = pluginState.get_child_optional(L"serverAddress");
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
