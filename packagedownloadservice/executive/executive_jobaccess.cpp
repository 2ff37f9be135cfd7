#include "packagedownloadservice/executive/executive_jobaccess.h"

#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/transferjob.h"

namespace DAZodOravazore {

CQueryJob* AsQueryJob(IJob* job)
{
    return dynamic_cast<CQueryJob*>(job);
}

CTransferJob* AsTransferJob(IJob* job)
{
    return dynamic_cast<CTransferJob*>(job);
}

boost::uuids::uuid SecondUID(IJob&)
{
    return {};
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
    return data;
}

void SetUpDownloadJob(IJob& job, const ServerAddress&, const ServerAddress&,
                      const PackageInfo& info, const boost::uuids::uuid&)
{
    if (auto* base = dynamic_cast<CJob*>(&job)) {
        base->SetPackageInfo(info);
    }
}

UploadJobData ReadUploadJob(IJob& job)
{
    UploadJobData data;
    data.info = JobPackageInfo(job);
    return data;
}

void SetUpUploadJob(IJob&, const ServerAddress&, const boost::uuids::uuid&, const std::wstring&) {}

} // namespace DAZodOravazore
