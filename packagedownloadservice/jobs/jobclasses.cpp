#include "packagedownloadservice/jobs/jobclasses.h"

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/jobs/uploadjob.h"

namespace DAZodOravazore {

std::unique_ptr<CJob> MakeQueryJob(JobType type, const boost::uuids::uuid& uid,
                                   IExecutive* executive, CJobPool& pool)
{
    return std::make_unique<CQueryJob>(type, uid, executive, pool);
}

std::unique_ptr<CJob> MakeDownloadJob(const boost::uuids::uuid& uid, IExecutive* executive)
{
    return std::make_unique<CDownloadJob>(uid, executive);
}

std::unique_ptr<CJob> MakeUploadJob(const boost::uuids::uuid& uid, IExecutive* executive)
{
    return std::make_unique<CUploadJob>(uid, executive);
}

std::unique_ptr<CJob> RestoreDownloadJob(const boost::property_tree::wptree& entry,
                                         IExecutive* executive)
{
    return std::make_unique<CDownloadJob>(entry, executive);
}

std::unique_ptr<CJob> RestoreUploadJob(const boost::property_tree::wptree& entry,
                                       IExecutive* executive)
{
    return std::make_unique<CUploadJob>(entry, executive);
}

} // namespace DAZodOravazore
